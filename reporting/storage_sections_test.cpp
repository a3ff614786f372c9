// The sections after the clients on a table of answers: what each lists, how the summaries
// split a table row into lines and route them, where the totals go, the message cap and the
// ignored numbers, and the refusals that keep a division by zero or a bad name out.
#include "reporting/storage_sections.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/base/subsystem_entries.h"
#include "core/text/formatting.h"
#include "reporting/report_builder.h"
#include "reporting/reporting_test_fixture.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {
namespace {

using core::row_line;

// Builds whole daily reports from canned answers and checks the HTML that comes out. A test stores
// rows in answers under the exact text of a select, calls run(), and then looks at the joined page
// or at the separate line lists: mainlist for the full report, deflists for the report definitions
// and subreps for the groups. The texts sent to the server are collected in queries, which lets a
// test prove that something was not asked. Tests that loop over cases clear answers, and queries
// where they check it, so that one case cannot satisfy the next.
bool has(const std::vector<std::string>& lines, const std::string& part) {
  return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(part) != std::string::npos; });
}
// The lines from the one that begins with `first` on, n of them.
std::vector<std::string> lines_from(const std::vector<std::string>& lines, const std::string& first, size_t n) {
  // rfind with position 0 matches only at the start of a line, so text further inside a line is
  // not taken for the row's beginning.
  auto it = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.rfind(first, 0) == 0; });
  // An empty result makes the caller's comparison fail, with no need for a check of its own.
  if (it == lines.end()) return {};
  // Limited to the lines that are left, so a row cut short gives a shorter vector and not a read
  // past the end.
  return {it, it + std::min<ptrdiff_t>(static_cast<ptrdiff_t>(n), lines.end() - it)};
}

// A console that marks the numbers it holds ignored, for the slot it serves.
class IgnoringConsole : public core::ConsoleEntry {
 public:
  explicit IgnoringConsole(std::set<std::string> numbers) : numbers_(std::move(numbers)) {}
  // The slot is tested because run() builds the report for slot 0. The number is matched without
  // its severity letter: ANR9999 stands for a message that begins with ANR9999D.
  bool msgignore(int slot, const std::string& number) override { return slot == 0 && numbers_.count(number) > 0; }

 private:
  std::set<std::string> numbers_;
};

class Sections : public ReportTest {
 protected:
  // Builds the context for the selects that take one, so that a test's key has the same text as
  // the report's question. Call it after changing the level or the settings, since it reads them
  // at that moment.
  SelectContext ctx() const { return SelectContext{snap.server.tsmvers, snap.server.os390 != 0, &snap.settings}; }
  std::string run() {
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns a string.
    EXPECT_TRUE(builddailyrep(*c, 0));
    return joined(c->mainlist);
  }
  // Compares the complete text, so a select that differs in one character counts as not asked.
  bool asked(const std::string& q) const { return std::find(queries.begin(), queries.end(), q) != queries.end(); }
};

