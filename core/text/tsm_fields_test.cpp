// Tests of the pieces cut from TSM texts (fields, marks, brackets, decimals, time stamps)
// and of the HTML cell openers.
#include "core/text/tsm_fields.h"

#include <gtest/gtest.h>

#include "core/text/html_cells.h"

namespace qorv::core {
namespace {

TEST(TsmFieldsTest, GetfieldCountsFieldsEndedByTheCellSeparator) {
  const std::string line = "a\x07\x07" "c\x07\x06";
  EXPECT_EQ(getfield(line, 1), "a");
  EXPECT_EQ(getfield(line, 2), "");
  EXPECT_EQ(getfield(line, 3), "c");
  EXPECT_EQ(getfield(line, 4), "");  // "#6" is no field
  EXPECT_EQ(getfield(line, 0), "");
  EXPECT_EQ(getfield("no separator", 1), "");
}

TEST(TsmFieldsTest, GetpartBetweenMarks) {
  struct Case {
    const char* text;
    const char* start;
    const char* end;
    const char* want;
  } cases[] = {
      {"abc[def]", "[", "]", "def"}, {"abc[def]", "<", "]", ""},   {"abc[def]", "", "[", "abc"},
      {"abc[def", "[", "]", "def"},  {"abc[def]", "[", "", "def]"}, {"x]y[z", "[", "]", ""},
      {"a[]b", "[", "]", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(getpart(c.text, c.start, c.end), c.want) << c.text;
}

TEST(TsmFieldsTest, CutsOfTextEnds) {
  EXPECT_EQ(cutbracket("  NODE1 (proxy) "), "NODE1");
  EXPECT_EQ(cutbracket(" NODE1 "), "NODE1");
  EXPECT_EQ(cutdecimals("1,234.56"), "1,234");
  EXPECT_EQ(cutdecimals("12,50"), "12");
  EXPECT_EQ(cutdecimals("1234"), "1234");
  EXPECT_EQ(cutdecimals(".5"), ".5");
  EXPECT_EQ(adjusttime("2024-03-05 13:02:03.000000"), "2024-03-05 13:02:03");
  EXPECT_EQ(adjusttime("2024-03-05 13:02:03,000000"), "2024-03-05 13:02:03");
  EXPECT_EQ(adjusttime("13:02:03.5"), "13:02:03.5");
}

TEST(HtmlCellsTest, RowClassesAlternate) {
  EXPECT_EQ(tdclass("warn", -1), "<td class=tabwarn>");
  EXPECT_EQ(tdclass("", 1), "<td class=tabeven>");
  EXPECT_EQ(tdclass("warn", 2), "<td class=tabodd>");
  EXPECT_EQ(tdclass("", 0), "<td class=tabodd>");
  EXPECT_EQ(nexttd("", 3), "</td><td class=tabeven>");
}

}  // namespace
}  // namespace qorv::core
