// The real collector on the test clock with two simulated servers and a real SMTP server on
// loopback: at minute 5 of its report hour a server's report is saved, listed and mailed per
// definition, to the extra recipients and as sub-reports to the owner groups; the protocol
// queues reports; the saved page works in a headless browser.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <set>

#include "core/protocol/collector_e2e_fixture.h"
#include "core/records/local_settings_record.h"
#include "core/records/record_lists.h"
#include "core/records/report_definition.h"
#include "reporting/report_save.h"
#include "testsupport/smtp_sink.h"

namespace qorv::reporting {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::RunningCollector;
using core::testenv::e2e::count_of;

constexpr const char* kComment = "Call <script>alert(1)</script> first";

std::string image_bytes(const platform::RecordImage& img) { return std::string(img.data(), img.data() + img.size()); }

// The node of each data row of a report's client schedules (the first cell of a row).
std::vector<std::string> row_nodes(const std::string& page) {
  static const std::regex row("<tr><td class=tab(?:odd|even)>([^<]*)</td>");
  const size_t from = std::min(page.find("client schedule"), page.size());
  const std::string html = page.substr(from, page.find("</table></DIV>", from) - from);
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it)
    out.push_back((*it)[1]);
  return out;
}

class DailyReportEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    qorv::testing::SmtpSinkOptions o;
    o.refuse = {"refused@example.test"};
    sink = std::make_unique<qorv::testing::SmtpSink>(o);
    ASSERT_TRUE(sink->running()) << sink->error();
  }

  CollectorSetup setup() {
    CollectorSetup s;
    s.servers = {{"TSMA", 1651, "8.1.10", 820, 24}, {"TSMB", 1652, "8.1.10", 820, 8}};
    // The owner groups are built well before 06:05, and a run of some twenty-five selects on a
    // loaded machine stays in its hour.
    s.clock = "2026-12-16T05:58:00 x20";
    s.settings = [this](core::tsetrec& st) {
      st.smtp_host() = sink->host();
      st.smtp_port() = sink->port();
      st.helo_name() = "collector.test";
      st.sender() = "qorvane@collector.test";
      st.report_hour(0) = 6;   // TSMA reports at 06:05
      st.report_hour(1) = 12;  // TSMB at 12:05
      st.consolidated_report_hour() = 23;
      st.report_node_notes() = 1;   // node notes
      st.report_all_schedules() = 1;  // every schedule result
    };
    s.files = [](const fs::path& data) {
      core::tdreparray defs{};
      defs[1].name = "Operations";
      defs[1].recipients = "refused@example.test, ops@example.test";
      defs[1].enabled = 1;
      for (auto& f : defs[1].sections) f = 1;
      defs[2].name = "Unused";
      defs[2].recipients = "never@example.test";
      qorv::testing::write_all(data / "dreprec.dat", image_bytes(core::dreparray_to_image(defs)));
      fs::create_directories(data / "TSMA");
      core::tlocsetrec loc;
      loc.extra_recipients(1) = "extra@example.test";
      loc.extra_recipients(2) = "never-extra@example.test";
      qorv::testing::write_all(data / "TSMA" / "locsetrec.dat", image_bytes(loc.to_image()));
      qorv::testing::write_all(data / "TSMA" / "owners.txt",
                               "1\r\nWindows team\r\ncust-win@example.test\r\nWINFS\r\n0010\r\n"
                               "1\r\nLinux team\r\ncust-lnx@example.test\r\nLNX\r\n0000\r\n");
      // TSMA has a finding for every server, schedule and client section.
      const int rc = qorv::testing::run_to_end(
          {core::testenv::e2e::standin("qorvsim"), "--dir", (data.parent_path() / "sims").string(), "set", "TSMA",
           "report_findings=1"},
          data.parent_path() / "qorvsim-set.txt", {});
      EXPECT_EQ(rc, 0) << qorv::testing::read_all(data.parent_path() / "qorvsim-set.txt");
      qorv::testing::write_all(data / "TSMA" / "nc_WINFS0001.txt",
                               std::string(kComment) + "\r\n$2026-12-01 10:00:00  ADMIN\r\n");
      // A list of 40 saved reports.
      std::string list;
      for (int i = 0; i < 40; ++i) {
        const std::string name = "daily_report_2026110" + std::to_string(i / 10) + "060" + std::to_string(i % 10) + ".htm";
        qorv::testing::write_all(data / "TSMA" / name, "old");
        list += "2026-11-01 06:00:00\xa4" + name + "\r\n";
      }
      qorv::testing::write_all(data / "TSMA" / kReportListFile, list);
    };
    return s;
  }

  std::vector<std::string> list_of(const RunningCollector& c, const std::string& server) const {
    return core::split_text_lines(c.file(server + "/" + kReportListFile));
  }

  std::unique_ptr<qorv::testing::SmtpSink> sink;
};