// The percentage is 100 x scratch / total for a library and media type, joined from two answers
// that arrive in different orders.
TEST_F(Sections, LibrariesAreComparedWithEveryScratchRowAndATotalOfZeroGivesNoRow) {
  snap.settings.lib_scratch_percent() = 5;
  // LIB1 appears with two media types, so a match on the library name alone would give DLT the
  // scratch count of LTO. LIB2's total of 0 would be a division by zero.
  answers[library_volumes_select()] = {row_line({"LIB1", "LTO", "200"}), row_line({"LIB1", "DLT", "50"}),
                                       row_line({"LIB2", "LTO", "0"}), row_line({"LIB3", "LTO", "100"})};
  // LIB3 comes twice, with 50 first and 1 last. Stopping at the first match would give 50 % and
  // leave the library out of the list.
  answers[library_scratch_select()] = {row_line({"LIB3", "LTO", "50"}), row_line({"LIB1", "LTO", "5"}),
                                       row_line({"LIB2", "LTO", "3"}), row_line({"LIB3", "LTO", "1"})};
  const std::string page = run();
  EXPECT_NE(page.find("The following libraries have less than 5 percent scratch volumes left</DIV>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td class=tabhead>Library</td><td class=tabhead>Media type</td><td class=tabhead>Total</td>"
                      "<td class=tabhead>Scratch</td><td class=tabhead>Percent</td></tr>\n"),
            std::string::npos);
  // 5 of 200 is 2 %; the last of LIB3's rows wins (1 of 100); DLT has no scratch row (100 %).
  EXPECT_NE(page.find("<tr><td class=tabodd>LIB1</td><td class=tabodd>LTO</td><td class=tabodd>200</td><td "
                      "class=tabodd>5</td><td class=tabodd>2</td></tr>\n"),
            std::string::npos)
      << page;
  // 1 of 100 is 1 %, below the limit of 5, which shows that the later row replaced the 50.
  EXPECT_NE(page.find("<tr><td class=tabeven>LIB3</td><td class=tabeven>LTO</td><td class=tabeven>100</td><td "
                      "class=tabeven>1</td><td class=tabeven>1</td></tr>\n"),
            std::string::npos);
  EXPECT_EQ(page.find(">DLT<"), std::string::npos);
  EXPECT_EQ(page.find(">LIB2<"), std::string::npos);
}

// The last of the three cases is the control: an ordinary server with the same findings must show
// the three sections, otherwise their absence in the other cases would prove nothing.
TEST_F(Sections, AZosServerOrItsUnsupportedAnswerHasNoLibraryDriveOrPathSection) {
  struct Case {
    bool zos;
    // The server takes the command but answers with an error message in place of data rows.
    bool unsupported;
  } cases[] = {{true, false}, {false, true}, {false, false}};
  for (const Case& k : cases) {
    snap.server.os390 = k.zos ? 1 : 0;
    answers.clear();
    queries.clear();
    // This text arrives as an ordinary row with one cell, so a section that only counted rows
    // would print it as a library, drive or path.
    const std::string anr = "ANR2939E The command is not supported on this platform.";
    answers[library_volumes_select()] = {k.unsupported ? row_line({anr}) : row_line({"LIB1", "LTO", "100"})};
    answers[library_scratch_select()] = {row_line({"LIB1", "LTO", "1"})};
    answers[drives_offline_select()] = {k.unsupported ? row_line({anr}) : row_line({"LIB1", "DRIVE1"})};
    answers[paths_offline_select()] = {k.unsupported ? row_line({anr})
                                                     : row_line({"SERVER", "SRV1", "DRIVE", "DRIVE1", "LIB1", "/dev/st0"})};
    const std::string page = run();
    // True for the third case only.
    const bool shown = !k.zos && !k.unsupported;
    EXPECT_EQ(page.find("The following libraries have less than") != std::string::npos, shown) << k.zos;
    EXPECT_EQ(page.find("The following drives are not online :") != std::string::npos, shown) << k.zos;
    EXPECT_EQ(page.find("The following paths are not online :") != std::string::npos, shown) << k.zos;
    EXPECT_EQ(page.find("ANR2939E"), std::string::npos);
    // A z/OS server is not even asked.
    EXPECT_EQ(asked(drives_offline_select()), !k.zos);
    EXPECT_EQ(asked(library_volumes_select()), !k.zos);
  }
}

