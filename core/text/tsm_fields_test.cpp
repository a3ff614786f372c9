// Tests of the pieces cut from TSM texts (fields, marks, brackets, decimals, time stamps)
// and of the HTML cell openers.
#include "core/text/tsm_fields.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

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

// The marks are searched for many places at a time: every length of text and mark, the mark at
// every place, at the very end, cut off by the end, and there twice or nearly.
TEST(TsmFieldsTest, GetpartFindsTheFirstMarkWhereverItLies) {
  auto expected = [](std::string_view text, std::string_view start, std::string_view end) {
    size_t begin = 0;
    if (!start.empty()) {
      const size_t s = text.find(start);
      if (s == std::string_view::npos) return std::string();
      begin = s + start.size();
    }
    const size_t e = end.empty() ? std::string_view::npos : text.find(end);
    const size_t stop = e == std::string_view::npos ? text.size() : e;
    return begin >= stop ? std::string() : std::string(text.substr(begin, stop - begin));
  };
  const std::vector<std::string> marks = {"(", " (", "ab", "aab", " for ", "for node ", std::string(17, 'a') + "b",
                                          std::string(40, 'x') + " completed"};
  uint32_t seed = 7;
  for (size_t len = 0; len <= 70; ++len) {
    for (const std::string& mark : marks) {
      for (size_t at = 0; at <= len + 1; ++at) {
        // Texts of a's and blanks, which meet the mark's first and last characters often.
        std::string text;
        for (size_t k = 0; k < len; ++k) text += (seed = seed * 1103515245u + 12345u) >> 28 < 9 ? 'a' : ' ';
        if (at + mark.size() <= len) text.replace(at, mark.size(), mark);
        else if (at < len) text.replace(at, len - at, mark.substr(0, len - at));  // cut by the end
        for (const std::string_view other : {std::string_view("["), std::string_view(mark)}) {
          ASSERT_EQ(getpart(text, mark, other), expected(text, mark, other)) << len << " " << at << " " << mark;
          ASSERT_EQ(getpart(text, other, mark), expected(text, other, mark)) << len << " " << at << " " << mark;
        }
      }
    }
  }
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
