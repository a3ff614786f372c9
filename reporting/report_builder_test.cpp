// A whole report run on a table of answers: the page, the client schedules, the saved file and
// list, the definitions' reports, the owner groups' sub-reports and the mails.
#include "reporting/report_builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/channel/result_codes.h"
#include "core/mail/html_head.h"
#include "core/records/record_lists.h"
#include "reporting/report_mail.h"
#include "reporting/report_save.h"
#include "reporting/report_sections.h"
#include "reporting/section_table.h"
#include "reporting/reporting_test_fixture.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;

bool has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}
// The text with each bare LF made CR LF.
std::string crlf(const std::string& s) {
  std::string out;
  for (char ch : s) {
    if (ch == '\n' && (out.empty() || out.back() != '\r')) out += '\r';
    out += ch;
  }
  return out;
}

// Every line of a saved page ends with CR LF; none holds a bare LF.
void expect_crlf_lines(const std::string& page) {
  ASSERT_GE(page.size(), 2u);
  EXPECT_EQ(page.substr(page.size() - 2), "\r\n");
  for (size_t p = page.find('\n'); p != std::string::npos; p = page.find('\n', p + 1))
    ASSERT_TRUE(p > 0 && page[p - 1] == '\r') << "bare LF after: " << page.substr(p > 80 ? p - 80 : 0, std::min<size_t>(p, 80));
}

class Builder : public ReportTest {};

TEST_F(Builder, AServerWithoutFindingsGetsTheHeadTheClientSchedulesAndTheEnd) {
  define(1, {});
  ASSERT_TRUE(builddailyrep(*c, 0));
  const std::vector<std::string> want = {
      crlf(core::htmlhead()),
      "<p align=\"center\"><font size=\"4\"><b>ISP status for SRV1 at 2026-12-15 06:05:00</b></font></p>",
      "<button class=but onclick=\"toggleall('');\"> Show all </button>   <button class=but "
      "onclick=\"toggleall('none');\"> Hide all </button>",
      "",
      "<DIV class=parahead><button class=but onclick=\"toggle('1');\"> Show/hide </button>    The following client "
      "schedules have not completed :    <font color=\"#0000FF\">Started/Pending</font>  <font "
      "color=\"#FF0000\">Failed</font>  <font color=\"#FFFF00\">Missed</font>  <font "
      "color=\"#008000\">Completed</font></DIV><div id=\"1\" name=\"togsection\"><table cellSpacing=\"0\" "
      "cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">",
      "<tr><td class=tabhead>Node</td><td class=tabhead>Schedule</td><td class=tabhead>Act. start time</td><td "
      "class=tabhead>End time</td><td class=tabhead>Status</td><td class=tabhead>RC</td><td class=tabhead>15 day "
      "history (oldest - newest)</td></tr>",
      "</table></DIV>",
      // The storage pool summary is the other section written in any case.
      "<DIV class=parahead><button class=but onclick=\"toggle('2');\"> Show/hide </button>    Storage pool "
      "summary</DIV><div id=\"2\" name=\"togsection\"><table cellSpacing=\"0\" cellPadding=\"3\" "
      "bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">",
      "<tr><td class=tabhead>Storage pool</td><td class=tabhead>Type</td><td class=tabhead>Device class</td><td "
      "class=tabhead>Capacity</td><td class=tabhead>% Utilized</td><td class=tabhead>Max. scratch</td><td "
      "class=tabhead>Vols in use</td></tr>",
      "</table></DIV>",
      "</body></html>"};
  EXPECT_EQ(c->mainlist, want);
  // The server, schedule and client sections of a level 8.1 server ask in the order of the page.
  SelectContext x = select_context(*c);
  const std::vector<std::string> asked = {last_db_backup_select(),       db_usage_select(x),
                                          log_usage_select(x),           admin_events_command(),
                                          kClientEventsCommand,          failed_nas_select(),
                                          failed_vm_select(x),           failed_files_select(),
                                          filespaces_without_backup_select(x), filespaces_without_replication_select(x),
                                          clients_out_of_contact_select(x),   clients_without_schedule_select(x)};
  ASSERT_GE(queries.size(), asked.size());
  EXPECT_EQ(std::vector<std::string>(queries.begin(), queries.begin() + static_cast<long>(asked.size())), asked);
  // The definition without sections gets the same page (it selects no section but the head and end
  // reach every definition; section 6 does not).
  EXPECT_EQ(c->deflists[1].size(), 5u);
  // Saved under its time-stamped name and listed on top.
  EXPECT_EQ(file("SRV1/daily_report_202612150605.htm"), file_text(want));
  expect_crlf_lines(file("SRV1/daily_report_202612150605.htm"));
  EXPECT_EQ(file("SRV1/" + std::string(kReportListFile)), "2026-12-15 06:05:00\xa4" "daily_report_202612150605.htm\r\n");
  EXPECT_NE(tracefile().find("100 builddailyrep doing serv : SRV1"), std::string::npos);
  EXPECT_NE(tracefile().find("100 builddailyrep skipped E-mail as it was empty"), std::string::npos);
  EXPECT_NE(tracefile().find("100 builddailyrep finished serv : SRV1"), std::string::npos);
  bool audited = false;
  for (auto& l : core::audit_lines()) audited |= l.find("\aSRV1\aDaily report was built") != std::string::npos;
  EXPECT_TRUE(audited);
}

