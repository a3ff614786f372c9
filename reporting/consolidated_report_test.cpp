// Whole consolidated runs on fake servers: the servers of each definition in name order, the
// offline server nowhere, the saved and listed report of definition 1, the mails and their
// rule of length, and the snapshot that an upload during the run does not change.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/records/record_lists.h"
#include "reporting/consolidated_test_fixture.h"
#include "reporting/select_catalogue.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;

// Each test adds its definitions, calls report->run() and reads the results back from the data
// folder. The constructor registers five servers and gives each slot canned answers, the offline
// ones too, so a row from DOWN or PAUSED could reach a page if they were asked.
class ConsolidatedRun : public ConsolidatedTest {
 protected:
  ConsolidatedRun() {
    // Slots out of name order; slot 3 offline by fault, slot 4 by choice.
    server(0, "zeta");
    server(1, "ALPHA", 550);
    server(2, "Mid");
    server(3, "DOWN", 810, true);
    server(4, "PAUSED", 810, false, true);
    // Six rows a server: a report of two servers is long enough to be mailed.
    for (int s : {0, 1, 2, 3, 4}) {
      std::vector<std::string> rows;
      // Row 0 has the bare node name and the others a suffix: slot 1 gives NODE1, NODE1-1 up to
      // NODE1-5, each with the value 2.
      for (int r = 0; r < 6; ++r) rows.push_back("NODE" + std::to_string(s) + (r ? "-" + std::to_string(r) : "") + "\t" + std::to_string(s + 1));
      answer(s, failed_files_select(), rows);
    }
    // Answers are looked up by slot and exact query text, so the context here has to produce the
    // same select the run sends; a mismatch would count as no rows. Only Mid has VOL1, which lets
    // a test tell a report with slot 2 from one without it.
    answer(2, read_errors_select(SelectContext{810, false, &snap.settings}), {"VOL1\tPOOL\t99"});
    // run() copies the settings from the shared record when it starts, so a test that changes
    // snap.settings later has to set them again before its run.
    core::setrec().set(snap.settings);
  }
  std::vector<std::string> list() const {
    return core::split_text_lines(file(kConsolidatedListFile));
  }
  // The newest report is on the first line of the list, its name after the \xa4 separator. An
  // empty list gives an empty string, in which a check that a text is absent would pass for
  // nothing; hence the check for an empty page in the first test.
  std::string saved() const {
    const auto l = list();
    return l.empty() ? "" : file(l[0].substr(l[0].find('\xa4') + 1));
  }
};

TEST_F(ConsolidatedRun, SectionsHoldTheSelectedServersInNameOrder) {
  // Slots 3 and 4 are selected on purpose: their absence from the page then comes from being
  // offline, not from the definition. The angle brackets in the name test the escaping in the
  // title.
  consolidated(1, {8, 17}, {0, 1, 2, 3, 4}, "", "All <servers>");
  consolidated(2, {8, 17}, {0, 1}, "");
  report->run();
  // The offline servers are not asked.
  EXPECT_TRUE(sent_to(3).empty());
  EXPECT_TRUE(sent_to(4).empty());
  EXPECT_TRUE(was_sent(1, "select cache_hit_pct from db"));
  const std::string page = saved();
  ASSERT_FALSE(page.empty()) << tracefile();
  EXPECT_NE(page.find("ISP status for multiple servers at 2026-12-15 06:05:00 (All &lt;servers&gt;)</b></font></p>\r\n"
                      "<button class=but onclick=\"toggleall('');\"> Show all </button>"),
            std::string::npos);
  // Slot order would put zeta first. A missing Mid would be npos and fail the comparison with
  // zeta; a missing zeta is caught by its row check further down.
  const size_t a = page.find(">ALPHA<"), m = page.find(">Mid<"), z = page.find(">zeta<");
  ASSERT_NE(a, std::string::npos);
  EXPECT_LT(a, m);
  EXPECT_LT(m, z);
  EXPECT_EQ(page.find("DOWN"), std::string::npos);
  EXPECT_EQ(page.find("PAUSED"), std::string::npos);
  // Rows keep the parity of their place in the item's store (slot order of collection).
  EXPECT_NE(page.find("<tr><td class=tabodd>ALPHA</td><td class=tabodd>NODE1</td>"), std::string::npos);
  // zeta in slot 0 takes places 1 to 6, so ALPHA's NODE1 is seventh and odd, and NODE1-1 eighth
  // and even.
  EXPECT_NE(page.find("<tr><td class=tabeven>ALPHA</td><td class=tabeven>NODE1-1</td>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td class=tabodd>zeta</td><td class=tabodd>NODE0</td>"), std::string::npos);
  EXPECT_NE(page.find("<DIV class=parahead><button class=but onclick=\"toggle('id11');\"> Show/hide </button>    "
                      "Backups with failed files</DIV><div id=\"id11\" name=\"togsection\">"),
            std::string::npos);
  EXPECT_NE(page.find("The following volumes have more than 10 read errors"), std::string::npos);
  EXPECT_NE(tracefile().find("122 collect_and_build_dailyrep end"), std::string::npos);
  // The items belong to the report object and outlive the run, so the run itself has to empty
  // them.
  for (int k = 1; k <= kItemCount; ++k) EXPECT_FALSE(report->items[static_cast<size_t>(k)]->hasdata(-1)) << k;
}

