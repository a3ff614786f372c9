// Tests of the work table: cells that live apart from the counts, objects, the clears of a
// row, a column and the whole table, and a row's cells read at once.
#include "core/text/work_table.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/row_text.h"

namespace qorv::core {
namespace {

TEST(WorkTableTest, CellsLiveApartFromTheCounts) {
  WorkTable g;
  EXPECT_EQ(g.cell(3, 4), "");
  g.set_cell(2, 1, "x");
  EXPECT_EQ(g.col_count(), 0);
  EXPECT_EQ(g.row_count(), 0);
  g.set_col_count(1);
  g.set_row_count(1);
  EXPECT_EQ(g.cell(2, 1), "x");  // still readable beyond the counts
  EXPECT_EQ(g.cell(-1, 0), "");
  EXPECT_THROW(g.set_cell(-1, 0, "y"), std::out_of_range);
  g.set_row_count(-5);
  EXPECT_EQ(g.row_count(), 0);
}

TEST(WorkTableTest, ClearsOfRowsColumnsAndAll) {
  WorkTable g;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) g.set_cell(c, r, std::to_string(c) + std::to_string(r));
  g.set_object(1, 1, 42);
  g.set_col_count(3);
  g.set_row_count(3);
  g.set_tag(9);

  g.clear_row(0);
  EXPECT_EQ(g.cell(1, 0), "");
  EXPECT_EQ(g.cell(1, 1), "11");
  g.clear_col(1);
  EXPECT_EQ(g.cell(1, 2), "");
  EXPECT_EQ(g.object(1, 1), 0);
  EXPECT_EQ(g.cell(2, 2), "22");
  EXPECT_EQ(g.row_count(), 3);

  g.set_object(0, 2, 7);
  EXPECT_EQ(g.object(0, 2), 7);
  EXPECT_EQ(g.object(5, 5), 0);
  cleargrid(g);
  EXPECT_EQ(g.cell(2, 2), "");
  EXPECT_EQ(g.object(0, 2), 0);
  EXPECT_EQ(g.col_count(), 0);
  EXPECT_EQ(g.row_count(), 0);
  EXPECT_EQ(g.tag(), 0);
}

// Rows read in turn are the rows row_views reads, one call for each row asked for.
template <size_t N>
void expect_each_row_as_row_views(const WorkTable& t, int rows) {
  int r = 0;
  t.each_row_views<N>(rows, [&](const std::array<std::string_view, N>& cells) {
    std::array<std::string_view, N> want;
    want.fill("stale");
    t.row_views(r, want);
    EXPECT_EQ(cells, want) << "row " << r << " of " << rows << ", " << N << " cells";
    ++r;
  });
  EXPECT_EQ(r, std::max(rows, 0));
}

// A row's cells read at once are its cells as cell_view reads them, one by one: in tables
// filled from one text, from lines handed over, cell by cell, and unpacked after a fill; for
// rows of fewer cells than asked for, rows beyond the last, below 0, and empty cells.
TEST(WorkTableTest, ARowsCellsAtOnceAreItsCellsOneByOne) {
  const std::vector<std::string> lines = {row_line({"a", "bc", "", "def"}), row_line({"x"}), row_line({}),
                                          row_line({"", "", "", "", "", "six"}), "no separator", "cut\x07short"};
  WorkTable copied, handed, by_cell, unpacked;
  strlisttogrid(lines, copied);
  strlisttogrid(std::vector<std::string>(lines), handed);
  strlisttogrid(lines, unpacked);
  (void)unpacked.cell(0, 0);  // makes the strings
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 6; ++c)
      if (!copied.cell_view(c, r).empty() || c < 2) by_cell.set_cell(c, r, std::string(copied.cell_view(c, r)));
  for (const WorkTable* t : {&copied, &handed, &by_cell, &unpacked})
    for (int r = -1; r < 8; ++r)
      for (size_t n : {size_t{0}, size_t{1}, size_t{4}, size_t{7}}) {
        std::vector<std::string_view> cells(n, "stale");
        t->row_views(r, cells);
        for (size_t c = 0; c < n; ++c)
          EXPECT_EQ(cells[c], t->cell_view(static_cast<int>(c), r)) << r << " " << c << " of " << n;
      }
  for (const WorkTable* t : {&copied, &handed, &by_cell, &unpacked})
    for (int rows : {-1, 0, 3, 8}) {
      expect_each_row_as_row_views<1>(*t, rows);
      expect_each_row_as_row_views<4>(*t, rows);
      expect_each_row_as_row_views<7>(*t, rows);
    }
  std::array<std::string_view, 4> cells;
  copied.row_views(0, cells);
  EXPECT_EQ(cells, (std::array<std::string_view, 4>{"a", "bc", "", "def"}));
  WorkTable empty;
  empty.row_views(0, cells);
  EXPECT_EQ(cells, (std::array<std::string_view, 4>{}));
}

// A packed row's cells as cell_view reads them, in one text and in several, rows past the fill
// included; a table of set cells has no packed rows.
TEST(WorkTableTest, PackedRowsReadAsTheirCells) {
  auto check = [](const WorkTable& g, int rows) {
    for (int r = -1; r <= rows + 1; ++r) {
      WorkTable::PackedRow pr;
      ASSERT_TRUE(g.packed_row(r, pr));
      for (size_t c = 0; c < pr.cells; ++c)
        EXPECT_EQ(std::string_view(pr.text + pr.starts[c], pr.starts[c + 1] - 1 - pr.starts[c]),
                  g.cell_view(static_cast<int>(c), r))
            << r << " " << c;
      for (int c = static_cast<int>(pr.cells); c < 4; ++c) EXPECT_EQ(g.cell_view(c, r), "") << r << " " << c;
      if (r < 0 || r >= rows) {
        EXPECT_EQ(pr.cells, 0u) << r;
      }
    }
  };
  // Rows of their text, their cells' starts and the end of their last cell.
  struct Row {
    size_t text;
    std::vector<size_t> starts;
    size_t end;
  };
  auto pack = [](WorkTable& g, const std::vector<Row>& rows) {
    for (const Row& r : rows) {
      for (const size_t at : r.starts) g.pack_cell(at);
      g.pack_row(r.text, r.end);
    }
  };
  WorkTable one;
  one.pack_begin(std::string("ab||c||"));  // cells ab, "", c; then a row of one empty cell
  pack(one, {{0, {0, 3, 4}, 5}, {0, {6}, 6}});
  check(one, 2);
  WorkTable::PackedRow pr;
  ASSERT_TRUE(one.packed_row(0, pr));
  EXPECT_EQ(pr.cells, 3u);
  EXPECT_EQ(one.cell_view(0, 0), "ab");
  EXPECT_EQ(one.cell_view(2, 0), "c");

  WorkTable many;
  many.pack_begin(std::vector<std::string>{"x,yy,", "zzz,"});
  pack(many, {{0, {0, 2}, 4}, {1, {0}, 3}});
  check(many, 2);
  EXPECT_EQ(many.cell_view(0, 1), "zzz");
  for (const WorkTable* t : {&one, &many}) {
    expect_each_row_as_row_views<2>(*t, 3);
    expect_each_row_as_row_views<3>(*t, 2);
  }

  WorkTable set;
  set.set_cell(0, 0, "x");
  EXPECT_FALSE(set.packed_row(0, pr));
  one.cell(0, 0);  // makes the strings
  EXPECT_FALSE(one.packed_row(0, pr));
}

}  // namespace
}  // namespace qorv::core