// With a limit of 90 %, POOL1 (95 of 100) is listed and POOL2 (89 of 100) is not. O'HARA sits
// exactly on its limit, 9 of 10, and is listed because the comparison includes equality.
TEST_F(Sections, PoolsNearTheirScratchMaximumInFloatingPointWithTheirNamesQuoted) {
  snap.settings.pool_scratch_percent() = 90;
  answers[scratch_pools_select()] = {row_line({"POOL1", "100"}), row_line({"POOL2", "100"}), row_line({"O'HARA", "10"}),
                                     row_line({"BAD\x01", "1"}), row_line({"POOL<5>", "3"})};
  answers[*pool_scratch_count_select("POOL1")] = {row_line({"95"})};
  answers[*pool_scratch_count_select("POOL2")] = {row_line({"89"})};
  // The key is written out by hand so that the doubled apostrophe itself is tested. With any other
  // quoting the lookup finds no answer, the count becomes 0 and O'HARA is missing from the page.
  answers["select count(*) from volumes where scratch='YES' and stgpool_name='O''HARA'"] = {row_line({"9"})};
  // POOL<5> has no answer: its count is 0, and 0 >= 3 x 0.9 is false.
  const std::string page = run();
  EXPECT_NE(page.find("The following storagepools have used more than 90 % of their maxscratch allocation :</DIV>"),
            std::string::npos);
  EXPECT_NE(page.find("<tr><td class=tabodd>POOL1  (95 out of 100)</td></tr>\n"), std::string::npos) << page;
  // O'HARA is row 2 of the answer and so has the odd colour again, although POOL2 between them is
  // not shown.
  EXPECT_NE(page.find("<tr><td class=tabodd>O'HARA  (9 out of 10)</td></tr>\n"), std::string::npos);
  EXPECT_EQ(page.find("POOL2  ("), std::string::npos);
  EXPECT_EQ(page.find("POOL&lt;5&gt;  ("), std::string::npos);
  // Shows that POOL<5> is absent because of its count and not because its name was refused.
  EXPECT_TRUE(asked(*pool_scratch_count_select("POOL<5>")));
  // The refused name must not reach the server in any select, not even in part.
  for (const auto& q : queries) EXPECT_EQ(q.find('\x01'), std::string::npos);
  EXPECT_NE(tracefile().find("100 builddailyrep refused a storage pool name with a control character"),
            std::string::npos);
}

// The select leaves out the reporting server by name, so without a usable name it is not sent at
// all. No row, an empty name and a name with a control character each count as unusable; an
// apostrophe is fine once doubled.
TEST_F(Sections, OtherServersNeedTheServersOwnName) {
  const std::string other = row_line({"AGENT<1>", "Storage agent", "10.0.0.9", "2026-12-14 03:00:00.000000"});
  struct Case {
    std::vector<std::string> status;
    const char* select;  // nullptr: not asked
  } cases[] = {
      {{}, nullptr},
      {{row_line({""})}, nullptr},
      {{row_line({"SRV\x02"})}, nullptr},
      {{row_line({"SRV'1"})},
       "select server_name,description,hl_address,lastacc_time from servers where lastacc_time<(current_timestamp-1 "
       "hour) and server_name !='SRV''1'"},
  };
  for (const Case& k : cases) {
    answers.clear();
    queries.clear();
    answers[own_server_select()] = k.status;
    if (k.select) answers[k.select] = {other};
    const std::string page = run();
    bool servers = false;
    // Looks at the beginning of the text only, so a select sent with a wrong or empty name is
    // noticed too.
    for (const auto& q : queries) servers |= q.rfind("select server_name,description", 0) == 0;
    EXPECT_EQ(servers, k.select != nullptr);
    if (!k.select) continue;
    // The name is escaped and the time loses its fraction of a second.
    EXPECT_NE(page.find("<tr><td class=tabodd>AGENT&lt;1&gt;</td><td class=tabodd>Storage agent</td><td "
                        "class=tabodd>10.0.0.9</td><td class=tabodd>2026-12-14 03:00:00</td></tr>"),
              std::string::npos)
        << page;
  }
}

