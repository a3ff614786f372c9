// The real collector on the test clock, the daily report under faults: a slow server whose report
// the 00:10 renewal cuts short, an owner-group reload just before a run, a drive and a path taken
// off line, and a server that stops answering during a run; a real SMTP server on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "core/protocol/collector_e2e_fixture.h"
#include "core/records/record_lists.h"
#include "core/records/report_definition.h"
#include "reporting/consolidated_report.h"
#include "reporting/report_save.h"
#include "testsupport/smtp_sink.h"

namespace qorv::reporting {
// A namespace of its own: the test files of a directory are compiled together.
namespace faults_e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::count_of;
using core::testenv::e2e::RunningCollector;

std::string image_bytes(const platform::RecordImage& img) { return std::string(img.data(), img.data() + img.size()); }

// The data rows of the section whose title holds `title`, each its cells joined by blanks.
std::vector<std::string> section_rows(const std::string& page, const std::string& title) {
  const size_t from = page.find(title);
  if (from == std::string::npos) return {};
  const std::string html = page.substr(from, page.find("</table></DIV>", from) - from);
  static const std::regex row("<tr>((?:<td class=tab(?:odd|even)>[^<]*</td>)+)</tr>");
  static const std::regex cell("<td class=tab(?:odd|even)>([^<]*)</td>");
  std::vector<std::string> out;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), row); it != std::sregex_iterator(); ++it) {
    const std::string cells = (*it)[1].str();
    std::string line;
    for (auto c = std::sregex_iterator(cells.begin(), cells.end(), cell); c != std::sregex_iterator(); ++c)
      line += (line.empty() ? "" : " ") + (*c)[1].str();
    out.push_back(line);
  }
  return out;
}

std::vector<std::string> attachments_to(const qorv::testing::SmtpSink& sink, const std::string& rcpt) {
  std::vector<std::string> out;
  for (const auto& m : sink.messages())
    if (std::find(m.rcpt_to.begin(), m.rcpt_to.end(), rcpt) != m.rcpt_to.end() && m.parts.size() == 2)
      out.push_back(m.parts[1].body);
  return out;
}

bool bare_lf(const std::string& text) {
  for (size_t p = text.find('\n'); p != std::string::npos; p = text.find('\n', p + 1))
    if (p == 0 || text[p - 1] != '\r') return true;
  return false;
}

bool wait_until(const std::function<bool()>& done, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(200ms);
  }
  return true;
}

