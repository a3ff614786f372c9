// Tests of the work-table pool: hand-out order, emptying, the overflow rule, giving back on
// every way out, and threads that must never share a table.
#include "core/text/grid_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/text/text_test_fixture.h"

namespace qorv::core {
namespace {

// Checks that a pool lends work tables by lowest free slot and gets them back emptied, however the
// handle ends: reset, scope exit, exception, move or explicit return. Each test runs on a fresh
// fixture, so slots and counts start from nothing, except the last, which goes through the free
// functions. The expected log lines depend on the exact order of gets and returns.
class GridPoolTest : public TextTest {
 protected:
  // The base class opens the logs before this member is built and closes them after it is
  // destroyed, so the pool's own lines can be read.
  GridPool pool;
};

TEST_F(GridPoolTest, HandsOutFirstFreeSlotAndTakesItBackEmptied) {
  PooledGrid a = pool.get();
  PooledGrid b = pool.get();
  EXPECT_EQ(a.slot(), 0);
  EXPECT_EQ(b.slot(), 1);
  a->set_cell(0, 0, "left over");
  a->set_row_count(1);
  a->set_tag(11);
  WorkTable* table = &*a;
  a.reset();
  EXPECT_FALSE(a);
  // The high mark is a slot number, not a count: slots 0 and 1 were used, so it stays 1 while one
  // table is still out.
  EXPECT_EQ(pool.status(), "Gridpool high mark=1 inuse=1");

  PooledGrid c = pool.get();
  EXPECT_EQ(c.slot(), 0);
  EXPECT_EQ(&*c, table);
  EXPECT_EQ(c->cell(0, 0), "");
  EXPECT_EQ(c->row_count(), 0);
  EXPECT_EQ(c->tag(), 0);

  const auto traces = trace_lines();
  EXPECT_EQ(traces[0], "initgridpool starting");
  EXPECT_EQ(traces[1], "initgridpool ended");
  EXPECT_EQ(traces[2], "Gridpool getgrid, g=0");
  EXPECT_EQ(traces[4], "Gridpool returngrid, g=0");
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(GridPoolTest, GivesBackOnExceptionAndMove) {
  try {
    PooledGrid g = pool.get();
    throw std::runtime_error("query failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(pool.in_use(), 0);

  PooledGrid a = pool.get();
  PooledGrid moved = std::move(a);
  EXPECT_FALSE(a);
  EXPECT_EQ(pool.in_use(), 1);
  // The new table is taken before the old one is released, so two are out for a moment and one
  // remains.
  moved = pool.get();  // the table held before goes back
  EXPECT_EQ(pool.in_use(), 1);
  returngrid(moved);
  EXPECT_EQ(pool.in_use(), 0);
}

TEST_F(GridPoolTest, OverflowTableIsNeverShared) {
  std::vector<PooledGrid> held;
  // Fills slots 0 to 199, so the next request finds no ordinary slot free.
  for (int i = 0; i < 200; ++i) held.push_back(pool.get());
  EXPECT_TRUE(error_lines().empty());

  PooledGrid over = pool.get();
  EXPECT_EQ(over.slot(), GridPool::kOverflowSlot);
  EXPECT_EQ(pool.status(), "Gridpool high mark=200 inuse=201");

  PooledGrid extra = pool.get();  // the overflow table is taken: a table of its own
  EXPECT_EQ(extra.slot(), -1);
  EXPECT_NE(&*extra, &*over);
  extra->set_cell(0, 0, "mine");
  EXPECT_EQ(over->cell(0, 0), "");
  EXPECT_EQ(pool.in_use(), 202);

  extra.reset();
  over.reset();
  EXPECT_EQ(pool.status(), "Gridpool high mark=200 inuse=200");
  const auto errors = error_lines();
  ASSERT_EQ(errors.size(), 4u);
  EXPECT_EQ(errors[0], "Gridpool getgrid, max has been reached");
  EXPECT_EQ(errors[1], "Gridpool getgrid, max has been reached");
  EXPECT_EQ(errors[2], "Gridpool returngrid, max has been reached with no match");
  EXPECT_EQ(errors[3], "Gridpool returngrid, max has been reached with no match");

  held.clear();
  EXPECT_EQ(pool.in_use(), 0);
  EXPECT_EQ(pool.get().slot(), 0);
}

TEST_F(GridPoolTest, ThreadsNeverHoldTheSameTable) {
  set_tracing(false);  // keep the trace file small
  constexpr int kThreads = 8;
  constexpr int kRounds = 2000;
  std::atomic<bool> clash{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it; the rest is by reference and outlives
    // the threads, which are joined below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i) {
        PooledGrid g = pool.get();
        if (!g->cell(0, 0).empty()) clash = true;  // someone else's table, or not emptied
        g->set_cell(0, 0, std::to_string(t));
        std::this_thread::yield();
        if (g->cell(0, 0) != std::to_string(t)) clash = true;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_FALSE(clash);
  EXPECT_EQ(pool.in_use(), 0);
  // Eight threads with one table each need at most slots 0 to 7.
  EXPECT_LT(pool.high_mark(), kThreads);
}

TEST_F(GridPoolTest, ProcessPoolStatus) {
  PooledGrid g = getgrid();
  EXPECT_NE(gridpoolstatus().find("inuse="), std::string::npos);
  EXPECT_GE(gridpool().in_use(), 1);
}

}  // namespace
}  // namespace qorv::core
