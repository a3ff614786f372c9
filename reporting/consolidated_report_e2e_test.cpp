// The real collector on the test clock with three simulated servers of levels 5.5, 6.3 and 8.1
// with findings, a fourth offline by fault, and a real SMTP server on loopback: at the
// consolidated hour each enabled definition's report holds the rows of its servers in name
// order, definition 1's report is saved on top of its list and comes through the download
// command, each report with more than the head is mailed. (The daily report's end-to-end test
// runs it on U/W.)
#include <gtest/gtest.h>

#include "core/protocol/collector_e2e_fixture.h"
#include "core/records/record_lists.h"
#include "core/records/report_definition.h"
#include "reporting/consolidated_report.h"
#include "testsupport/smtp_sink.h"

namespace qorv::reporting {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::RunningCollector;
using core::testenv::e2e::count_of;

std::string image_text(const platform::RecordImage& img) { return std::string(img.data(), img.data() + img.size()); }

// The part of a page from a section's title to the end of its table.
std::string section_of(const std::string& page, const std::string& title) {
  const size_t from = page.find(title);
  if (from == std::string::npos) return {};
  return page.substr(from, page.find("</table></DIV>", from) - from);
}

class ConsolidatedEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_unique<qorv::testing::SmtpSink>();
    ASSERT_TRUE(sink->running()) << sink->error();
  }

  CollectorSetup setup() {
    CollectorSetup s;
    // Slots out of name order; DOWN cannot be reached.
    s.servers = {{"ZULU", 1661, "8.1.10", 820, 12},
                 {"alpha", 1662, "5.5.0", 550, 8},
                 {"Mike", 1663, "6.3.5", 635, 8},
                 {"DOWN", 1664, "8.1.10", 820, 4}};
    for (const char* n : {"ZULU", "alpha", "Mike"}) s.sim_sets[n] = {"report_findings=1"};
    s.sim_sets["DOWN"] = {"report_findings=1", "unreachable=1"};
    s.clock = "2026-12-16T05:58:00 x20";
    s.settings = [this](core::tsetrec& st) {
      st.smtp_host() = sink->host();
      st.smtp_port() = sink->port();
      st.helo_name() = "collector.test";
      st.sender() = "qorvane@collector.test";
      for (int slot = 0; slot < 4; ++slot) st.report_hour(slot) = 23;  // no per-server report
      st.consolidated_report_hour() = 6;  // the consolidated report at 06:05
    };
    s.files = [](const fs::path& data) {
      core::tdreparray defs{};
      auto def = [&](int i, const char* name, const char* rcpt, std::vector<int> slots) {
        core::tdreprec& d = defs[static_cast<size_t>(i)];
        d.name = name;
        d.recipients = rcpt;
        d.enabled = 1;
        for (size_t n = 0; n < 36; ++n) d.sections[n] = 1;
        for (int sl : slots) d.servers[static_cast<size_t>(sl)] = 1;
      };
      def(1, "All servers", "ops@example.test", {0, 1, 2, 3});
      def(2, "Old one", "old@example.test", {1});
      def(3, "Nobody", "nobody@example.test", {});
      qorv::testing::write_all(data / "dreprecc.dat", image_text(core::dreparray_to_image(defs)));
      std::string list;
      for (int i = 0; i < 40; ++i) {
        const std::string name = "daily_consolidated_report_20261101" + std::to_string(1000 + i) + ".htm";
        qorv::testing::write_all(data / name, "old");
        list += "2026-11-01 10:00:00\xa4" + name + "\r\n";
      }
      qorv::testing::write_all(data / kConsolidatedListFile, list);
    };
    return s;
  }

  std::unique_ptr<qorv::testing::SmtpSink> sink;
};