TEST_F(ConsolidatedRun, EachDefinitionIsMailedAndOnlyTheFirstSaved) {
  testing::SmtpSinkOptions o;
  o.refuse = {"refused@example.test"};
  start_sink(o);
  // The refused address comes first, to show that its error does not keep the mail from the next
  // recipient.
  consolidated(1, {8, 17}, {0, 1, 2}, "refused@example.test, first@example.test", "Everything");
  consolidated(2, {8, 17}, {0, 1}, "\"second@example.test\"", "Two");
  // This definition has a recipient but no servers, so its report stays under
  // kMinConsolidatedMailLines and is skipped.
  consolidated(3, {8}, {}, "empty@example.test", "Nobody");
  report->run();
  ASSERT_TRUE(sink->wait_for(2)) << maillogfile() << tracefile();
  const auto mails = sink->messages();
  ASSERT_EQ(mails.size(), 2u) << maillogfile();
  std::map<std::string, const testing::ReceivedMail*> by;
  for (const auto& m : mails) by[m.rcpt_to.at(0)] = &m;
  ASSERT_TRUE(by.count("first@example.test"));
  ASSERT_TRUE(by.count("second@example.test"));
  const auto& first = *by["first@example.test"];
  EXPECT_EQ(first.header("Subject"), "ISP status for multiple servers at 2026-12-15 (Everything)");
  EXPECT_EQ(first.header("Reply-To"), kSender);
  ASSERT_EQ(first.parts.size(), 2u);
  EXPECT_EQ(first.parts[0].body.substr(0, 39), "The report is in the attached html file");
  EXPECT_EQ(first.parts[1].filename, "consolidated_report_temp.htm");
  EXPECT_NE(first.parts[1].body.find("VOL1"), std::string::npos);
  const auto& second = *by["second@example.test"];
  // Both reports are written from the same collected rows; definition 2 leaves out slot 2 and with
  // it VOL1.
  EXPECT_EQ(second.parts.at(1).body.find("VOL1"), std::string::npos) << "Mid is not its server";
  EXPECT_NE(second.parts.at(1).body.find(">zeta<"), std::string::npos);
  const std::string log = maillogfile();
  EXPECT_NE(log.find("Consolidated daily report had error sending to : refused@example.test, error="), std::string::npos);
  EXPECT_NE(log.find("Consolidated daily report was sent successfully to : first@example.test"), std::string::npos);
  EXPECT_EQ(log.find("empty@"), std::string::npos);
  EXPECT_NE(tracefile().find("122 newbuilddailyrep skipped E-mail as it was empty or receiver was blank"), std::string::npos);
  EXPECT_EQ(list().size(), 1u);
  // Definition 1's report only.
  size_t reports = 0;
  // Each match adds one. The list file begins with daily_cons_ and so does not share the prefix.
  for (const auto& e : fs::directory_iterator(dir.path()))
    reports += e.path().filename().string().rfind(kConsolidatedPrefix, 0) == 0;
  EXPECT_EQ(reports, 1u);
}

