// Tests of the row text format: lines to work tables and back, lines cut short, and the
// word splitter.
#include "core/text/row_text.h"

#include <gtest/gtest.h>

#include "core/text/text_test_fixture.h"

namespace qorv::core {
namespace {

class RowTextTest : public TextTest {};

// "|" stands for #7 and "$" for #6 in the texts below.
std::string rt(std::string s) {
  for (char& c : s) {
    if (c == '|') c = delimit;
    if (c == '$') c = rowdelimit;
  }
  return s;
}

TEST_F(RowTextTest, ColumnCountComesFromTheLastLine) {
  WorkTable g;
  EXPECT_EQ(strlisttogrid({rt("a|b|$"), rt("c|$")}, g), 2);
  EXPECT_EQ(g.row_count(), 2);
  EXPECT_EQ(g.col_count(), 1);
  EXPECT_EQ(g.cell(0, 0), "a");
  EXPECT_EQ(g.cell(1, 0), "b");
  EXPECT_EQ(g.cell(0, 1), "c");
}

TEST_F(RowTextTest, EmptyListGivesNoRowsAndOneColumn) {
  WorkTable g;
  EXPECT_EQ(strlisttogrid({}, g), 0);
  EXPECT_EQ(g.row_count(), 0);
  EXPECT_EQ(g.col_count(), 1);
}

TEST_F(RowTextTest, RowEndsOnlyWhereRowSeparatorFollowsCellSeparator) {
  WorkTable g;
  ASSERT_EQ(strlisttogrid({rt("x$y|||$")}, g), 1);
  EXPECT_EQ(g.col_count(), 3);
  EXPECT_EQ(g.cell(0, 0), rt("x$y"));
  EXPECT_EQ(g.cell(1, 0), "");
  EXPECT_EQ(g.cell(2, 0), "");
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(RowTextTest, LinesCutShortKeepTheirCellsAndAreLogged) {
  WorkTable g;
  ASSERT_EQ(strlisttogrid({rt("a|b|$"), "", "no cells", rt("c|d"), rt("e|f|")}, g), 3);
  EXPECT_EQ(g.cell(0, 1), "c");
  EXPECT_EQ(g.cell(1, 1), "d");
  EXPECT_EQ(g.cell(0, 2), "e");
  EXPECT_EQ(g.cell(1, 2), "f");
  EXPECT_EQ(g.col_count(), 2);
  const auto lines = error_lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "strlisttogrid: 3 line(s) without row end, first line 3");
}

TEST_F(RowTextTest, ParseEmptiesEarlierCellsButKeepsTheTag) {
  WorkTable g;
  g.set_tag(11);
  strlisttogrid({rt("1|2|3|$"), rt("4|5|6|$")}, g);
  strlisttogrid({rt("a|$"), rt("b|c|d|$")}, g);
  EXPECT_EQ(g.cell(1, 0), "");  // not the "2" of the first parse
  EXPECT_EQ(g.cell(2, 1), "d");
  EXPECT_EQ(g.tag(), 11);
}

TEST_F(RowTextTest, GridToListAndBackIsTheSameTable) {
  WorkTable g;
  g.set_col_count(3);
  g.set_row_count(2);
  g.set_cell(0, 0, "n1");
  g.set_cell(2, 0, "x");
  g.set_cell(1, 1, rt("with $ inside"));
  g.set_cell(5, 5, "beyond the counts");
  std::vector<std::string> list{"stale"};
  gridtostrlist(g, list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], rt("n1||x|$"));
  EXPECT_EQ(list[1], rt("|with $ inside||$"));

  WorkTable back;
  EXPECT_EQ(strlisttogrid(list, back), 2);
  EXPECT_EQ(back.col_count(), 3);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(back.cell(c, r), g.cell(c, r)) << c << "," << r;
}

// The views of a parse (of a list copied or handed over) read what the strings made from them
// read, beyond the counts too; a change of one cell afterwards keeps the others.
TEST_F(RowTextTest, ViewsReadWhatTheStringsRead) {
  const std::vector<std::vector<std::string>> cases = {
      {rt("a|b|$"), rt("c|$")},
      {rt("x$y|||$")},
      {rt("a|b|$"), "", "no cells", rt("c|d"), rt("e|f|")},
      {rt("|$"), rt("only|$")},
      {rt("long " + std::string(5000, 'z') + "|tail|$")},
      {},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    WorkTable copied, handed;
    const int n = strlisttogrid(cases[k], copied);
    EXPECT_EQ(strlisttogrid(std::vector<std::string>(cases[k]), handed), n) << k;
    EXPECT_EQ(handed.col_count(), copied.col_count()) << k;
    std::vector<std::string> seen;
    for (int r = 0; r <= n; ++r)
      for (int c = 0; c < 4; ++c) {
        seen.emplace_back(copied.cell_view(c, r));
        EXPECT_EQ(handed.cell_view(c, r), seen.back()) << k << ": " << c << "," << r;
      }
    size_t i = 0;
    for (int r = 0; r <= n; ++r)
      for (int c = 0; c < 4; ++c, ++i) {
        EXPECT_EQ(copied.cell(c, r), seen[i]) << k << ": " << c << "," << r;
        EXPECT_EQ(handed.cell_view(c, r), seen[i]) << k << ": " << c << "," << r;
      }
    if (n == 0) continue;
    const std::string_view earlier = handed.cell_view(1, 0);
    EXPECT_EQ(handed.cell(1, 0), seen[1]) << k;  // makes the strings
    EXPECT_EQ(earlier, seen[1]) << k;
    handed.set_cell(0, 0, "changed");
    EXPECT_EQ(handed.cell_view(0, 0), "changed");
    EXPECT_EQ(handed.cell(1, 0), seen[1]) << k;
  }
  const auto errors = error_lines();  // the one case with lines cut short, parsed twice
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0], errors[1]);
}