// Follows three rows to three places: the full report, definition 1 with section 22, and the group
// Team that holds NODE1. TEST9 is hidden by the node filter, and GHOST has no node row and belongs
// to no group.
TEST_F(Sections, ClientActivityRowsAreSevenLinesRoutedByTheirNodeAndTheTotalStaysInTheFullReport) {
  testing::write_all(dir / "SRV1" / "nodefilter.txt", "TEST*\r\n");
  group("Team", "", {"NODE1"});
  define(1, {22});
  // The entity NODE1 (PROXY) has to find the node row of NODE1, which supplies the domain and the
  // platform.
  answers[activity_nodes_select()] = {row_line({"NODE1", "WinNT", "DOM<1>"}), row_line({"NODE2", "Linux", "DOM2"})};
  // NODE1 has two file space types, and the row below shows NTFS, the last of them.
  answers[activity_filespace_types_select()] = {row_line({"NODE1", "FAT"}), row_line({"NODE1", "NTFS"})};
  answers[client_activity_select()] = {
      row_line({"NODE1 (PROXY)", "BACKUP", "3145728", "75", "10", "1", "0", "0"}),
      row_line({"TEST9", "BACKUP", "1048576000", "5", "100", "50", "0", "0"}),
      row_line({"GHOST", "ARCHIVE", "1048575", "20", "2", "0", "3", "1"}),
  };
  const std::string page = run();
  // 3145728 bytes are 3 MiB and 75 minutes become 01:15. The first line carries four cells and
  // opens the fifth; the six lines after it finish one cell each.
  const std::vector<std::string> row0 = {
      "<tr><td class=tabodd>DOM&lt;1&gt;</td><td class=tabodd>NODE1 (PROXY)</td><td class=tabodd>WinNT</td><td "
      "class=tabodd>NTFS</td><td class=tabodd>",
      "BACKUP</td><td class=tabodd>",
      core::encodebytesstr("3145728", true) + "</td><td class=tabodd>",
      "01:15</td><td class=tabodd>",
      "10</td><td class=tabodd>",
      "1</td><td class=tabodd>",
      "0</td></tr>"};
  EXPECT_EQ(lines_from(c->mainlist, row0[0], 7), row0) << page;
  // A row without a node row keeps its ten cells, the entity as it is.
  EXPECT_NE(page.find("<tr><td class=tabodd></td><td class=tabodd>GHOST</td><td class=tabodd></td><td "
                      "class=tabodd></td><td class=tabodd>\nARCHIVE</td>"),
            std::string::npos)
      << page;
  EXPECT_EQ(page.find("TEST9"), std::string::npos);
  // Every row counted, the data of the rows shown in whole MiB: 3 + 0.
  const std::string total = "<tr><td class=tabwarn>Total</td><td class=tabwarn>3</td><td class=tabwarn></td><td "
                            "class=tabwarn></td><td class=tabwarn></td><td class=tabwarn>" +
                            core::mbfloattostr(3) +
                            "</td><td class=tabwarn></td><td class=tabwarn>12</td><td class=tabwarn>1</td><td "
                            "class=tabwarn></td></tr>";
  // The count of 3 includes the hidden TEST9, but the sums do not: 10 + 2 = 12 and 1 + 0 = 1,
  // without its 100 and 50. GHOST's 1048575 bytes are one short of a MiB and add 0.
  EXPECT_TRUE(has(c->mainlist, total)) << page;
  // A definition that selects the section gets the total, while the group's report checked below
  // must not, since the sums cover nodes outside the group.
  EXPECT_TRUE(has(c->deflists[1], total));
  ASSERT_EQ(c->subreps.size(), 1u);
  EXPECT_EQ(lines_from(c->subreps[0], row0[0], 7), row0);
  EXPECT_FALSE(has(c->subreps[0], "GHOST"));
  EXPECT_FALSE(has(c->subreps[0], ">Total<"));
  // The group still needs the section's title, or its rows would stand without a frame.
  EXPECT_TRUE(has(c->subreps[0], "Summary of client activity for the last 24 hours"));
}