TEST_F(ConsolidatedEndToEnd, EachDefinitionsReportIsBuiltSavedAndMailed) {
  RunningCollector c;
  std::string err;
  ASSERT_TRUE(c.start(setup(), &err)) << err;
  ASSERT_TRUE(c.wait_trace("109 console DOWN being marked offline", 120s)) << c.trace().substr(0, 20000);
  // Some forty selects a server, each a client process: minutes on a loaded machine.
  ASSERT_TRUE(c.wait_trace("122 collect_and_build_dailyrep end", 1200s)) << c.trace().substr(0, 30000);
  ASSERT_TRUE(sink->wait_for(2, 30000));

  // Saved on top of the list, which ends at 36 lines; the dropped reports are gone.
  const auto list = core::split_text_lines(c.file(kConsolidatedListFile));
  ASSERT_EQ(list.size(), 36u);
  const std::string name = list[0].substr(list[0].find('\xa4') + 1);
  // Named after the time the report was written, after the collection.
  EXPECT_EQ(name.substr(0, 34), "daily_consolidated_report_20261216") << name;
  for (int i = 35; i < 40; ++i)
    EXPECT_FALSE(fs::exists(c.data() / ("daily_consolidated_report_20261101" + std::to_string(1000 + i) + ".htm")));
  const std::string page = c.file(name);
  ASSERT_NE(page.find("ISP status for multiple servers at 2026-12-16 "), std::string::npos) << page.substr(0, 6000);
  EXPECT_NE(page.find(" (All servers)</b>"), std::string::npos);
  EXPECT_EQ(page.find(">DOWN<"), std::string::npos);
  // Every server's pools, in name order.
  const std::string pools = section_of(page, "Storage pool summary");
  const size_t a = pools.find(">alpha<"), m = pools.find(">Mike<"), z = pools.find(">ZULU<");
  ASSERT_NE(a, std::string::npos) << pools.substr(0, 3000);
  ASSERT_NE(m, std::string::npos);
  ASSERT_NE(z, std::string::npos);
  EXPECT_LT(a, m);
  EXPECT_LT(m, z);
  EXPECT_LT(pools.rfind(">alpha<"), m);
  // The old database's items come from alpha alone; the VM items from the newer servers.
  EXPECT_NE(section_of(page, "Database cache hit percent is : ").find(">alpha<"), std::string::npos);
  const std::string vms = section_of(page, "Summary of VM backups for the last 24 hours");
  EXPECT_EQ(vms.find(">alpha<"), std::string::npos);
  EXPECT_NE(vms.find(">ZULU<"), std::string::npos);
  for (const char* title : {"Backups with failed files", "Failed processes", "The following drives are not online :",
                            "The following servers/storage agents are not active :",
                            "Summary of client activity for the last 24 hours"})
    EXPECT_NE(page.find(title), std::string::npos) << title;
  EXPECT_EQ(page.find("The following libraries have less than"), std::string::npos);

  // Mails: the report of each definition with servers, attached; none for the empty one.
  std::this_thread::sleep_for(1s);
  const auto mails = sink->messages();
  std::map<std::string, const qorv::testing::ReceivedMail*> by;
  for (const auto& mail : mails)
    for (const auto& r : mail.rcpt_to) by[r] = &mail;
  EXPECT_EQ(mails.size(), 2u);
  ASSERT_TRUE(by.count("ops@example.test"));
  ASSERT_TRUE(by.count("old@example.test"));
  EXPECT_FALSE(by.count("nobody@example.test"));
  const auto& ops = *by["ops@example.test"];
  EXPECT_EQ(ops.header("Subject"), "ISP status for multiple servers at 2026-12-16 (All servers)");
  ASSERT_EQ(ops.parts.size(), 2u);
  EXPECT_EQ(ops.parts[1].filename, "consolidated_report_temp.htm");
  const std::string old = by["old@example.test"]->parts.at(1).body;
  EXPECT_NE(old.find(">alpha<"), std::string::npos);
  EXPECT_EQ(old.find(">ZULU<"), std::string::npos);
  EXPECT_EQ(old.find(">Mike<"), std::string::npos);
  // The totals count the definition's servers only.
  const std::string all_vm = section_of(page, "Summary of client activity"), old_vm = section_of(old, "Summary of client activity");
  EXPECT_NE(all_vm.substr(all_vm.find("Total")), old_vm.substr(old_vm.find("Total")));
  const std::string log = c.file("maillog.txt");
  EXPECT_NE(log.find("Consolidated daily report was sent successfully to : ops@example.test"), std::string::npos);

  // The list and the report through the download command.
  core::ClientReply r = RunningCollector::ask({"X", "", "Z", "A", kConsolidatedListFile});
  EXPECT_EQ(r.payload.substr(0, list[0].size()), list[0]);
  r = RunningCollector::ask({"X", "", "Z", "A", name});
  // A text download: the page head's own line feeds arrive as CR LF.
  const size_t title = page.find("<p align=\"center\">");
  EXPECT_NE(r.payload.find(page.substr(title, page.find("</table></DIV>", title) - title)), std::string::npos);

  c.stop();
  EXPECT_EQ(c.errors().find("tdailyrepitem"), std::string::npos) << c.errors();
}

}  // namespace
}  // namespace qorv::reporting