TEST_F(Builder, ClientScheduleRowsFollowTheStatusFilterAndEscapeTheirData) {
  testing::write_all(dir / "SRV1" / "nodefilter.txt", "TEST*\r\n");
  snap.settings.report_node_notes() = 1;
  testing::write_all(dir / "SRV1" / "nc_A&B.txt", "<script>x</script>\r\n$2026-12-01 10:00:00  ADMIN\r\n");
  answers[kClientEventsCommand] = {
      event("DAILY", "A&B", "Failed"),
      event("DAILY", "N2", "Completed"),
      event("DAILY", "N3", "Future", ""),
      event("DAILY", "TEST1", "Missed", ""),
      event("NIGHT<1>", "N5", "Missed", "", ""),
  };
  ASSERT_TRUE(builddailyrep(*c, 0));
  const std::string page = joined(c->mainlist);
  EXPECT_NE(page.find("<tr><td class=tabodd>A&amp;B</td><td class=tabodd>DAILY</td><td class=tabodd>2026-12-15 "
                      "01:00:10</td><td class=tabodd>2026-12-15 01:20:00</td><td class=taberror>Failed</td><td "
                      "class=tabodd>0</td><td class=tabodd><table"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<tr><td class=tabodd colspan=\"7\">&lt;script&gt;x&lt;/script&gt;\n"), std::string::npos);
  EXPECT_EQ(page.find("<script>x"), std::string::npos);
  EXPECT_EQ(page.find(">N2<"), std::string::npos);     // completed, not all results
  EXPECT_EQ(page.find(">N3<"), std::string::npos);     // future
  EXPECT_EQ(page.find(">TEST1<"), std::string::npos);  // filtered
  const auto list = core::split_text_lines(file("SRV1/" + std::string(kReportListFile)));
  ASSERT_FALSE(list.empty());
  expect_crlf_lines(file("SRV1/" + list[0].substr(list[0].find('\xa4') + 1)));
  // Row 4 keeps its parity; no start and no result; no grid row: only its own status cell.
  EXPECT_NE(page.find("<tr><td class=tabodd>N5</td><td class=tabodd>NIGHT&lt;1&gt;</td><td class=tabodd>Not "
                      "started</td><td class=tabodd></td><td class=tabwarn>Missed</td><td class=tabodd>None</td><td "
                      "class=tabodd><table border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr>\r\n<td "
                      "bgcolor=\"#FFFF00\" bordercolor=\"#FF0000\" >&nbsp;</td>\r\n</tr></table></td></tr>"),
            std::string::npos)
      << page;

  // All results listed: the completed row comes, the future one still not.
  snap.settings.report_all_schedules() = 1;
  ASSERT_TRUE(builddailyrep(*c, 0));
  const std::string all = joined(c->mainlist);
  EXPECT_NE(all.find("All client schedule results :    "), std::string::npos);
  EXPECT_NE(all.find(">N2<"), std::string::npos);
  EXPECT_EQ(all.find(">N3<"), std::string::npos);
}