TEST(DailyReportFaultsEndToEnd, RenewalReloadsOfflineDevicesAndAServerThatStopsAnswering) {
  qorv::testing::SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.error();
  CollectorSetup s;
  s.servers = {{"TSMA", 1661, "8.1.10", 820, 8}, {"TSMB", 1662, "8.1.10", 820, 8}};
  // Both report at hour 0: the reports queued at 00:05 meet the 00:10 housekeeping.
  s.clock = "2026-12-17T00:02:30 x20";
  // Every answer of TSMA takes 12 seconds: its report runs past 00:10, and a build of its owner
  // groups outlasts a poll of the report thread.
  s.sim_sets["TSMA"] = {"slow_ms=12000"};
  s.sim_sets["TSMB"] = {"drive_offline=LIB1/DR02", "path_offline=TSMB/DR02"};
  s.settings = [&](core::tsetrec& st) {
    st.smtp_host() = sink.host();
    st.smtp_port() = sink.port();
    st.helo_name() = "collector.test";
    st.sender() = "qorvane@collector.test";
    st.report_hour(0) = 0;
    st.report_hour(1) = 0;
    st.consolidated_report_hour() = 23;
    st.report_all_schedules() = 1;  // every schedule result, so each node of the group has rows
  };
  s.files = [](const fs::path& data) {
    core::tdreparray defs{};
    defs[1].name = "Operations";
    defs[1].recipients = "ops@example.test";
    defs[1].enabled = 1;
    for (auto& f : defs[1].sections) f = 1;
    qorv::testing::write_all(data / "dreprec.dat", image_bytes(core::dreparray_to_image(defs)));
    fs::create_directories(data / "TSMA");
    qorv::testing::write_all(data / "TSMA" / "owners.txt", "1\r\nWindows team\r\ncust-win@example.test\r\nWINFS\r\n0010\r\n");
  };
  RunningCollector c;
  std::string err;
  ASSERT_TRUE(c.start(s, &err)) << err;

  // The renewal cuts TSMA's report short; the renewed thread builds it first, then TSMB's.
  ASSERT_TRUE(c.wait_trace("100 builddailyrep finished serv : TSMB", 600s)) << c.errors();
  EXPECT_NE(c.errors().find("100 builddailyrep report of TSMA was cut by the thread's renewal, queued again"),
            std::string::npos)
      << c.errors();
  EXPECT_EQ(count_of(c.trace(), "100 builddailyrep finished serv : TSMA"), 1u);
  const auto names = [&](const std::string& server) {
    std::vector<std::string> out;
    for (const std::string& l : core::split_text_lines(c.file(server + "/" + kReportListFile)))
      out.push_back(l.substr(l.find('\xa4') + 1));
    return out;
  };
  ASSERT_EQ(names("TSMA").size(), 1u);
  ASSERT_EQ(names("TSMB").size(), 1u);
  const std::string a1 = c.file("TSMA/" + names("TSMA")[0]);
  const std::string b1 = c.file("TSMB/" + names("TSMB")[0]);
  EXPECT_EQ(names("TSMA")[0].substr(0, 23), "daily_report_2026121700");
  for (const std::string* page : {&a1, &b1}) {
    EXPECT_FALSE(bare_lf(*page));
    EXPECT_EQ(page->substr(page->size() - 16), "</body></html>\r\n");
  }
  // Exactly the drive and the path taken off line; none of TSMA's.
  EXPECT_EQ(section_rows(b1, "The following drives are not online :"), std::vector<std::string>{"LIB1 DR02"});
  EXPECT_EQ(section_rows(b1, "The following paths are not online :"),
            std::vector<std::string>{"SERVER TSMB DRIVE DR02 LIB1 /dev/tsmscsi/mt1"});
  EXPECT_EQ(a1.find("are not online"), std::string::npos);
  // The Windows team's sub-report of the run after the housekeeping's reload holds its nodes.
  ASSERT_TRUE(wait_until([&] { return attachments_to(sink, "cust-win@example.test").size() == 1; }, 60s));
  EXPECT_NE(attachments_to(sink, "cust-win@example.test")[0].find("<td class=tabodd>WINFS"), std::string::npos);

  // A reload (T/B) just before a run: the run routes by the groups and their nodes all the same.
  EXPECT_EQ(RunningCollector::ask({"T", "TSMA", "B"}).payload.substr(0, 2), "OK");
  EXPECT_EQ(RunningCollector::ask({"U", "TSMA", "S"}).payload.substr(0, 2), "OK");
  ASSERT_TRUE(wait_until([&] { return count_of(c.trace(), "100 builddailyrep finished serv : TSMA") == 2; }, 600s));
  ASSERT_TRUE(wait_until([&] { return attachments_to(sink, "cust-win@example.test").size() == 2; }, 60s));
  const std::string sub2 = attachments_to(sink, "cust-win@example.test")[1];
  EXPECT_NE(sub2.find("<td class=tabodd>WINFS"), std::string::npos) << sub2.substr(0, 4000);

  // TSMA stops answering once its run has begun: the sections say they could not be read, the
  // head says the report is not complete, and the mails carry the same.
  EXPECT_EQ(RunningCollector::ask({"U", "TSMA", "S"}).payload.substr(0, 2), "OK");
  ASSERT_TRUE(wait_until([&] { return count_of(c.trace(), "100 builddailyrep doing serv : TSMA") == 4; }, 300s));
  ASSERT_EQ(qorv::testing::run_to_end({core::testenv::e2e::standin("qorvsim"), "--dir", c.sims().string(), "set",
                                       "TSMA", "unreachable=1"},
                                      c.data().parent_path() / "qorvsim-unreachable.txt", {}),
            0);
  ASSERT_TRUE(wait_until([&] { return count_of(c.trace(), "100 builddailyrep finished serv : TSMA") == 3; }, 600s));
  ASSERT_EQ(names("TSMA").size(), 3u);
  const std::string a3 = c.file("TSMA/" + names("TSMA")[0]);
  const std::string notice = "Not every section of this report could be read from the server;";
  EXPECT_NE(a3.find(notice), std::string::npos);
  EXPECT_LT(a3.find(notice), a3.find("<DIV class=parahead>"));
  EXPECT_NE(a3.find("Storage pool summary could not be read from the server (RC=9999)"), std::string::npos);
  EXPECT_NE(a3.find("Messages could not be read from the server (RC=9999)"), std::string::npos);
  ASSERT_TRUE(wait_until([&] { return attachments_to(sink, "cust-win@example.test").size() == 3; }, 60s));
  EXPECT_NE(attachments_to(sink, "cust-win@example.test")[2].find(notice), std::string::npos);
  const auto ops = attachments_to(sink, "ops@example.test");
  ASSERT_FALSE(ops.empty());
  EXPECT_NE(ops.back().find("Storage pool summary could not be read from the server (RC=9999)"), std::string::npos);

  // The consolidated report of the servers still online (TSMB) lists the same drive and path.
  EXPECT_EQ(RunningCollector::ask({"U", "", "W"}).payload.substr(0, 2), "OK");
  ASSERT_TRUE(c.wait_trace("122 collect_and_build_dailyrep end", 600s));
  const auto cons = core::split_text_lines(c.file(kConsolidatedListFile));
  ASSERT_EQ(cons.size(), 1u);
  const std::string cpage = c.file(cons[0].substr(cons[0].find('\xa4') + 1));
  EXPECT_EQ(section_rows(cpage, "The following drives are not online :"), std::vector<std::string>{"TSMB LIB1 DR02"});
  EXPECT_EQ(section_rows(cpage, "The following paths are not online :"),
            std::vector<std::string>{"TSMB SERVER TSMB DRIVE DR02 LIB1 /dev/tsmscsi/mt1"});
  c.stop();
  EXPECT_EQ(c.errors().find("dailyrepthread exception"), std::string::npos) << c.errors();
}

}  // namespace faults_e2e
}  // namespace qorv::reporting
