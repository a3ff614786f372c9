// These tests use short real intervals: asio timers run on real time (never early, maybe late),
// so every check is a lower bound or an eventual event with a generous limit.
#include "platform/loop/main_loop.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "platform/clock.h"

using namespace qorv::platform;
using SteadyClock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

// Records the moments of events and lets a test wait for the n-th one.
class Events {
 public:
  void hit() {
    std::lock_guard l(mu_);
    times_.push_back(SteadyClock::now());
    cv_.notify_all();
  }
  bool wait_for_count(size_t n, std::chrono::milliseconds limit = 2000ms) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, limit, [&] { return times_.size() >= n; });
  }
  size_t count() const {
    std::lock_guard l(mu_);
    return times_.size();
  }
  SteadyClock::time_point at(size_t i) const {
    std::lock_guard l(mu_);
    return times_.at(i);
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<SteadyClock::time_point> times_;
};

}  // namespace

TEST(MainLoop, RepeatingTimerRunsOnTheLoopThreadUntilDisabled) {
  MainLoop loop;
  Events ev;
  bool all_on_loop = true;
  const auto id = loop.add_timer("tick", 10, true, [&] {
    all_on_loop = all_on_loop && loop.is_loop_thread();
    ev.hit();
  });
  EXPECT_FALSE(loop.enabled(id));
  const auto t0 = SteadyClock::now();
  loop.enable(id);  // before start: the interval counts from here
  ASSERT_TRUE(loop.start());
  EXPECT_FALSE(loop.start());
  ASSERT_TRUE(ev.wait_for_count(3));
  loop.disable(id);
  const size_t after_disable = ev.count();
  ASSERT_TRUE(loop.run_sync([] {}));
  std::this_thread::sleep_for(40ms);
  EXPECT_EQ(ev.count(), after_disable);  // no new run once disable returned
  EXPECT_GE(ev.at(0) - t0, 10ms);
  EXPECT_GE(ev.at(2) - t0, 30ms);
  EXPECT_TRUE(all_on_loop);
  EXPECT_FALSE(loop.is_loop_thread());
  EXPECT_TRUE(loop.stop(1000));
}

TEST(MainLoop, OneShotDisablesItselfAndMayReEnable) {
  MainLoop loop;
  Events ev;
  MainLoop::TimerId id = 0;
  std::vector<bool> enabled_inside;
  id = loop.add_timer("once", 5, false, [&] {
    enabled_inside.push_back(loop.enabled(id));
    if (ev.count() == 0) loop.enable(id);  // once more
    ev.hit();
  });
  loop.start();
  loop.enable(id);
  ASSERT_TRUE(ev.wait_for_count(2));
  std::this_thread::sleep_for(30ms);
  EXPECT_EQ(ev.count(), 2u);
  EXPECT_EQ(enabled_inside, (std::vector<bool>{false, false}));
  EXPECT_FALSE(loop.enabled(id));
}

TEST(MainLoop, EnablingRestartsTheIntervalLikeAFormTimer) {
  MainLoop loop;
  Events ev;
  const auto id = loop.add_timer("restart", 80, true, [&] { ev.hit(); });
  const auto zero = loop.add_timer("zero", 0, true, [&] { ADD_FAILURE() << "interval 0 never fires"; });
  loop.start();
  loop.enable(zero);
  loop.enable(id);
  std::this_thread::sleep_for(40ms);
  loop.disable(id);
  const auto t1 = SteadyClock::now();
  loop.enable(id);
  ASSERT_TRUE(ev.wait_for_count(1));
  EXPECT_GE(ev.at(0) - t1, 80ms);
  // A new interval on an enabled timer also starts anew.
  const auto t2 = SteadyClock::now();
  loop.set_interval(id, 60);
  ASSERT_TRUE(ev.wait_for_count(2));
  EXPECT_GE(ev.at(1) - t2, 60ms);
  loop.disable(id);
}