// A filter entry of none of the three forms hides only that very name, and the run says so once.
TEST_F(Builder, AFilterEntryWithAStarInsideIsAWholeNameAndTraced) {
  testing::write_all(dir / "SRV1" / "nodefilter.txt", "AB*CD\r\nTEST*\r\n");
  answers[kClientEventsCommand] = {event("DAILY", "AB_X", "Failed"), event("DAILY", "TEST1", "Failed")};
  ASSERT_TRUE(builddailyrep(*c, 0));
  const std::string page = joined(c->mainlist);
  EXPECT_NE(page.find(">AB_X<"), std::string::npos);
  EXPECT_EQ(page.find(">TEST1<"), std::string::npos);
  const std::string line =
      "100 builddailyrep node filter entry \"AB*CD\" of SRV1 has a \"*\" that is neither first nor last; it is "
      "matched as a whole name";
  const std::string t = tracefile();
  ASSERT_NE(t.find(line), std::string::npos);
  EXPECT_EQ(t.find(line, t.find(line) + 1), std::string::npos);
  EXPECT_EQ(t.find("\"TEST*\" of SRV1"), std::string::npos);
}

TEST_F(Builder, InlineMailsHaveNoButtonsButKeepTheSectionIds) {
  snap.settings.report_mail_inline() = 1;
  ASSERT_TRUE(builddailyrep(*c, 0));
  const std::string page = joined(c->mainlist);
  EXPECT_EQ(page.find("<button"), std::string::npos);
  EXPECT_NE(page.find("<div id=\"1\" name=\"togsection\">"), std::string::npos);
}

TEST_F(Builder, SubReportsCarryOnlyTheGroupsOwnNodes) {
  group("Alpha", "", {"N1"});
  group("Beta", "", {"N2", "N1"});
  group("Gamma", "", {"N9"});
  answers[kClientEventsCommand] = {event("DAILY", "N1", "Failed"), event("DAILY", "N2", "Missed")};
  ASSERT_TRUE(builddailyrep(*c, 0));
  ASSERT_EQ(c->subreps.size(), 3u);
  EXPECT_TRUE(has(c->subreps[0], ">N1<"));
  EXPECT_FALSE(has(c->subreps[0], ">N2<"));
  EXPECT_TRUE(has(c->subreps[1], ">N1<"));
  EXPECT_TRUE(has(c->subreps[1], ">N2<"));
  // No row of its own: head and end of page only.
  EXPECT_FALSE(has(c->subreps[2], "client schedules"));
  EXPECT_EQ(c->subreps[2].size(), 5u);
  EXPECT_EQ(c->subreps[2].back(), "</body></html>");
}

TEST_F(Builder, AStopBetweenSectionsLeavesNothingSavedOrMailed) {
  define(1, {6}, "ops@example.test");
  int asked = 0;
  EXPECT_FALSE(builddailyrep(*c, 0, [&] { return ++asked > 1; }));
  EXPECT_FALSE(fs::exists(dir / "SRV1" / kReportListFile));
  EXPECT_EQ(maillogfile(), "");
}