// The first run writes 3 lines, below the minimum of 18, and the second run is mailed only because
// the setting has changed.
TEST_F(ConsolidatedRun, AReportWithoutSectionsIsMailedOnlyWhenEmptyReportsAre) {
  start_sink();
  consolidated(1, {8}, {}, "a@example.test");
  snap.settings.report_mail_inline() = 1;  // inline
  core::setrec().set(snap.settings);
  report->run();
  const std::string page = saved();
  size_t ends = 0;
  for (size_t at = page.find("\r\n"); at != std::string::npos; at = page.find("\r\n", at + 2)) ++ends;
  EXPECT_EQ(ends, 3u) << "head, title, end";
  EXPECT_EQ(page.find("Show all"), std::string::npos);
  snap.settings.mail_empty_reports() = 1;
  core::setrec().set(snap.settings);
  report->run();
  ASSERT_TRUE(sink->wait_for(1));
  const auto m = sink->messages().at(0);
  EXPECT_EQ(m.parts.size(), 1u);
  EXPECT_NE(m.parts.at(0).body.find("ISP status for multiple servers at"), std::string::npos);
  EXPECT_NE(tracefile().find("122 newbuilddailyrep will now send E-mail, lines : 3"), std::string::npos);
}

// The base fixture clears the definitions, so none is enabled here; the servers are queried all
// the same.
TEST_F(ConsolidatedRun, NoEnabledDefinitionCollectsAndLeavesNothing) {
  report->run();
  EXPECT_TRUE(was_sent(0, failed_files_select()));
  EXPECT_EQ(file(kConsolidatedListFile), "");
  for (int k = 1; k <= kItemCount; ++k) EXPECT_FALSE(report->items[static_cast<size_t>(k)]->hasdata(-1)) << k;
}

TEST_F(ConsolidatedRun, TheListKeepsThirtySixAndDeletesOnlyItsOwnReports) {
  consolidated(1, {8}, {0});
  std::string lines;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "daily_consolidated_report_20261101" + std::to_string(1000 + i) + ".htm";
    testing::write_all(dir / name, "old");
    lines += "2026-11-01 10:00:00\xa4" + name + "\r\n";
  }
  // A hostile last line names a file of the collector's own.
  testing::write_all(dir / "settings.keep", "x");
  // The path leads out of the data folder and back in by its own name, so it reaches the real
  // settings.keep. With the new report on top the list has 42 lines; the last six are dropped,
  // this one among them, yet its file must stay.
  lines += "2026-11-01 10:00:00\xa4../" + std::string(dir.path().filename()) + "/settings.keep\r\n";
  testing::write_all(dir / kConsolidatedListFile, lines);
  report->run();
  const auto l = list();
  ASSERT_EQ(l.size(), 36u);
  // The literal is split because the d and a of "daily" are hex digits and would be read as part
  // of the \xa4 escape.
  EXPECT_EQ(l[0], "2026-12-15 06:05:00\xa4" "daily_consolidated_report_202612150605.htm");
  EXPECT_TRUE(fs::exists(dir / "settings.keep"));
  for (int i = 35; i < 40; ++i)
    EXPECT_FALSE(fs::exists(dir / ("daily_consolidated_report_20261101" + std::to_string(1000 + i) + ".htm"))) << i;
  // The new line and old reports 0 to 34 make up the 36, so 1034 is the last one kept.
  EXPECT_TRUE(fs::exists(dir / "daily_consolidated_report_202611011034.htm"));
  EXPECT_NE(tracefile().find("122 newbuilddailyrep stored report in daily_consolidated_report_202612150605.htm size="),
            std::string::npos);
}

TEST_F(ConsolidatedRun, AnUploadDuringTheRunChangesOnlyTheNextRun) {
  consolidated(1, {8}, {0, 1, 2}, "", "Before");
  // The fixture calls this at every query, so the shared records change while the run is still
  // collecting.
  on_query = [] {
    core::tdreparray a = core::dreprecc().get();
    a[1].name = "After";
    a[1].servers.fill(0);
    core::dreprecc().set(a);
    core::servarr().update([](core::tservtable& t) { t[2].name() = "RENAMED"; });
  };
  report->run();
  const std::string page = saved();
  EXPECT_NE(page.find("(Before)"), std::string::npos);
  EXPECT_NE(page.find(">Mid<"), std::string::npos);
  EXPECT_EQ(page.find("RENAMED"), std::string::npos);
  // The next run reads the new definitions.
  on_query = nullptr;
  // Report names go down to the minute, so the second report needs a later minute to get a name of
  // its own.
  clock->advance_ms(60000);
  report->run();
  const std::string next = saved();
  EXPECT_NE(next.find("(After)"), std::string::npos);
  // Section 8 is still switched on; the table is missing because the changed definition has no
  // servers.
  EXPECT_EQ(next.find("Backups with failed files"), std::string::npos) << "no server selected";
}

}  // namespace
}  // namespace qorv::reporting
