/*
 * Checks how sheet names are repaired and numbered, then takes one workbook from open to a saved
 * file and another to a close that fails.
 */
#include "platform/print/xlsx_book.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "testsupport/temp_dir.h"

namespace qorv::platform {
namespace {

TEST(SheetName, MadeValidAndUniqueForExcel) {
  // In the last row the 31 characters left after the cut are already taken, so 27 of them plus "
  // (2)" make the new name.
  struct Case {
    const char* wanted;
    std::vector<std::string> taken;
    int no;
    const char* name;
  } cases[] = {
      {"srv1 : Node [a]", {}, 1, "srv1 _ Node _a_"},
      {"a*b?c/d\\e", {}, 1, "a_b_c_d_e"},
      {"'quoted'", {}, 1, "quoted"},
      {"", {}, 4, "Sheet4"},
      {"''", {}, 2, "Sheet2"},
      {"0123456789012345678901234567890123456789", {}, 1, "0123456789012345678901234567890"},
      {"Drives", {"DRIVES"}, 2, "Drives (2)"},
      {"Drives", {"drives", "Drives (2)"}, 3, "Drives (3)"},
      {"0123456789012345678901234567890123", {"0123456789012345678901234567890"}, 2, "012345678901234567890123456 (2)"},
  };
  for (const Case& c : cases) {
    std::string n = valid_sheet_name(c.wanted, c.taken, c.no);
    EXPECT_EQ(n, c.name) << c.wanted;
    EXPECT_LE(n.size(), 31u);
  }
}

TEST(XlsxBook, CellsNeedASheetAndAFailedCloseIsReported) {
  testing::TempDir dir;
  XlsxBook book;
  std::string err;
  ASSERT_TRUE(book.open((dir / "b.xlsx").string(), &err));
  // No sheet is current yet, so there is nowhere to put the cell.
  EXPECT_FALSE(book.write(0, 0, "x", CellAlign::left, CellType::text));
  EXPECT_EQ(book.add_sheet("One", &err), "One");
  EXPECT_EQ(book.add_sheet("one", &err), "one (2)");
  EXPECT_TRUE(book.write(0, 0, "12", CellAlign::left, CellType::integer));
  // Does not parse as an integer, so it is stored as text and still succeeds.
  EXPECT_TRUE(book.write(0, 1, "not a number", CellAlign::left, CellType::integer));
  EXPECT_FALSE(book.write(-1, 0, "x", CellAlign::left, CellType::text));
  EXPECT_TRUE(book.close(&err)) << err;
  EXPECT_GT(std::filesystem::file_size(dir / "b.xlsx"), 0u);

  XlsxBook nowhere;
  // Opening succeeds because the disk is not touched until close, where the missing folder shows.
  ASSERT_TRUE(nowhere.open((dir / "missing" / "c.xlsx").string(), &err));
  nowhere.add_sheet("s", &err);
  EXPECT_FALSE(nowhere.close(&err));
  EXPECT_FALSE(err.empty());
}

}  // namespace
}  // namespace qorv::platform