// A section whose query fails says so in its place, in the lists that take the section, and the
// head of each such list says that the report is not complete; "nothing found" is no failure.
TEST_F(Builder, SectionsWhoseQueriesFailSayThatTheyCouldNotBeRead) {
  define(1, {6});
  define(2, {11});
  group("G", "", {"N1"});
  ASSERT_TRUE(builddailyrep(*c, 0));
  const auto select_of = [&](const char* part) {
    for (const std::string& q : queries)
      if (q.find(part) != std::string::npos) return q;
    ADD_FAILURE() << part;
    return std::string();
  };
  failing[kClientEventsCommand] = 9999;
  failing[select_of("from drives")] = 9998;
  failing[select_of("from paths")] = core::kRcNoMatch;
  queries.clear();
  ASSERT_TRUE(builddailyrep(*c, 0));
  const std::string notice = "<br><DIV class=paraheaderr>Not every section of this report could be read from the server;";
  const std::string schedules = "<br><DIV class=paraheaderr>Client schedules could not be read from the server (RC=9999)</DIV>";
  const std::string drives = "<br><DIV class=paraheaderr>Drives not online could not be read from the server (RC=9998)</DIV>";
  EXPECT_EQ(c->mainlist[2].substr(0, notice.size()), notice);
  EXPECT_TRUE(has(c->mainlist, schedules));
  EXPECT_TRUE(has(c->mainlist, drives));
  EXPECT_FALSE(has(c->mainlist, "Paths not online could not"));
  // The schedules' line follows their (empty, always written) section.
  const std::vector<std::string> full = c->mainlist;
  const auto at = std::find(full.begin(), full.end(), schedules);
  ASSERT_NE(at, full.end());
  EXPECT_EQ(*(at - 1), "</table></DIV>");
  EXPECT_EQ(c->deflists[1][2].substr(0, notice.size()), notice);
  EXPECT_TRUE(has(c->deflists[1], schedules));
  EXPECT_FALSE(has(c->deflists[1], drives));
  EXPECT_FALSE(has(c->deflists[2], notice));  // its section was read
  ASSERT_EQ(c->subreps.size(), 1u);
  EXPECT_EQ(c->subreps[0][2].substr(0, notice.size()), notice);
  EXPECT_TRUE(has(c->subreps[0], schedules));
  EXPECT_FALSE(has(c->subreps[0], drives));
  // The saved page holds them too.
  const auto list = core::split_text_lines(testing::read_all(dir / "SRV1" / kReportListFile));
  const std::string page = testing::read_all(dir / "SRV1" / list[0].substr(list[0].find('\xa4') + 1));
  EXPECT_NE(page.find(notice), std::string::npos);
  EXPECT_NE(page.find(drives + "\r\n"), std::string::npos);
}

class Mails : public ReportTest {};

