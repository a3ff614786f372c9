// The real collector on the test clock with two simulated servers that hold a finding for every
// storage, device, activity and message section, one of them z/OS, and a real SMTP server: the
// full report has every section its server allows, a definition of the severe messages alone
// gets their frame and lines, and a day of 1,500 messages shows 1,000 without the ignored ones.
#include <gtest/gtest.h>

#include <map>

#include "core/protocol/collector_e2e_fixture.h"
#include "core/records/record_lists.h"
#include "core/records/report_definition.h"
#include "reporting/report_save.h"
#include "testsupport/smtp_sink.h"

namespace qorv::reporting {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::count_of;
using core::testenv::e2e::RunningCollector;

std::string image_bytes(const platform::RecordImage& img) { return std::string(img.data(), img.data() + img.size()); }

// The part of a page from the section with this title to its closing line.
std::string section_of(const std::string& page, const std::string& title) {
  const size_t from = page.find("    " + title + "</DIV>");
  if (from == std::string::npos) return {};
  const size_t to = page.find("</table></DIV>", from);
  return page.substr(from, to == std::string::npos ? std::string::npos : to - from);
}

TEST(StorageReportEndToEnd, SectionsMessagesAndAZosServerFromTheRealCollector) {
  qorv::testing::SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.error();
  CollectorSetup s;
  s.servers = {{"TSMA", 1661, "8.1.10", 820, 8}, {"TSMZ", 1662, "8.1.10", 820, 6}};
  s.sim_sets["TSMA"] = {"report_findings=1", "report_messages=1500"};
  s.sim_sets["TSMZ"] = {"report_findings=1", "zos=1"};
  s.os390 = {"TSMZ"};
  // Slow enough that a loaded machine's two runs of some twenty-five selects each stay in their hour.
  s.clock = "2026-12-16T06:03:30 x10";
  s.settings = [&](core::tsetrec& st) {
    st.smtp_host() = sink.host();
    st.smtp_port() = sink.port();
    st.helo_name() = "collector.test";
    st.sender() = "qorvane@collector.test";
    st.report_hour(0) = 6;  // both report at 06:05
    st.report_hour(1) = 6;
  };
  s.files = [](const fs::path& data) {
    core::tdreparray defs{};
    defs[1].name = "Severe";
    defs[1].recipients = "severe@example.test";
    defs[1].enabled = 1;
    defs[1].sections[26] = 1;
    defs[2].name = "All";
    defs[2].recipients = "all@example.test";
    defs[2].enabled = 1;
    for (auto& f : defs[2].sections) f = 1;
    qorv::testing::write_all(data / "dreprec.dat", image_bytes(core::dreparray_to_image(defs)));
  };
  RunningCollector c;
  std::string err;
  ASSERT_TRUE(c.start(s, &err)) << err;
  ASSERT_TRUE(c.wait_trace("100 builddailyrep finished serv : TSMA", 300s)) << c.trace().substr(0, 30000);
  ASSERT_TRUE(c.wait_trace("100 builddailyrep finished serv : TSMZ", 300s)) << c.trace().substr(0, 30000);
  ASSERT_TRUE(sink.wait_for(4, 60000));

  std::map<std::string, std::string> mails;  // "<server> <definition>" -> attached page
  for (const auto& m : sink.messages()) {
    const std::string subject = m.header("Subject");
    const std::string server = subject.substr(15, 4);
    const std::string def = subject.find("(Severe)") != std::string::npos ? "Severe" : "All";
    ASSERT_EQ(m.parts.size(), 2u) << subject;
    mails[server + " " + def] = m.parts[1].body;
  }
  ASSERT_TRUE(mails.count("TSMA Severe") && mails.count("TSMA All") && mails.count("TSMZ All"));

  // The full report: every section with its finding.
  const std::string full = mails["TSMA All"];
  for (const char* title :
       {"Failed processes", "The following storagepools have used more than 90 % of their maxscratch allocation :",
        "The following libraries have less than 5 percent scratch volumes left",
        "The following DISK storagepools are more than 99 % utilized",
        "The following copypool volumes are in unavailable status :",
        "The following primary pool volumes are in unavailable status and have no location :",
        "The following volumes are less than 25 % utilized. (Is reclaim working ?)",
        "The following volumes have more than 10 read errors", "The following volumes have more than 10 write errors",
        "The following volumes are in error state", "The following drives are not online :",
        "The following paths are not online :", "The following servers/storage agents are not active :",
        "Summary of client activity for the last 24 hours", "Summary of NAS backups for the last 24 hours",
        "Summary of VM backups for the last 24 hours", "VM backup messages for the last 24 hours :",
        "Storage pool summary", "Messages for the last 24 hours :"})
    EXPECT_FALSE(section_of(full, title).empty()) << title;
  EXPECT_NE(section_of(full, "The following libraries have less than 5 percent scratch volumes left").find(">LIBF<"),
            std::string::npos);
  EXPECT_NE(full.find("Storage agent &lt;lab&gt;"), std::string::npos);

  // 1,500 messages of the day: 1,000 shown, the console's ignored number never, then the cap line.
  const std::string messages = section_of(full, "Messages for the last 24 hours :");
  EXPECT_EQ(count_of(messages, " width=\"130\" valign=\"top\">2026-"), 1000u);
  EXPECT_EQ(messages.find("ANR2034E"), std::string::npos);
  EXPECT_NE(messages.find("<td class=tabsev>Only showing 1000 out of 1500 messages</td></tr>"), std::string::npos);
  EXPECT_EQ(count_of(messages, "Only showing"), 1u);

  // The definition of the severe messages alone: their frame, the severe lines and the cap line.
  const std::string severe = mails["TSMA Severe"];
  EXPECT_NE(severe.find("Messages for the last 24 hours :</DIV>"), std::string::npos);
  EXPECT_NE(severe.find("Only showing 1000 out of 1500 messages"), std::string::npos);
  EXPECT_GT(count_of(severe, "<tr><td class=tabsev1 width=\"130\" valign=\"top\">2026-"), 250u);
  EXPECT_EQ(count_of(severe, "<tr><td class=tabwarn1 width"), 0u);
  EXPECT_EQ(count_of(severe, "<tr><td class=taberror1 width"), 0u);
  EXPECT_EQ(severe.find("Storage pool summary"), std::string::npos);
  EXPECT_EQ(severe.find("All client schedule results"), std::string::npos);

  // The z/OS server: no library, drive or path section, the rest as any server.
  const std::string zos = mails["TSMZ All"];
  EXPECT_NE(zos.find("Storage pool summary"), std::string::npos);
  EXPECT_NE(zos.find("The following DISK storagepools are more than 99 % utilized"), std::string::npos);
  for (const char* gone : {"The following libraries have less than", "The following drives are not online :",
                           "The following paths are not online :", "ANR2939E"})
    EXPECT_EQ(zos.find(gone), std::string::npos) << gone;
  c.stop();
  EXPECT_EQ(c.errors().find("dailyrepthread exception"), std::string::npos) << c.errors();
}

}  // namespace
}  // namespace qorv::reporting
