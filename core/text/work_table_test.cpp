// Tests of the work table: cells that live apart from the counts, objects, and the clears
// of a row, a column and the whole table.
#include "core/text/work_table.h"

#include <gtest/gtest.h>

#include <stdexcept>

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

}  // namespace
}  // namespace qorv::core
