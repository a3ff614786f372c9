// The worker shape: the count, the stop request, the bounded await, and a pass that overruns it.
#include "core/base/worker_gate.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <thread>

namespace qorv::core {
namespace {

// Waits (by yielding, never sleeping) until the pass's thread has let go of `held`.
bool released(const std::weak_ptr<int>& held) {
  for (int i = 0; i < 10'000'000 && !held.expired(); ++i) std::this_thread::yield();
  return held.expired();
}

TEST(WorkerGate, NothingRunningAndStopBeforeStart) {
  WorkerGate g;
  EXPECT_FALSE(g.alive());
  EXPECT_TRUE(g.await(0));  // nothing to wait for
  EXPECT_TRUE(g.stop(0));   // a stop before any start ends at once
  EXPECT_TRUE(g.stopping());

  // A pass started after the stop sees it, until a new round clears it.
  std::promise<bool> saw;
  ASSERT_TRUE(g.start([&g, &saw] { saw.set_value(g.stopping()); }, [](const std::exception&) {}));
  EXPECT_TRUE(saw.get_future().get());
  EXPECT_TRUE(g.await(60'000));
  g.clear_stop();
  EXPECT_FALSE(g.stopping());
}

TEST(WorkerGate, PassIsCountedFromItsStartToItsEnd) {
  WorkerGate g;
  std::promise<void> go;
  std::shared_future<void> gate_open = go.get_future().share();
  ASSERT_TRUE(g.start([gate_open] { gate_open.wait(); }, [](const std::exception&) {}));
  // Counted before its thread has run a line.
  EXPECT_TRUE(g.alive());
  EXPECT_FALSE(g.await(0));
  g.request_stop();
  EXPECT_FALSE(g.await(0));  // asking is not ending
  go.set_value();
  EXPECT_TRUE(g.await(60'000));
  EXPECT_FALSE(g.alive());

  // The count alone, for a pass on the caller's thread.
  g.enter();
  EXPECT_FALSE(g.await(0));
  g.leave();
  EXPECT_TRUE(g.await(0));
}

TEST(WorkerGate, PassesCountedUpFrontKeepTheAwaitOpenBetweenTheirStarts) {
  // Counted before the first start, each count handed to its pass as it starts: a pass that
  // ends before the next one starts does not end the await.
  WorkerGate g;
  g.enter();
  g.enter();
  ASSERT_TRUE(g.start([] {}, [](const std::exception&) {}));
  g.leave();
  EXPECT_TRUE(g.alive());
  std::promise<void> go;
  std::shared_future<void> gate_open = go.get_future().share();
  ASSERT_TRUE(g.start([gate_open] { gate_open.wait(); }, [](const std::exception&) {}));
  g.leave();
  EXPECT_FALSE(g.await(0));
  go.set_value();
  EXPECT_TRUE(g.await(60'000));
}

TEST(WorkerGate, OverrunningPassOutlivesItsGate) {
  // The pass overruns the await, then the gate is gone; the pass ends later on what it holds.
  // Under the address sanitizer a pass that touched the gate's freed count would fail here.
  auto g = std::make_unique<WorkerGate>();
  std::promise<void> go;
  std::shared_future<void> gate_open = go.get_future().share();
  auto mine = std::make_shared<int>(0);
  std::weak_ptr<int> held = mine;
  ASSERT_TRUE(g->start([gate_open, mine] { gate_open.wait(); *mine = 1; }, [](const std::exception&) {}));
  mine.reset();
  EXPECT_FALSE(g->stop(0));
  g.reset();
  go.set_value();
  EXPECT_TRUE(released(held));
}

}  // namespace
}  // namespace qorv::core