TEST_F(Mails, DefinitionsExtraRecipientsAndGroupsGetTheirReports) {
  testing::SmtpSinkOptions opt;
  opt.refuse = {"refused@example.test"};
  testing::SmtpSink& s = start_sink(opt);
  define(1, {6}, "refused@example.test, ops@example.test", "Ops");
  define(2, {11}, "small@example.test");       // 5 lines: below the rule
  define(3, {6}, "", "Extra");
  snap.local.extra_recipients(3) = "extra@example.test";
  snap.local.extra_recipients(2) = "never@example.test";
  group("Cust <A>", "cust-a@example.test", {"N1"});
  group("Cust B", "cust-b@example.test", {"N2"}, false);  // no daily sub-report
  answers[kClientEventsCommand] = {event("DAILY", "N1", "Failed"), event("DAILY", "N2", "Missed")};
  ASSERT_TRUE(builddailyrep(*c, 0));
  ASSERT_TRUE(s.wait_for(3));
  const auto mails = s.messages();
  ASSERT_EQ(mails.size(), 3u);
  EXPECT_EQ(mails[0].rcpt_to, (std::vector<std::string>{"ops@example.test"}));
  EXPECT_EQ(mails[0].header("Subject"), "ISP status for SRV1 at 2026-12-15 06:05:00 (Ops)");
  EXPECT_EQ(mails[1].rcpt_to, (std::vector<std::string>{"extra@example.test"}));
  EXPECT_EQ(mails[1].header("Subject"), "ISP status for SRV1 at 2026-12-15 06:05:00 (Extra)");
  EXPECT_EQ(mails[2].rcpt_to, (std::vector<std::string>{"cust-a@example.test"}));
  EXPECT_EQ(mails[2].header("Subject"), "ISP status for SRV1 at 2026-12-15 06:05:00 for Cust <A>");
  // Attached: the text part and the report as the attachment.
  ASSERT_EQ(mails[0].parts.size(), 2u);
  EXPECT_EQ(mails[0].parts[0].body.substr(0, 39), kAttachedBody);
  EXPECT_EQ(mails[0].parts[1].filename, "daily_report_temp.htm");
  EXPECT_NE(mails[0].parts[1].body.find(">N2<"), std::string::npos);
  EXPECT_EQ(mails[2].parts[1].filename, "daily_subreport_temp.htm");
  EXPECT_NE(mails[2].parts[1].body.find(">N1<"), std::string::npos);
  EXPECT_EQ(mails[2].parts[1].body.find(">N2<"), std::string::npos);
  // The refused address is logged everywhere and the others went on.
  const std::string log = maillogfile();
  EXPECT_NE(log.find("Build daily report for SRV1 had error sending to : refused@example.test, error="), std::string::npos);
  EXPECT_NE(log.find("Build daily report for SRV1 sent E-mail successfully to : ops@example.test"), std::string::npos);
  EXPECT_NE(log.find("Build daily sub report for SRV1/Cust <A> sent E-mail successfully to : cust-a@example.test"),
            std::string::npos);
  EXPECT_EQ(log.find("small@example.test"), std::string::npos);
  EXPECT_EQ(log.find("never@example.test"), std::string::npos);
  EXPECT_NE(tracefile().find("100 builddailyrep E-mail send exception : "), std::string::npos);
  bool audited = false;
  for (auto& l : core::audit_lines()) audited |= l.find("\aSRV1\aDaily report could not be e-mailed, reason : ") != std::string::npos;
  EXPECT_TRUE(audited);
}

// A group whose nodes are not known yet (its list still building, or the node table unread) would
// read as one without findings: it is not mailed, and the error log says so.
TEST_F(Mails, AGroupWhoseNodesAreNotKnownIsNotMailed) {
  testing::SmtpSink& s = start_sink();
  group("Known", "known@example.test", {"N1"});
  group("Unknown", "unknown@example.test", {});
  snap.known.back() = 0;
  answers[kClientEventsCommand] = {event("DAILY", "N1", "Failed")};
  ASSERT_TRUE(builddailyrep(*c, 0));
  ASSERT_TRUE(s.wait_for(1));
  const auto mails = s.messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt_to, (std::vector<std::string>{"known@example.test"}));
  EXPECT_NE(file("errorlog.txt").find("100 builddailyrep sub report not mailed, the nodes of owner group Unknown are not known : SRV1"),
            std::string::npos);
}

TEST_F(Mails, InlineMailsAndEmptyReportsWithTheirSwitch) {
  testing::SmtpSink& s = start_sink();
  snap.settings.report_mail_inline() = 1;  // inline
  snap.settings.mail_empty_reports() = 1;  // mail short reports too
  define(2, {11}, "small@example.test, not-an-address");
  ASSERT_TRUE(builddailyrep(*c, 0));
  ASSERT_TRUE(s.wait_for(1));
  const auto mails = s.messages();
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt_to, (std::vector<std::string>{"small@example.test"}));
  ASSERT_EQ(mails[0].parts.size(), 1u);
  EXPECT_EQ(mails[0].parts[0].content_type, "text/html");
  EXPECT_NE(mails[0].parts[0].body.find("ISP status for SRV1"), std::string::npos);
  EXPECT_FALSE(fs::exists(dir / "daily_report_temp.htm"));
  const std::string log = maillogfile();
  EXPECT_NE(log.find("had error sending to : not-an-address, error="), std::string::npos);
}

}  // namespace
}  // namespace qorv::reporting