// The two levels lie on either side of the switch at 640, where the answer gains two fields, the
// backup type and the file space, ahead of the byte count. Reading one layout with the other's
// positions would put the wrong fields under the titles.
TEST_F(Sections, NasSummaryHasSevenColumnsBelow640AndNineFrom640) {
  struct Case {
    int level;
    std::vector<std::string> row;
    std::vector<std::string> lines;
    const char* total;
  } cases[] = {
      {639,
       {"NAS1", "NIGHTLY", "2026-12-15 01:00:00.000000", "2026-12-15 02:10:00.000000", "10", "2097152", "YES", "1"},
       {"<tr><td class=tabodd>NAS1</td><td class=tabodd>NIGHTLY</td><td class=tabodd>2026-12-15 01:00:00</td><td "
        "class=tabodd>",
        "2026-12-15 02:10:00</td><td class=tabodd>", "01:10</td><td class=tabodd>",
        core::encodebytesstr("2097152", true) + "</td><td class=tabodd>", "YES</td></tr>"},
       "<tr><td class=tabwarn>Total</td><td class=tabwarn></td><td class=tabwarn></td><td class=tabwarn></td><td "
       "class=tabwarn></td><td class=tabwarn>"},
      {640,
       {"NAS1", "NIGHTLY", "2026-12-15 01:00:00.000000", "2026-12-15 02:10:00.000000", "10", "FULL", "/vol/v<1>",
        "2097152", "YES", "1"},
       {"<tr><td class=tabodd>NAS1</td><td class=tabodd>NIGHTLY</td><td class=tabodd>2026-12-15 01:00:00</td><td "
        "class=tabodd>",
        "2026-12-15 02:10:00</td><td class=tabodd>", "01:10</td><td class=tabodd>", "FULL</td><td class=tabodd>",
        "/vol/v&lt;1&gt;</td><td class=tabodd>", core::encodebytesstr("2097152", true) + "</td><td class=tabodd>",
        "YES</td></tr>"},
       "<tr><td class=tabwarn>Total</td><td class=tabwarn></td><td class=tabwarn></td><td class=tabwarn></td><td "
       "class=tabwarn></td><td class=tabwarn></td><td class=tabwarn></td><td class=tabwarn>"},
  };
  // In both layouts the shown duration of 01:10 is the 70 minutes between the start and end times;
  // the 10 in the fifth field could not give it alone.
  for (const Case& k : cases) {
    // Set before ctx() is called below, because the select is built from the level.
    snap.server.tsmvers = k.level;
    answers.clear();
    std::string row = k.row[0];
    // The row is held as a vector here, so its cells are joined by hand with the separator
    // character that rows of answers use.
    for (size_t i = 1; i < k.row.size(); ++i) row += '\a' + k.row[i];
    answers[nas_summary_select(ctx())] = {row};
    run();
    EXPECT_EQ(lines_from(c->mainlist, k.lines[0], k.lines.size()), k.lines) << k.level;
    // 2097152 bytes are 2 MiB. The expected prefix ends inside the data cell, so this also fixes
    // the column in which the total stands.
    EXPECT_TRUE(has(c->mainlist, std::string(k.total) + core::mbfloattostr(2) + "</td><td class=tabwarn></td></tr>"))
        << k.level << joined(c->mainlist);
  }
}