TEST(MainLoop, IntervalsFollowTheClockTestMode) {
  SystemClock fast(46372.25, 1000.0);  // 1,000 clock ms pass in one real ms
  set_clock(&fast, &fast);
  MainLoop loop;
  Events ev;
  const auto id = loop.add_timer("minute", 60000, true, [&] { ev.hit(); });
  loop.start();
  const auto t0 = SteadyClock::now();
  loop.enable(id);
  const bool fired = ev.wait_for_count(2, 1000ms);
  set_clock(nullptr, nullptr);
  ASSERT_TRUE(fired);  // a minute is 60 ms here
  EXPECT_GE(ev.at(1) - t0, 120ms);
  loop.stop();
}

TEST(MainLoop, TicksMissedDuringALongHandlerGiveOneRunNotABurst) {
  MainLoop loop;
  Events starts;
  SteadyClock::time_point first_end;
  const auto id = loop.add_timer("slow", 20, true, [&] {
    starts.hit();
    if (starts.count() == 1) {
      std::this_thread::sleep_for(100ms);  // five ticks go by
      first_end = SteadyClock::now();
    }
  });
  loop.start();
  loop.enable(id);
  ASSERT_TRUE(starts.wait_for_count(4));
  loop.disable(id);
  loop.run_sync([] {});
  // The second run comes at once; the fourth keeps the interval's phase.
  EXPECT_GE(starts.at(3) - first_end, 20ms);
}

TEST(MainLoop, PostAndRunSync) {
  MainLoop loop;
  std::vector<int> order;
  EXPECT_FALSE(loop.run_sync([] {}));  // not started: nothing runs, nobody hangs
  EXPECT_TRUE(loop.post([&] { order.push_back(1); }));  // kept for the start
  loop.start();
  loop.post([&] { order.push_back(2); });
  bool inline_ok = false;
  ASSERT_TRUE(loop.run_sync([&] {
    order.push_back(3);
    // On the loop thread a nested run_sync runs at once instead of waiting on itself.
    inline_ok = loop.run_sync([&] { order.push_back(4); });
  }));
  EXPECT_TRUE(inline_ok);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  EXPECT_THROW(loop.run_sync([] { throw std::runtime_error("boom"); }), std::runtime_error);
  EXPECT_TRUE(loop.run_sync([] {}));  // the loop survived
}

TEST(MainLoop, HandlerExceptionsGoToTheHookAndTheTimerGoesOn) {
  MainLoop loop;
  Events ev;
  std::mutex mu;
  std::vector<std::string> errors;
  loop.set_error_hook([&](const std::string& name, const std::string& what) {
    std::lock_guard l(mu);
    errors.push_back(name + ": " + what);
  });
  const auto id = loop.add_timer("bad", 5, true, [&] {
    ev.hit();
    throw std::runtime_error("handler failed");
  });
  loop.start();
  loop.enable(id);
  ASSERT_TRUE(ev.wait_for_count(2));
  loop.disable(id);
  loop.post([] { throw 42; });
  loop.run_sync([] {});
  std::lock_guard l(mu);
  ASSERT_GE(errors.size(), 3u);
  EXPECT_EQ(errors[0], "bad: handler failed");
  EXPECT_EQ(errors.back(), ": unknown exception");
}

TEST(MainLoop, StopWaitsForARunningHandlerWithABound) {
  MainLoop loop;
  std::promise<void> entered, release;
  std::shared_future<void> released = release.get_future().share();
  Events after;
  const auto id = loop.add_timer("busy", 5, true, [&] {
    entered.set_value();
    released.wait();
  });
  const auto other = loop.add_timer("other", 5, true, [&] { after.hit(); });
  loop.start();
  loop.enable(id);
  entered.get_future().wait();
  loop.post([&] { after.hit(); });  // posted before the stop: still runs
  EXPECT_FALSE(loop.stop(30));      // the handler is still busy
  EXPECT_FALSE(loop.enabled(id));
  loop.enable(other);  // a stopping loop starts nothing new
  EXPECT_FALSE(loop.enabled(other));
  EXPECT_FALSE(loop.post([] {}));
  EXPECT_FALSE(loop.run_sync([] {}));
  release.set_value();
  EXPECT_TRUE(loop.stop(2000));
  EXPECT_EQ(after.count(), 1u);
  EXPECT_TRUE(loop.stop());  // again: already ended
}
