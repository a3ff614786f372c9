// The client sections in a whole run on a table of answers: each filters its rows on the node
// (section 33 on the VM), keeps the parity of the query's rows, escapes its cells, writes its
// notes and routes its rows to the groups holding the node (section 33 by the node backing up).
#include "reporting/client_sections.h"

#include <gtest/gtest.h>

#include "reporting/answer_rows.h"
#include "reporting/report_builder.h"
#include "reporting/reporting_test_fixture.h"
#include "reporting/section_table.h"
#include "reporting/select_catalogue.h"

namespace qorv::reporting {
namespace {

// What one section is fed and what it must print. The query is the key under which the rows are
// answered, and the remaining fields are pieces of HTML searched for in the finished page.
struct ClientCase {
  int section;
  std::string query;
  std::vector<std::string> rows;  // a filtered row, the row of N1 (in group Alpha), the row of N2
  std::string title;
  std::string columns;
  std::string n1_row;  // the start of N1's data row
  int note_span;       // 0: no notes
};

class ClientSections : public ReportTest {};

// Runs one report with seven sections and checks each one's part of the main page, then the
// sub-report of group Alpha and the page of definition 2.
TEST_F(ClientSections, RowsAreFilteredEscapedNotedAndRouted) {
  // TEST* catches the first row of the sections that filter on the node, and *_VM catches WEB_VM
  // in section 33, where the filter looks at the VM column. None of the N1 and N2 rows match.
  testing::write_all(dir / "SRV1" / "nodefilter.txt", "TEST*\r\n*_VM\r\n");
  // N1 is the one node with a note. Its text holds <ops>, so a note written without escaping would
  // show up in the check at the end of the test.
  testing::write_all(dir / "SRV1" / "nc_N1.txt", "Call <ops> first\r\n$2026-12-01 10:00:00  ADMIN\r\n");
  snap.settings.report_node_notes() = 1;
  group("Alpha", "", {"N1"});
  // The snapshot must be in the context before select_context is called. The queries built from it
  // are the keys of the answers, so they have to equal, character for character, those the run
  // will ask.
  c->snap = snap;
  const SelectContext x = select_context(*c);
  // The stamp carries a fraction which the expected rows lack, so the cases also check that the
  // times were passed through adjusttime.
  const std::string t = "2026-12-14 22:00:00.000000";
  // The order of the three rows matters for the row colours. Row 0 is filtered but still counts,
  // so N1 in row 1 is expected as tabeven and N2 in row 2 as tabodd. If the shown rows were
  // counted instead, N1 would be tabodd.
  const ClientCase cases[] = {
      {7, failed_nas_select(),
       {"TEST1\tNAS_DAILY\t" + t + "\t" + t, "N1\tNAS<1>\t" + t + "\t" + t, "N2\tNAS_DAILY\t" + t + "\t" + t},
       "Failed NAS backups", "Nodename</td><td class=tabhead>Schedule</td><td class=tabhead>Start</td><td class=tabhead>Stop",
       "<tr><td class=tabeven>N1</td><td class=tabeven>NAS&lt;1&gt;</td><td class=tabeven>2026-12-14 22:00:00</td><td "
       "class=tabeven>2026-12-14 22:00:00</td></tr>",
       0},
      {33, failed_vm_select(x),
       {"VM_DAILY\tWEB_VM\t" + t + "\t" + t + "\tBACKUP\tN2", "VM_DAILY\tDB&01\t" + t + "\t" + t + "\tBACKUP\tN1",
        "VM_DAILY\tDB02\t" + t + "\t" + t + "\tBACKUP\tN2"},
       "VMs not backed up    <font color=\"#008000\">Good backup</font><font color=\"#FFFFFF\">    No backup</font>",
       "Schedule</td><td class=tabhead>VM</td><td class=tabhead>Start</td><td class=tabhead>Stop</td><td "
       "class=tabhead>Activity</td><td class=tabhead>Node backing up</td><td class=tabhead>15 day history (oldest - "
       "newest)",
       "<tr><td class=tabeven>VM_DAILY</td><td class=tabeven>DB&amp;01</td><td class=tabeven>2026-12-14 "
       "22:00:00</td><td class=tabeven>2026-12-14 22:00:00</td><td class=tabeven>BACKUP</td><td "
       "class=tabeven>N1</td><td class=tabeven><table border=\"1\"",
       0},
      {8, failed_files_select(), {"TEST2\t4", "N1\t12", "N2\t1"}, "Backups with failed files",
       "Node</td><td class=tabhead>Number of failed files", "<tr><td class=tabeven>N1</td><td class=tabeven>12</td></tr>",
       0},
      {9, filespaces_without_backup_select(x),
       {"TEST3\t/\t" + t + "\t\tNo", "N1\t/data/<in> \"Q4\"\t" + t + "\tA & B\tNo", "N2\t/\t" + t + "\t\tYes"},
       "The following filespaces have not completed their backup within the last 3 days :",
       "Node</td><td class=tabhead>Filespace name</td><td class=tabhead>Last backup complete</td><td "
       "class=tabhead>Contact</td><td class=tabhead>Locked",
       "<tr><td class=tabeven>N1</td><td class=tabeven>/data/&lt;in&gt; &quot;Q4&quot;</td><td "
       "class=tabeven>2026-12-14 22:00:00</td><td class=tabeven>A &amp; B</td><td class=tabeven>No</td></tr>",
       3},
      {34, filespaces_without_replication_select(x),
       {"TEST4\t/\t\tNo\t" + t, "N1\t/home\tA & B\tNo\t" + t, "N2\t/\t\tNo\t" + t},
       "The following filespaces have not completed their replication within the last 3 days :",
       "Node</td><td class=tabhead>Filespace name</td><td class=tabhead>Contact</td><td class=tabhead>Locked</td><td "
       "class=tabhead>Last replication complete",
       "<tr><td class=tabeven>N1</td><td class=tabeven>/home</td><td class=tabeven>A &amp; B</td><td "
       "class=tabeven>No</td><td class=tabeven>2026-12-14 22:00:00</td></tr>",
       3},
      {10, clients_out_of_contact_select(x), {"TEST5\t" + t + "\t\tNo", "N1\t" + t + "\tA & B\tNo", "N2\t" + t + "\t\tNo"},
       "The following clients have not been in contact with the server during the last 30 hours :",
       "Node</td><td class=tabhead>Last access</td><td class=tabhead>Contact</td><td class=tabhead>Locked",
       "<tr><td class=tabeven>N1</td><td class=tabeven>2026-12-14 22:00:00</td><td class=tabeven>A &amp; B</td><td "
       "class=tabeven>No</td></tr>",
       2},
      {30, clients_without_schedule_select(x), {"TEST6\tLINUX\t", "N1\tLINUX<2>\tA & B", "N2\tLINUX\t"},
       "The following clients have no associated schedule", "Node</td><td class=tabhead>Domain</td><td class=tabhead>Contact",
       "<tr><td class=tabeven>N1</td><td class=tabeven>LINUX&lt;2&gt;</td><td class=tabeven>A &amp; B</td></tr>", 2},
  };
  for (const auto& k : cases) answers[k.query] = tabbed(k.rows);
  for (const auto& k : cases) define(1, {k.section});
  // Definition 2 holds section 9 alone, so its page must carry that title and none of the other
  // six.
  define(2, {9});
  ASSERT_TRUE(builddailyrep(*c, 0));
  const std::string page = joined(c->mainlist);
  const std::string alpha = joined(c->subreps[0]);
  const std::string def2 = joined(c->deflists[2]);
  for (const auto& k : cases) {
    SCOPED_TRACE("section " + std::to_string(k.section));
    // The part under test runs from the section's title to the first table end with a closing DIV
    // after N1's row. The bars in section 33 are nested tables, but they end in a closing td and
    // so do not cut the part short. If N1's row is missing, both inner searches give npos, the
    // part runs to the end of the page, and the check for the row fails with that text printed.
    const size_t at = page.find(k.title + "</DIV>");
    ASSERT_NE(at, std::string::npos);
    const size_t end = page.find("</table></DIV>\n", page.find(k.n1_row, at));
    const std::string part = page.substr(at, end - at);
    EXPECT_NE(part.find("\n<tr><td class=tabhead>" + k.columns + "</td></tr>\n"), std::string::npos) << part;
    EXPECT_NE(part.find(k.n1_row), std::string::npos) << part;
    EXPECT_EQ(part.find("TEST"), std::string::npos) << part;
    EXPECT_EQ(part.find("WEB_VM"), std::string::npos) << part;
    // In section 33 the first column is the schedule, so N2's row is recognised by VM_DAILY
    // instead of the node name.
    EXPECT_NE(part.find("<tr><td class=tabodd>" + std::string(k.section == 33 ? "VM_DAILY" : "N2")), std::string::npos);
    const std::string note = "<tr><td class=tabeven colspan=\"" + std::to_string(k.note_span) + "\">Call &lt;ops&gt; first";
    // Both directions are checked: the note must be there when note_span is above 0 and absent
    // when it is 0.
    EXPECT_EQ(part.find(note) != std::string::npos, k.note_span > 0) << part;
    // The group of N1 gets the title, the column titles and N1's row (and note), not N2's.
    EXPECT_NE(alpha.find(k.title), std::string::npos);
    // For section 33 this shows the routing by the node backing up: the row of DB&01 reaches Alpha
    // through N1 in its last cell, although the VM itself is in no group.
    EXPECT_NE(alpha.find(k.n1_row), std::string::npos);
    if (k.note_span) {
      EXPECT_NE(alpha.find(note), std::string::npos);
    }
    EXPECT_EQ(def2.find(k.title) != std::string::npos, k.section == 9);
  }
  // The name is searched together with its surrounding tag ends, so it matches a whole cell. DB02
  // is checked as well because its row was backed up by N2 and must stay out of the group.
  EXPECT_EQ(alpha.find(">N2<"), std::string::npos);
  EXPECT_EQ(alpha.find(">DB02<"), std::string::npos);
  EXPECT_EQ(page.find("<ops>"), std::string::npos);
}

// Covers two different kinds of emptiness. Section 8 has a row on the main page but none for the
// group, so the group's page must lack even its title. Section 7 gets no answer at all and must be
// missing from the main page too.
TEST_F(ClientSections, SectionsWithoutRowsLeaveNoTraceInTheSubReports) {
  group("Alpha", "", {"N1"});
  answers[failed_files_select()] = tabbed({"N2\t3"});  // a row, but not of the group's node
  ASSERT_TRUE(builddailyrep(*c, 0));
  EXPECT_NE(joined(c->mainlist).find("Backups with failed files"), std::string::npos);
  EXPECT_EQ(joined(c->subreps[0]).find("Backups with failed files"), std::string::npos);
  EXPECT_EQ(joined(c->mainlist).find("Failed NAS backups"), std::string::npos);
}

}  // namespace
}  // namespace qorv::reporting

