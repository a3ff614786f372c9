// Saving a report and keeping the server's list of saved reports.
#include "reporting/report_save.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/records/record_lists.h"
#include "testsupport/temp_dir.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;
constexpr platform::TDateTime kNow = 46371.0 + (6 * 60 + 5) / 1440.0;  // 2026-12-15 06:05

TEST(ReportSave, FileNames) {
  EXPECT_EQ(report_file_name(kNow), "daily_report_202612150605.htm");
  for (const char* ok : {"daily_report_202612150605.htm", "daily_report_000000000000.htm", "daily_report_202612150605_2.htm",
                         "daily_report_202612150605_99.htm"})
    EXPECT_TRUE(is_report_file_name(ok)) << ok;
  for (const char* bad : {"daily_report_20261215060.htm", "daily_report_2026121506051.htm", "../daily_report_202612150605.htm",
                          "daily_report_20261215060a.htm", "daily_report_202612150605.html", "settings.dat", "",
                          "daily_report_202612150605_.htm", "daily_report_202612150605_02.htm", "daily_report_202612150605_100.htm",
                          "daily_report_202612150605_a.htm", "daily_report_202612150605-2.htm"})
    EXPECT_FALSE(is_report_file_name(bad)) << bad;
}

TEST(ReportSave, TheListKeepsThirtySixAndDeletesOnlyDroppedReportsOfItsFolder) {
  testing::TempDir dir;
  fs::create_directories(dir / "SRV1");
  testing::write_all(dir / "settings.dat", "keep");
  testing::write_all(dir / "SRV1" / "notes.txt", "keep");
  std::string list;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "daily_report_2026110" + std::to_string(i / 10) + "060" + std::to_string(i % 10) + ".htm";
    // Line 37 names the same file as line 2 (two runs in one minute); lines 38 and 39 name other files.
    std::string listed = i == 37 ? "daily_report_202611000601.htm" : i == 38 ? "../settings.dat" : i == 39 ? "notes.txt" : name;
    testing::write_all(dir / "SRV1" / name, "r");
    list += "2026-11-01 06:00:00\xa4" + listed + "\r\n";
  }
  testing::write_all(dir / "SRV1" / kReportListFile, list);
  std::string err;
  ASSERT_EQ(save_report(dir.str() + "SRV1/", {"<html>\nhead", "line"}, kNow, &err), "daily_report_202612150605.htm") << err;
  EXPECT_EQ(testing::read_all(dir / "SRV1" / "daily_report_202612150605.htm"), "<html>\nhead\r\nline\r\n");
  const auto lines = core::split_text_lines(testing::read_all(dir / "SRV1" / kReportListFile));
  ASSERT_EQ(lines.size(), 36u);
  EXPECT_EQ(lines[0], "2026-12-15 06:05:00\xa4" "daily_report_202612150605.htm");
  EXPECT_EQ(lines[1], "2026-11-01 06:00:00\xa4" "daily_report_202611000600.htm");
  EXPECT_FALSE(fs::exists(dir / "SRV1" / "daily_report_202611030605.htm"));
  EXPECT_FALSE(fs::exists(dir / "SRV1" / "daily_report_202611030606.htm"));
  EXPECT_TRUE(fs::exists(dir / "SRV1" / "daily_report_202611000601.htm"));  // a kept line names it
  EXPECT_TRUE(fs::exists(dir / "settings.dat"));
  EXPECT_TRUE(fs::exists(dir / "SRV1" / "notes.txt"));
}

// Each listed name names its own report: a later run of the same minute, or one whose minute a
// list line already names, saves under a free name; the trim deletes those names like the others.
TEST(ReportSave, RunsInOneMinuteEachKeepTheirOwnFileAndLine) {
  testing::TempDir dir;
  std::string err;
  EXPECT_EQ(save_report(dir.str(), {"first"}, kNow, &err), "daily_report_202612150605.htm") << err;
  EXPECT_EQ(save_report(dir.str(), {"second"}, kNow, &err), "daily_report_202612150605_2.htm") << err;
  EXPECT_EQ(save_report(dir.str(), {"third"}, kNow, &err), "daily_report_202612150605_3.htm") << err;
  const auto lines = core::split_text_lines(testing::read_all(dir / kReportListFile));
  ASSERT_EQ(lines.size(), 3u);
  const std::vector<std::pair<std::string, std::string>> want = {
      {"daily_report_202612150605_3.htm", "third\r\n"},
      {"daily_report_202612150605_2.htm", "second\r\n"},
      {"daily_report_202612150605.htm", "first\r\n"}};
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(lines[i], "2026-12-15 06:05:00\xa4" + want[i].first);
    EXPECT_EQ(testing::read_all(dir / want[i].first), want[i].second);
  }
  // A stale line that names this minute's file keeps its name taken, even without the file.
  testing::TempDir other;
  std::string list;
  for (int i = 0; i < 36; ++i)
    list += std::string("2026-12-14 06:05:00\xa4") + (i == 35 ? "daily_report_202612140605_2.htm" : "daily_report_202612150605.htm") + "\r\n";
  testing::write_all(other / "daily_report_202612140605_2.htm", "old");
  testing::write_all(other / kReportListFile, list);
  EXPECT_EQ(save_report(other.str(), {"new"}, kNow, &err), "daily_report_202612150605_2.htm") << err;
  EXPECT_FALSE(fs::exists(other / "daily_report_202612140605_2.htm"));  // dropped with its line
  EXPECT_EQ(core::split_text_lines(testing::read_all(other / kReportListFile)).size(), 36u);
}

}  // namespace
}  // namespace qorv::reporting
