// A saved report in headless chromium, driven through chromium-driver: the history bars are
// drawn, Show/hide and Hide all work, a node comment "<script>" shows as text. Skipped when the
// browser, its driver or selenium is missing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "reporting/report_builder.h"
#include "reporting/report_save.h"
#include "reporting/report_sections.h"
#include "reporting/reporting_test_fixture.h"
#include "testsupport/child_process.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;

class ReportPageEndToEnd : public ReportTest {};

TEST_F(ReportPageEndToEnd, TheSavedPageWorksInABrowser) {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
  if (std::system("/usr/bin/python3 -c 'import selenium' 2>/dev/null") != 0) GTEST_SKIP() << "python3-selenium is not installed";

  // A history grid with a row for each event (today the 15th: yesterday is the last column).
  std::string grid = "\a";
  for (int col = 1; col <= 30; ++col) grid += std::to_string(col <= 16 ? col + 14 : col - 16) + "\a";
  grid += "\x06\r\n";
  const char* letters = "CCFCMCCSCCFCCMC";
  for (const char* row : {"DAILY R&D-LAB02", "DAILY NODE1", "NIGHT NODE2"}) {
    grid += std::string(row) + "\a";
    for (int col = 1; col <= 30; ++col) grid += std::string(1, letters[(col + row[1]) % 15]) + "\a";
    grid += "\x06\r\n";
  }
  testing::write_all(dir / "SRV1" / "evgrid1.dat", grid);
  snap.settings.report_node_notes() = 1;
  snap.settings.report_all_schedules() = 1;
  testing::write_all(dir / "SRV1" / "nc_NODE1.txt", "Call <script>alert(1)</script> first\r\n$2026-12-01 10:00:00  ADMIN\r\n");
  answers[kClientEventsCommand] = {event("DAILY", "R&D-LAB02", "Failed"), event("DAILY", "NODE1", "Completed"),
                                   event("NIGHT", "NODE2", "Missed", ""), event("NIGHT", "NODE3", "Started")};
  ASSERT_TRUE(builddailyrep(*c, 0));
  const fs::path page = dir / "SRV1" / report_file_name(kTestNow);
  ASSERT_TRUE(fs::exists(page));

  const fs::path png = testing::build_dir() / "reporting" / "daily_report_page.png";
  const fs::path out = dir / "check.txt";
  const int rc = testing::run_to_end({"/usr/bin/python3", (testing::source_dir() / "reporting" / "report_page_check.py").string(),
                                      page.string(), png.string()},
                                     out, {});
  const std::string seen = testing::read_all(out);
  ASSERT_EQ(rc, 0) << seen;
  // The client schedules and the storage pool summary, the two sections written in any case.
  for (const char* line : {"sections 2\n", "showhide first click hidden\n", "showhide second click shown\n",
                           "hide all 0 shown\n", "show all 2 shown\n", "no alert\n", "comment as text True\n",
                           "bar colours #0000FF #00FF00 #FF0000 #FFFF00\n"})
    EXPECT_NE(seen.find(line), std::string::npos) << line << "\n" << seen;
  EXPECT_TRUE(fs::exists(png));
}

}  // namespace
}  // namespace qorv::reporting