namespace qorv::reporting {
namespace {

// Follows one VM from the history file to its coloured bar, then repeats the run at a lower server
// level and looks at the queries that were asked.
TEST_F(ClientSections, VmRowsCarryTheirBarFromTheVmGridAndOldLevelsAskNothing) {
  // The grid row is the raw VM name followed by 30 day cells, of which 28 to 30 hold 1 and the
  // others 0. The name contains <1> to show that the lookup works on the raw text while the page
  // shows it escaped.
  std::string row = "FINANCE<1>\a";
  for (int col = 1; col <= 30; ++col) row += std::string(col >= 28 ? "1" : "0") + "\a";
  // The file starts with an almost empty header row, and both rows end in \x06 and a line break.
  testing::write_all(dir / "SRV1" / "vmevgrid1.dat", "\a\x06\r\n" + row + "\x06\r\n");
  c->snap = snap;
  // Start and stop are empty here, and the expected HTML below has empty cells for them.
  answers[failed_vm_select(select_context(*c))] = tabbed({"VM_DAILY\tFINANCE<1>\t\t\tBACKUP\tVMDM01"});
  ASSERT_TRUE(builddailyrep(*c, 0));
  std::string bar;
  // The bar covers the last 15 of the 30 days, oldest first: columns 16 to 27 give twelve white
  // cells and 28 to 30 give three green ones.
  for (int col = 16; col <= 30; ++col) bar += std::string("\r\n<td bgcolor=\"#") + (col >= 28 ? "00FF00" : "FFFFFF") + "\">&nbsp;</td>";
  EXPECT_NE(joined(c->mainlist).find("<td class=tabodd>FINANCE&lt;1&gt;</td><td class=tabodd></td><td class=tabodd></td>"
                                     "<td class=tabodd>BACKUP</td><td class=tabodd>VMDM01</td><td class=tabodd><table "
                                     "border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr>" +
                                     bar + "\r\n</tr></table></td></tr>"),
            std::string::npos)
      << joined(c->mainlist);
  // Below level 6.3.3 neither the VM nor (at 6.3.0) the replication section asks.
  snap.server.tsmvers = 630;
  // The record of queries is emptied so that the loop below sees just those of the second run; the
  // first run did ask the VM query.
  queries.clear();
  ASSERT_TRUE(builddailyrep(*c, 0));
  for (const auto& q : queries) {
    EXPECT_EQ(q.find("summary_extended"), std::string::npos) << q;
    EXPECT_EQ(q.find("last_repl_comp"), std::string::npos) << q;
  }
}

}  // namespace
}  // namespace qorv::reporting
