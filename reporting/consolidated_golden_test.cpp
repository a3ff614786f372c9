// One whole consolidated report of the real items against three simulated servers of levels
// 5.5, 6.3 and 8.1 with a finding in most items, on the test clock, compared with the file in
// testdata/ (QORV_UPDATE_GOLDEN=1 writes it anew), and the same page in headless chromium: its
// buttons work and a node note "<script>" shows as text. The stand-in answers in this process;
// its output is walked by the collector's own output reader.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "core/channel/output_walk.h"
#include "core/records/record_lists.h"
#include "reporting/consolidated_test_fixture.h"
#include "standin/command_output.h"
#include "standin/generator.h"
#include "standin/server_commands.h"
#include "standin/sim_server.h"
#include "standin/storage_findings.h"
#include "testsupport/child_process.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;

// Replaces the network side of the report with simulated servers, so that queries are executed in
// this process while the collecting and building code is the real one.
class ConsolidatedGolden : public ConsolidatedTest {
 protected:
  // Executes one query on a simulated server at the fixed time and fills g from the rendered text.
  // A command with a nonzero code leaves the grid empty and returns 0; otherwise the result is
  // that of strlisttogrid.
  int ask_sim(standin::SimServer& s, const std::string& q, core::WorkTable& g) {
    standin::CommandContext ctx;
    ctx.server = &s;
    ctx.now = sim_now;
    ctx.admin = "ADMIN";
    const standin::CommandOutput out = standin::execute_command(ctx, q);
    g.clear();
    if (out.rc != 0) return 0;
    const std::string text = standin::render_output(out, '\t');
    std::vector<std::string> rows;
    core::walk_output(core::split_client_lines(text), 0, true, core::kBatchWalk, rows);
    return core::strlisttogrid(rows, g);
  }
  // Fixed at 06:05 on 15 December 2026. The generated data is relative to this moment, so a moving
  // clock would change the page and break the comparison with the stored file.
  const standin::SimSeconds sim_now = standin::civil_to_seconds(2026, 12, 15, 6, 5, 0);
};

TEST_F(ConsolidatedGolden, TheReportIsTheStoredOneAndWorksInABrowser) {
  struct Level {
    int slot;
    const char* name;
    const char* level;
    int tsmvers;
  } levels[] = {{0, "NEWSRV", "8.1.10", 820}, {1, "OLDSRV", "5.5.0", 550}, {2, "MIDSRV", "6.3.4", 634}};
  // The servers are keyed by slot and owned here. The query callback below refers to this map, so
  // it has to live until the run is over.
  std::map<int, std::unique_ptr<standin::SimServer>> sims;
  for (const Level& l : levels) {
    standin::GenOptions o;
    o.name = l.name;
    o.nodes = 12;
    o.level = l.level;
    o.report_findings = true;
    sims[l.slot] = standin::create_server((dir / (std::string(l.name) + ".db")).string(), o, sim_now);
    standin::add_storage_findings(*sims[l.slot], sim_now);
    server(l.slot, l.name, l.tsmvers);
  }
  snap.settings.report_node_notes() = 1;
  // The run copies its settings from this store when it starts, so a change made to snap alone
  // would not reach it.
  core::setrec().set(snap.settings);
  testing::write_all(dir / "MIDSRV" / "nc_LAPTOP-07.txt", "Sales laptop, call <script>alert(1)</script> first\r\n$2026-12-01 10:00:00  ADMIN\r\n");
  // NEWSRV's schedule history (today the 15th: yesterday is the last column).
  std::string grid = "\a";
  // The header gives the day of the month for the 30 columns: 1 to 16 become 15 to 30 and 17 to 30
  // become 1 to 14, ending on the day before the test date.
  for (int col = 1; col <= 30; ++col) grid += std::to_string(col <= 16 ? col + 14 : col - 16) + "\a";
  grid += "\x06\r\n";
  for (const char* row : {"DB_FULL_0200 SQL0001", "NAS_DAILY NAS0001"}) {
    grid += std::string(row) + "\a";
    // The first letter of the row name shifts the start in the 15-letter pattern, so the rows
    // differ: column 1 takes index 9 for D (69 % 15) and index 4 for N (79 % 15).
    for (int col = 1; col <= 30; ++col) grid += std::string(1, "CCFCMCCSCCFCCMC"[(col + row[0]) % 15]) + "\a";
    grid += "\x06\r\n";
  }
  testing::write_all(dir / "NEWSRV" / "evgrid1.dat", grid);
  std::vector<int> all_sections;
  // Flags 0 to 35 are all set, which covers the highest flag in kItemPositions.
  for (int n = 0; n < 36; ++n) all_sections.push_back(n);
  consolidated(1, all_sections, {0, 1, 2}, "", "All three");
  // Set before run(), because collecting calls it. The at() throws for a slot without a simulated
  // server instead of creating an empty entry.
  report->unit.query = [&](int slot, const std::string& q, core::WorkTable& g) { return ask_sim(*sims.at(slot), q, g); };
  report->run();
  const auto list = core::split_text_lines(file(kConsolidatedListFile));
  ASSERT_EQ(list.size(), 1u);
  // The file name is what follows the \xa4 sign in the list line.
  const std::string name = list[0].substr(list[0].find('\xa4') + 1);
  const std::string got = file(name);
  ASSERT_FALSE(got.empty());

  const fs::path golden = testing::source_dir() / "reporting" / "testdata" / "consolidated_report.htm";
  const char* update = std::getenv("QORV_UPDATE_GOLDEN");
  // Writing the stored page anew does not end the test; the browser part below still runs on the
  // new report.
  if (update && std::string(update) == "1") {
    testing::write_all(golden, got);
  } else {
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing: run with QORV_UPDATE_GOLDEN=1";
    EXPECT_EQ(got, testing::read_all(golden)) << "differs from " << golden;
  }

  // The comparison with the stored page is already done here, so a machine without the browser
  // skips just the remaining part.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
  if (std::system("/usr/bin/python3 -c 'import selenium' 2>/dev/null") != 0) GTEST_SKIP() << "python3-selenium is not installed";
  const fs::path png = testing::build_dir() / "reporting" / "consolidated_report_page.png";
  const fs::path out = dir / "check.txt";
  const int rc = testing::run_to_end({"/usr/bin/python3", (testing::source_dir() / "reporting" / "report_page_check.py").string(),
                                      (dir / name).string(), png.string(), "id01"},
                                     out, {});
  // The script's output is read before its exit code is checked, so that a failure prints what the
  // script saw.
  const std::string seen = testing::read_all(out);
  ASSERT_EQ(rc, 0) << seen;
  for (const char* line : {"showhide first click hidden\n", "showhide second click shown\n", "hide all 0 shown\n",
                           "no alert\n", "comment as text True\n"})
    EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
  int sections = 0, shown = 0;
  ASSERT_EQ(std::sscanf(seen.c_str() + seen.find("sections "), "sections %d", &sections), 1) << seen;
  EXPECT_GE(sections, 20) << seen;
  ASSERT_NE(seen.find("show all "), std::string::npos);
  std::sscanf(seen.c_str() + seen.find("show all "), "show all %d", &shown);
  // After the Show all button the number of visible sections must equal the number on the page.
  EXPECT_EQ(shown, sections);
  EXPECT_TRUE(fs::exists(png));
}

}  // namespace
}  // namespace qorv::reporting