// The parse as the rule reads, one separator search at a time: each #7 ends a cell, the first
// #7 followed by #6 ends the row, text after a cut line's last #7 is a last cell, and a line
// without any #7 gives no row.
std::vector<std::vector<std::string>> rows_by_the_rule(const std::vector<std::string>& lines) {
  std::vector<std::vector<std::string>> rows;
  for (const std::string& l : lines) {
    std::vector<std::string> cells;
    size_t start = 0;
    bool complete = false;
    for (size_t hit; !complete && (hit = l.find(delimit, start)) != std::string::npos;) {
      cells.push_back(l.substr(start, hit - start));
      start = hit + 1;
      complete = start < l.size() && l[start] == rowdelimit;
    }
    if (cells.empty()) continue;
    if (!complete && start < l.size()) cells.push_back(l.substr(start));
    rows.push_back(cells);
  }
  return rows;
}

// Separators at every place of the eight-byte words the parse reads, #6 inside cells and after
// the row end, lines cut short: the same cells as the rule gives, whether copied or handed over.
TEST_F(RowTextTest, SeparatorsAtEveryPlaceOfAWord) {
  std::vector<std::string> lines;
  for (size_t a = 0; a < 18; ++a)
    for (size_t b = 0; b < 10; ++b) {
      const std::string x(a, 'x'), y(b, 'y');
      lines.push_back(rt(x + "|" + y + "|$"));
      lines.push_back(rt(x + "|" + y + "|$after|$"));
      lines.push_back(rt(x + "$" + y + "||$"));
      lines.push_back(rt(x + "|" + y));
      lines.push_back(rt(x + "|$" + y));
      lines.push_back(rt(x + y + "|"));
      lines.push_back(x + y);
    }
  const auto want = rows_by_the_rule(lines);
  WorkTable copied, handed;
  ASSERT_EQ(strlisttogrid(lines, copied), static_cast<int>(want.size()));
  ASSERT_EQ(strlisttogrid(std::vector<std::string>(lines), handed), static_cast<int>(want.size()));
  EXPECT_EQ(copied.col_count(), static_cast<int>(want.back().size()));
  for (const WorkTable* g : {&copied, &handed})
    for (size_t r = 0; r < want.size(); ++r) {
      const int row = static_cast<int>(r);
      for (size_t c = 0; c < want[r].size(); ++c) ASSERT_EQ(g->cell_view(static_cast<int>(c), row), want[r][c]) << r;
      EXPECT_EQ(g->cell_view(static_cast<int>(want[r].size()), row), "") << r;
    }
}

TEST_F(RowTextTest, RowLineWritesOneRow) {
  EXPECT_EQ(row_line({"a", "", "c"}), rt("a||c|$"));
  EXPECT_EQ(row_line({}), rt("$"));
}

TEST_F(RowTextTest, SplitwordsAtRunsOfBlanks) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitwords("UPD  STG  POOL1", 50), (V{"UPD", "STG", "POOL1"}));
  EXPECT_EQ(splitwords("UPD  STG  POOL1", 2), (V{"UPD", "STG  POOL1"}));
  EXPECT_EQ(splitwords("  lead", 5), (V{"", "lead"}));
  EXPECT_EQ(splitwords("one", 1), (V{"one"}));
  EXPECT_EQ(splitwords("", 3), (V{""}));
  EXPECT_TRUE(splitwords("a b", 0).empty());
  // After a word only the next 255 characters stay.
  const std::string longtext = "w " + std::string(300, 'x');
  const V w = splitwords(longtext, 5);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[1], std::string(254, 'x'));
}

}  // namespace
}  // namespace qorv::core