// The filter VM* matches both machine names, yet both rows are listed and counted: this section
// does not apply it. The group receives its row through the backup node DM1, not through the name
// of the machine.
TEST_F(Sections, VmSummaryListsFilteredNodesRoutesByTheBackupNodeAndMarksSuccess) {
  testing::write_all(dir / "SRV1" / "nodefilter.txt", "VM*\r\n");
  group("Team", "", {"DM1"});
  // 633 is the lowest level at which the summary is asked for; the end of the test repeats the run
  // with 632.
  snap.server.tsmvers = 633;
  answers[*vm_summary_select(ctx())] = {
      row_line({"VMDAILY", "VM<web>", "2026-12-15 01:00:00.000000", "2026-12-15 01:30:00.000000", "30", "1048576",
                "YES", "FULL", "DM1", "0"}),
      row_line({"VMDAILY", "VMDB", "2026-12-15 02:00:00.000000", "2026-12-15 02:05:00.000000", "5", "0", "NO",
                "INCR", "DM2", "0"}),
  };
  const std::string page = run();
  // The line breaks inside the expected text are the borders between the section's separate lines.
  // The success cell has a class of its own, tabok1 for YES and, in the other row, taberror1 for
  // NO.
  EXPECT_NE(page.find("<tr><td class=tabodd>VMDAILY</td><td class=tabodd>VM&lt;web&gt;</td><td class=tabodd>2026-12-15 "
                      "01:00:00</td><td class=tabodd>\n2026-12-15 01:30:00</td><td class=tabodd>\n00:30</td><td "
                      "class=tabodd>\n" +
                          core::encodebytesstr("1048576", true) +
                          "</td><td class=tabok1>\nYES</td><td class=tabodd>\nFULL</td><td class=tabodd>\nDM1</td></tr>\n"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("</td><td class=taberror1>\nNO</td>"), std::string::npos);
  // Two rows, and 1 MiB + 0 bytes of data.
  EXPECT_TRUE(has(c->mainlist, "<tr><td class=tabwarn>Total</td><td class=tabwarn>2</td><td class=tabwarn></td><td "
                               "class=tabwarn></td><td class=tabwarn></td><td class=tabwarn>" +
                                   core::mbfloattostr(1) +
                                   "</td><td class=tabwarn></td><td class=tabwarn></td><td class=tabwarn></td></tr>"));
  ASSERT_EQ(c->subreps.size(), 1u);
  // Only the row of DM1 goes to the group; neither DM2's row nor the total over both may follow
  // it.
  EXPECT_TRUE(has(c->subreps[0], "DM1</td></tr>"));
  EXPECT_FALSE(has(c->subreps[0], "DM2"));
  EXPECT_FALSE(has(c->subreps[0], ">Total<"));
  // Below 633 the server is not asked.
  snap.server.tsmvers = 632;
  // The first run did send the select, so its record has to go before the absence is checked.
  queries.clear();
  EXPECT_EQ(run().find("Summary of VM backups"), std::string::npos);
  for (const auto& q : queries) EXPECT_EQ(q.find("activity_type,entity"), std::string::npos) << q;
}

// The two cases keep a real zero apart from an unknown number. In the first, POOL<2> has no count
// row while other pools do, so it shows 0; in the second no counts came at all and both cells stay
// empty.
TEST_F(Sections, PoolSummaryShowsVolumesInUseOnlyWhenTheCountsCame) {
  struct Case {
    std::vector<std::string> counts;
    const char* pool1;
    const char* pool2;
  } cases[] = {{{row_line({"POOL1", "7"}), row_line({"OTHER", "3"})}, "7", "0"}, {{}, "", ""}};
  for (const Case& k : cases) {
    answers.clear();
    answers[pool_summary_select()] = {row_line({"POOL1", "PRIMARY", "LTO", "2048", "50.0", "100"}),
                                      row_line({"POOL<2>", "COPY", "DISK", "1024", "0.0", "0"})};
    answers[pool_volume_counts_select()] = k.counts;
    run();
    const std::vector<std::string> want1 = {"<tr><td class=tabodd>POOL1</td><td class=tabodd>",
                                            "PRIMARY</td><td class=tabodd>",
                                            "LTO</td><td class=tabodd>",
                                            core::encodeMBbytesstr("2048", true) + "</td><td class=tabodd>",
                                            "50.0</td><td class=tabodd>",
                                            "100</td><td class=tabodd>",
                                            std::string(k.pool1) + "</td></tr>"};
    EXPECT_EQ(lines_from(c->mainlist, want1[0], 7), want1);
    // The beginning is given in escaped form, while the count is looked up with the name as the
    // server sent it.
    const auto rows2 = lines_from(c->mainlist, "<tr><td class=tabeven>POOL&lt;2&gt;</td>", 7);
    ASSERT_EQ(rows2.size(), 7u);
    EXPECT_EQ(rows2[6], std::string(k.pool2) + "</td></tr>");
  }
}

// Of 1,500 rows 100 are ignored, which leaves 1,400 candidates, enough to reach the cap. Ignored
// rows do not use up the cap: the thousandth shown message is number 1071, after 72 skipped ones.
// The cap line still names all 1,500 rows.
TEST_F(Sections, MessagesStopAtAThousandShownSkipIgnoredNumbersAndGoByTheirSeverity) {
  IgnoringConsole console({"ANR9999"});
  // The report reaches the console through this shared entry, so it has to be set before run().
  core::entries().console = &console;
  define(1, {26});
  std::vector<std::string> rows;
  const char* sev = "SWE";
  for (int i = 0; i < 1500; ++i) {
    // Takes 3, 18, 33 and so on up to 1488. These are multiples of 3 and so carry severity S,
    // which means the ignored number wins even over a severe message.
    const bool ign = i % 15 == 3;  // 100 of them
    rows.push_back(row_line({"2026-12-15 05:00:00.000000", std::string(ign ? "ANR9999D" : "ANR1234W") + " message " +
                                                               std::to_string(i),
                             i % 2 ? "NODE<" + std::to_string(i) + ">" : "", std::string(1, sev[i % 3])}));
  }
  answers[messages_select()] = rows;
  run();
  size_t shown = 0;
  // The date is part of the pattern because the cap line has an empty time cell and must not be
  // counted as a message.
  for (const auto& l : c->mainlist) shown += l.find("valign=\"top\">2026-12-15 05:00:00</td>") != std::string::npos;
  EXPECT_EQ(shown, 1000u);
  EXPECT_FALSE(has(c->mainlist, "ANR9999D"));
  const std::string only = "<tr><td class=tabsev1 width=\"130\" valign=\"top\"></td><td class=tabsev>Only showing 1000 "
                           "out of 1500 messages</td></tr>";
  EXPECT_TRUE(has(c->mainlist, only));
  // The first lines: severe without node, warning with its node escaped, error.
  const auto first = lines_from(c->mainlist, "<tr><td class=tabsev1 width=\"130\" valign=\"top\">2026-12-15", 3);
  ASSERT_EQ(first.size(), 3u);
  EXPECT_EQ(first[0], "<tr><td class=tabsev1 width=\"130\" valign=\"top\">2026-12-15 05:00:00</td><td "
                      "class=tabsev>ANR1234W message 0</td></tr>");
  EXPECT_EQ(first[1], "<tr><td class=tabwarn1 width=\"130\" valign=\"top\">2026-12-15 05:00:00</td><td "
                      "class=tabwarn>NODE&lt;1&gt; : ANR1234W message 1</td></tr>");
  EXPECT_EQ(first[2], "<tr><td class=taberror1 width=\"130\" valign=\"top\">2026-12-15 05:00:00</td><td "
                      "class=taberror>ANR1234W message 2</td></tr>");
  // The definition of section 26 only: the frame, the cap line and the severe messages.
  const auto& def = c->deflists[1];
  // The definition selects 26 and not the frame's own number, 99, yet it needs the frame, or its
  // severe lines would stand outside a table.
  EXPECT_TRUE(has(def, "Messages for the last 24 hours :</DIV>"));
  EXPECT_TRUE(has(def, only));
  EXPECT_TRUE(has(def, "class=tabsev>ANR1234W message 0<"));
  EXPECT_FALSE(has(def, "<tr><td class=tabwarn1 width"));
  EXPECT_FALSE(has(def, "<tr><td class=taberror1 width"));
  // The closing line is the last but one: the frame has to be closed in the definition's list too,
  // before the end of the page.
  EXPECT_EQ(def[def.size() - 2], "</table></DIV>");
}

// Both rows report a failure, but the first has an ignored number and names a node, the second has
// neither. With an empty node the text starts directly with the message, without a separator in
// front.
TEST_F(Sections, VmBackupMessagesSkipIgnoredNumbers) {
  IgnoringConsole console({"ANS4174"});
  core::entries().console = &console;
  answers[vm_messages_select()] = {
      row_line({"2026-12-15 04:00:00.000000", "ANS4174E Full VM backup of VMware Virtual Machine 'a' failed", "DM1"}),
      row_line({"2026-12-15 04:01:00.000000", "ANS4148E Full VM backup of <vm> failed", ""}),
  };
  const std::string page = run();
  EXPECT_NE(page.find("VM backup messages for the last 24 hours :</DIV>"), std::string::npos);
  EXPECT_EQ(page.find("ANS4174E"), std::string::npos);
  EXPECT_NE(page.find("<tr><td class=taberror1 width=\"130\" valign=\"top\">2026-12-15 04:01:00</td><td "
                      "class=taberror>ANS4148E Full VM backup of &lt;vm&gt; failed</td></tr>\n"),
            std::string::npos)
      << page;
}

// Settings outside their range are shown at the nearest limit: -4 errors become 0 and 140 %
// becomes 100. The rows carry characters that HTML would take as markup, to prove the escaping.
TEST_F(Sections, PlainSectionsEscapeTheirCellsAndShowTheClampedThreshold) {
  snap.settings.vol_read_errors() = -4;
  snap.settings.disk_pool_percent() = 140;
  snap.settings.file_devclass_percent() = 50;
  // The settings above are changed first, since ctx() hands them to the select that serves as the
  // key here.
  answers[read_errors_select(ctx())] = {row_line({"VOL<1>", "POOL&", "12"})};
  answers[disk_pools_select(ctx())] = {row_line({"DISKPOOL", "100.0"})};
  answers[failed_processes_select()] = {
      row_line({"17", "2026-12-15 01:00:00.000000", "2026-12-15 01:02:00.000000", "MIGRATION", "POOL<A>"})};
  // Two directories of FILECL1 (80 of 100 GB used), one of FILECL2 (10 of 100 GB used).
  answers["q dirspace"] = {row_line({"FILECL1", "/a", "50 G", "10 G"}), row_line({"FILECL1", "/b", "50 G", "10 G"}),
                           row_line({"FILECL2", "/c", "100 G", "90 G"})};
  const std::string page = run();
  EXPECT_NE(page.find("The following volumes have more than 0 read errors</DIV>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td class=tabodd>VOL&lt;1&gt;</td><td class=tabodd>POOL&amp;</td><td "
                      "class=tabodd>12</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("The following DISK storagepools are more than 100 % utilized</DIV>"), std::string::npos);
  EXPECT_NE(page.find("<tr><td class=tabodd>17</td><td class=tabodd>2026-12-15 01:00:00</td><td class=tabodd>2026-12-15 "
                      "01:02:00</td><td class=tabodd>MIGRATION</td><td class=tabodd>POOL&lt;A&gt;</td></tr>"),
            std::string::npos);
  EXPECT_NE(page.find("The following FILE device classes use more than 50 % space</DIV>"), std::string::npos);
  // The directories of a class are added up: 50 + 50 = 100 in total and 10 + 10 = 20 free, so 80 %
  // is used and the limit of 50 is passed.
  EXPECT_NE(page.find("<tr><td class=tabodd>FILECL1</td><td class=tabodd>100</td><td class=tabodd>20</td><td "
                      "class=tabodd>80</td></tr>"),
            std::string::npos)
      << page;
  // 90 of 100 GB are free, so only 10 % is used, below the limit.
  EXPECT_EQ(page.find(">FILECL2<"), std::string::npos);
}

}  // namespace
}  // namespace qorv::reporting