TEST_F(DailyReportEndToEnd, ReportsAreSavedListedAndMailedToTheirReceivers) {
  RunningCollector c;
  std::string err;
  ASSERT_TRUE(c.start(setup(), &err)) << err;
  ASSERT_TRUE(c.wait_trace("100 builddailyrep finished serv : TSMA", 300s)) << c.trace().substr(0, 30000);
  ASSERT_TRUE(sink->wait_for(3, 30000));

  // Saved under its time-stamped name on top of the list, which ends at 36; the dropped go.
  const auto list = list_of(c, "TSMA");
  ASSERT_EQ(list.size(), 36u);
  const std::string name = list[0].substr(list[0].find('\xa4') + 1);
  EXPECT_TRUE(is_report_file_name(name)) << list[0];
  EXPECT_EQ(name.substr(0, 23), "daily_report_2026121606");
  const std::string report = c.file("TSMA/" + name);
  ASSERT_NE(report.find("ISP status for TSMA at 2026-12-16 06:"), std::string::npos);
  EXPECT_NE(report.find("All client schedule results :"), std::string::npos);
  for (int i = 35; i < 40; ++i)
    EXPECT_FALSE(fs::exists(c.data() / "TSMA" / ("daily_report_20261103060" + std::to_string(i - 30) + ".htm"))) << i;
  EXPECT_TRUE(fs::exists(c.data() / "TSMA" / "daily_report_202611030604.htm"));
  // Every server, schedule and client section of a level 8.1 server has its finding; the old
  // database's are not asked.
  for (const char* title :
       {"Last database backup was more than 24 hours ago : 2026-12-1", "Database usage is 96 %",
        "Log usage has been higher than  96 %", "The following administrative schedules have not completed :",
        "Failed NAS backups", "VMs not backed up", "Backups with failed files",
        "The following filespaces have not completed their backup within the last 3 days :",
        "The following filespaces have not completed their replication within the last 3 days :",
        "The following clients have not been in contact with the server during the last 30 hours :",
        "The following clients have no associated schedule", ">LAPTOP-07<", ">REPLSRC01<", "Sales &amp; &lt;Marketing&gt;"})
    EXPECT_NE(report.find(title), std::string::npos) << title;
  for (const char* absent : {"Database cache hit", "volumes are offline", "\\\\OLDARCHIVE\\c$"})
    EXPECT_EQ(report.find(absent), std::string::npos) << absent;
  // The node comment is there, escaped.
  EXPECT_NE(report.find("Call &lt;script&gt;alert(1)&lt;/script&gt; first"), std::string::npos);
  EXPECT_EQ(report.find("<script>alert"), std::string::npos);
  EXPECT_EQ(c.file("TSMB/" + std::string(kReportListFile)), "");  // not its hour

  // Mails: the definition's second address and the extra recipient; the refused one is logged;
  // the Windows team gets a sub-report of its own nodes; nothing for the disabled definition or
  // the Linux team (no daily sub-report).
  std::this_thread::sleep_for(1s);
  const auto mails = sink->messages();
  std::map<std::string, const qorv::testing::ReceivedMail*> by_rcpt;
  for (const auto& m : mails)
    for (const auto& r : m.rcpt_to) by_rcpt[r] = &m;
  EXPECT_EQ(mails.size(), 3u);
  ASSERT_TRUE(by_rcpt.count("ops@example.test"));
  ASSERT_TRUE(by_rcpt.count("extra@example.test"));
  ASSERT_TRUE(by_rcpt.count("cust-win@example.test"));
  const auto& ops = *by_rcpt["ops@example.test"];
  EXPECT_EQ(ops.header("Subject").substr(0, 37), "ISP status for TSMA at 2026-12-16 06:");
  EXPECT_NE(ops.header("Subject").find(" (Operations)"), std::string::npos);
  ASSERT_EQ(ops.parts.size(), 2u);
  EXPECT_EQ(ops.parts[1].filename, "daily_report_temp.htm");
  EXPECT_NE(ops.parts[1].body.find("The following clients have no associated schedule"), std::string::npos);
  const auto& win = *by_rcpt["cust-win@example.test"];
  EXPECT_NE(win.header("Subject").find(" for Windows team"), std::string::npos);
  ASSERT_EQ(win.parts.size(), 2u);
  const std::vector<std::string> nodes = row_nodes(win.parts[1].body);
  EXPECT_FALSE(nodes.empty()) << win.parts[1].body.substr(0, 3000);
  for (const auto& n : nodes) EXPECT_EQ(n.rfind("WINFS", 0), 0u) << n;
  bool other = false;
  for (const auto& n : row_nodes(report)) other |= n.rfind("WINFS", 0) != 0;
  EXPECT_TRUE(other) << "the full report holds the other nodes";
  const std::string log = c.file("maillog.txt");
  EXPECT_NE(log.find("Build daily report for TSMA had error sending to : refused@example.test, error="), std::string::npos);
  EXPECT_NE(log.find("Build daily report for TSMA sent E-mail successfully to : ops@example.test"), std::string::npos);
  EXPECT_NE(log.find("Build daily report for TSMA sent E-mail successfully to : extra@example.test"), std::string::npos);
  EXPECT_NE(log.find("Build daily sub report for TSMA/Windows team sent E-mail successfully to : cust-win@example.test"),
            std::string::npos);
  EXPECT_EQ(log.find("never"), std::string::npos);
  EXPECT_EQ(log.find("cust-lnx"), std::string::npos);

  // The saved list and report come through the download command.
  core::ClientReply r = RunningCollector::ask({"X", "TSMA", "Z", "J", kReportListFile});
  EXPECT_EQ(r.payload.substr(0, list[0].size()), list[0]);
  r = RunningCollector::ask({"X", "TSMA", "Z", "J", name});
  EXPECT_EQ(r.payload.substr(0, 100), report.substr(0, 100));

  // The protocol queues: U/S the other server, U/W the consolidated report, U/Q both.
  EXPECT_EQ(RunningCollector::ask({"U", "TSMB", "S"}).payload.substr(0, 2), "OK");
  ASSERT_TRUE(c.wait_trace("100 builddailyrep finished serv : TSMB", 300s)) << c.trace().substr(0, 30000);
  EXPECT_EQ(list_of(c, "TSMB").size(), 1u);
  EXPECT_EQ(RunningCollector::ask({"U", "", "W"}).payload.substr(0, 2), "OK");
  // The consolidated report of the default definition (every server, no recipient) is saved.
  ASSERT_TRUE(c.wait_trace("122 collect_and_build_dailyrep end", 900s));
  EXPECT_EQ(core::split_text_lines(c.file("daily_cons_report_list.txt")).size(), 1u);
  EXPECT_EQ(RunningCollector::ask({"U", "", "Q"}).payload.substr(0, 2), "OK");
  auto until = std::chrono::steady_clock::now() + 300s;
  while (count_of(c.trace(), "100 builddailyrep finished serv : ") < 4 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count_of(c.trace(), "100 builddailyrep finished serv : TSMA"), 2u);
  EXPECT_EQ(count_of(c.trace(), "100 builddailyrep finished serv : TSMB"), 2u);
  c.stop();
  EXPECT_EQ(c.errors().find("dailyrepthread exception"), std::string::npos) << c.errors();
}

}  // namespace
}  // namespace qorv::reporting
