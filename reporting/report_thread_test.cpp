// The report thread: the queue's order, the refresh rule, the stop between entries, failures.
#include "reporting/report_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <set>
#include <stdexcept>
#include <thread>

#include "reporting/report_builder.h"
#include "reporting/report_sections.h"
#include "reporting/reporting_subsystem.h"
#include "reporting/reporting_test_fixture.h"

namespace qorv::reporting {
namespace {

class Thread : public ReportTest {
 protected:
  ReportThreadHooks hooks() {
    ReportThreadHooks h;
    h.refresh = [this](int s) { calls.push_back("refresh" + std::to_string(s)); };
    h.build = [this](RepContext&, int s, const std::function<bool()>&) {
      calls.push_back("build" + std::to_string(s));
      if (s == failing) throw std::runtime_error("no folder");
      if (on_build) on_build();
      return true;
    };
    h.consolidated = [this] { calls.push_back("consolidated"); };
    h.needs_refresh = [this](int s) { return stale.count(s) > 0; };
    h.online = [](int s) { return s == 3 || s == 4; };
    h.in_use = [](int s) { return s != 7; };
    return h;
  }
  DailyReportQueue q;
  std::vector<std::string> calls;
  std::set<int> stale;
  int failing = -1;
  std::function<void()> on_build;
};

TEST_F(Thread, EntriesAreWorkedInOrderWithTheRefreshWhenTheGridsAreOld) {
  stale = {3, 4};
  for (auto [t, s] : std::vector<std::pair<std::string, int>>{{"a", 3}, {"c", -1}, {"a", 3}, {"b", 2}, {"a", 5}, {"a", 7}, {"a", 31}})
    q.append(t, s);
  DailyReportThread th(q, hooks());
  th.drain(*c);
  EXPECT_EQ(calls, (std::vector<std::string>{"refresh3", "build3", "refresh3", "refresh4", "consolidated", "refresh3",
                                             "build3", "build5"}));
  EXPECT_EQ(q.size(), 0u);
  EXPECT_NE(tracefile().find("100 dailyrepthread dropped the report of slot 7"), std::string::npos);
  EXPECT_NE(tracefile().find("100 dailyrepthread dropped the report of slot 31"), std::string::npos);
}

TEST_F(Thread, AFailingEntryIsTracedAndTheNextOneFollows) {
  failing = 1;
  q.append("a", 1);
  q.append("a", 2);
  DailyReportThread th(q, hooks());
  th.drain(*c);
  EXPECT_EQ(calls, (std::vector<std::string>{"build1", "build2"}));
  EXPECT_NE(file("errorlog.txt").find("100 dailyrepthread exception : no folder"), std::string::npos);
}

TEST_F(Thread, AStopTakesEffectBetweenEntriesAndTheRestStayQueued) {
  q.append("a", 1);
  q.append("a", 2);
  q.append("c", -1);
  DailyReportThread th(q, hooks());
  on_build = [&] { th.request_stop(); };
  th.drain(*c);
  EXPECT_EQ(calls, (std::vector<std::string>{"build1"}));
  EXPECT_EQ(q.size(), 2u);
  // The renewed thread works them.
  DailyReportThread next(q, hooks());
  on_build = nullptr;
  next.drain(*c);
  EXPECT_EQ(calls, (std::vector<std::string>{"build1", "build2", "consolidated"}));
}

// A run that the 00:10 renewal cuts short goes back to the front of the queue and the new thread
// builds it first; one that the service stop cuts stays unsaved. Both say whose report it was.
TEST_F(Thread, ARunCutByTheRenewalIsQueuedFirstAgainAndOneCutByTheStopIsNot) {
  for (const bool renewal : {true, false}) {
    SCOPED_TRACE(renewal);
    calls.clear();
    q.append("a", 1);
    q.append("a", 2);
    ReportThreadHooks h = hooks();
    DailyReportThread* running = nullptr;
    h.build = [&](RepContext& ctx, int s, const std::function<bool()>& stopping) {
      calls.push_back("build" + std::to_string(s));
      ctx.servername = "SRV" + std::to_string(s);
      if (running) running->request_stop(renewal);  // arrives while the sections are written
      return !stopping();
    };
    DailyReportThread th(q, h);
    running = &th;
    th.drain(*c);
    EXPECT_EQ(calls, (std::vector<std::string>{"build1"}));
    ASSERT_EQ(q.size(), renewal ? 2u : 1u);
    const std::string errors = file("errorlog.txt");
    if (renewal) {
      EXPECT_NE(errors.find("100 builddailyrep report of SRV1 was cut by the thread's renewal, queued again"),
                std::string::npos);
      running = nullptr;
      DailyReportThread next(q, h);
      next.drain(*c);
      EXPECT_EQ(calls, (std::vector<std::string>{"build1", "build1", "build2"}));
    } else {
      EXPECT_NE(errors.find("100 builddailyrep report of SRV1 was cut by the service stop, not saved"),
                std::string::npos);
      while (q.take_front()) {
      }
    }
  }
}

// A sleeper that counts the clock's sleeps and asks the thread to stop after a number of them.
class CountingClock : public platform::Clock, public platform::Sleeper {
 public:
  platform::TDateTime now() const override { return kTestNow; }
  int64_t monotonic_ms() const override { return slept; }
  void sleep_ms(int64_t ms) override {
    slept += ms;
    if (slept >= stop_after && th) th->request_stop();
  }
  int64_t slept = 0, stop_after = 0;
  DailyReportThread* th = nullptr;
};

TEST_F(Thread, TheThreadPollsEveryTenSecondsAndSaysItIsAliveEveryEighteenth) {
  CountingClock clk;
  platform::set_clock(&clk, &clk);
  DailyReportThread th(q, hooks());
  clk.th = &th;
  clk.stop_after = 37 * kPollMs;  // 36 polls and the sleep of a 37th
  q.append("a", 1);
  const int before = core::active_threads().load();
  th.execute();
  platform::set_clock(&*clock, &*clock);
  EXPECT_EQ(core::active_threads().load(), before);
  EXPECT_EQ(calls, (std::vector<std::string>{"build1"}));
  const std::string t = tracefile();
  size_t alive = 0;
  for (size_t p = t.find("100 dailyrepthread is alive and kicking, workcount=0"); p != std::string::npos;
       p = t.find("100 dailyrepthread is alive and kicking, workcount=0", p + 1))
    ++alive;
  EXPECT_EQ(alive, 2u);
  for (const char* line : {"100 builddailyrep thread starting", "100 builddailyrep thread beginning shutdown",
                           "100 builddailyrep thread ending"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
}

TEST_F(Thread, TheSubsystemQueuesStartsAndStopsTheThread) {
  ReportingSubsystem sub(hooks());
  sub.queue_daily_report("b", 0);
  EXPECT_EQ(dailyrepqueue().size(), 1u);
  sub.start_daily_report_thread();
  EXPECT_TRUE(sub.thread_running());
  sub.stop_daily_report_thread();
  EXPECT_FALSE(sub.thread_running());
  while (dailyrepqueue().take_front()) {
  }
}

// Waits (by yielding, never sleeping) until the thread has let go of `held`.
bool let_go(const std::weak_ptr<int>& held) {
  for (int i = 0; i < 10'000'000 && !held.expired(); ++i) std::this_thread::yield();
  return held.expired();
}

// A stop whose wait runs out while a report is built: the stop goes on and frees the thread's
// object; the thread ends later on what it holds (its hooks, its stop, whether it was a renewal),
// then lets all of it go. A report the service stop cut is not saved and the rest stays queued; one
// the renewal cut is queued again at the front and the renewed thread, already running, builds it.
TEST_F(Thread, AThreadThatOverrunsTheStopsWaitEndsOnWhatItHoldsAndLetsItGo) {
  for (const bool renewal : {false, true}) {
    SCOPED_TRACE(renewal);
    std::promise<void> entered, go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<int> builds{0};
    auto mine = std::make_shared<int>(0);
    const std::weak_ptr<int> held = mine;
    {
      ReportThreadHooks h = hooks();
      h.build = [&entered, &builds, released, mine](RepContext& ctx, int s, const std::function<bool()>& stopping) {
        ctx.servername = "SRV" + std::to_string(s);
        if (builds++ == 0) {
          entered.set_value();
          released.wait();
        }
        return !stopping();
      };
      mine.reset();
      ReportingSubsystem sub(std::move(h), 0);
      sub.queue_daily_report("a", 1);
      sub.queue_daily_report("a", 2);
      sub.start_daily_report_thread();
      entered.get_future().wait();
      if (renewal) {
        sub.renew_daily_report_thread();
        EXPECT_TRUE(sub.thread_running());
      } else {
        EXPECT_FALSE(sub.stop_daily_report_thread());
        EXPECT_FALSE(sub.thread_running());
      }
      go.set_value();
      if (renewal) {
        for (int i = 0; i < 10'000'000 && (builds.load() < 3 || dailyrepqueue().size() > 0); ++i)
          std::this_thread::yield();
      }
    }
    EXPECT_TRUE(let_go(held));
    const std::string errors = file("errorlog.txt");
    if (renewal) {
      EXPECT_NE(errors.find("100 builddailyrep thread did not end in time"), std::string::npos);
      EXPECT_NE(errors.find("100 builddailyrep report of SRV1 was cut by the thread's renewal, queued again"),
                std::string::npos);
      EXPECT_EQ(builds.load(), 3);  // 1 cut, 1 again, 2
      EXPECT_EQ(dailyrepqueue().size(), 0u);
    } else {
      EXPECT_NE(errors.find("100 builddailyrep report of SRV1 was cut by the service stop, not saved"),
                std::string::npos);
      EXPECT_EQ(dailyrepqueue().size(), 1u);
    }
    while (dailyrepqueue().take_front()) {
    }
  }
}

TEST_F(Thread, EveryRunsListsAreGivenBackAfterIt) {
  group("G", "", {"N1"});
  define(1, {6});
  answers[kClientEventsCommand] = {event("DAILY", "N1", "Failed")};
  ReportThreadHooks h = hooks();
  int runs = 0;
  h.build = [&](RepContext& ctx, int s, const std::function<bool()>& stopping) {
    EXPECT_TRUE(builddailyrep(ctx, s, stopping));
    EXPECT_GT(ctx.mainlist.size(), 8u);
    ++runs;
    return true;
  };
  for (int i = 0; i < 30; ++i) q.append("a", 0);
  DailyReportThread th(q, h);
  th.drain(*c);
  EXPECT_EQ(runs, 30);
  EXPECT_EQ(c->mainlist.capacity(), 0u);
  EXPECT_EQ(c->deflists[1].capacity(), 0u);
  EXPECT_TRUE(c->subreps.empty());
  EXPECT_EQ(c->historygrid->row_count(), 0);
}

}  // namespace
}  // namespace qorv::reporting
