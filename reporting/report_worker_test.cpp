#include "reporting/report_worker.h"

#include <gtest/gtest.h>

#include <thread>

#include <future>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "testsupport/temp_dir.h"

namespace qorv::reporting {
namespace {

class WorkerTest : public ::testing::Test {
 protected:
  WorkerTest() : saved(core::env()) {
    core::env().datapath = dir.str();
    core::open_logs();
  }
  ~WorkerTest() override {
    w.stop(10000);
    core::close_logs();
    core::env() = saved;
  }
  core::ServiceEnv saved;
  testing::TempDir dir;
  ReportWorker w;
};

TEST_F(WorkerTest, RunsInOrderOneAtATimeAndGoesOnAfterAFailure) {
  EXPECT_FALSE(w.post("early", [] {}));  // not started
  EXPECT_FALSE(w.run_and_wait("early", [] {}));
  w.start();
  std::vector<int> order;
  std::atomic<int> inside{0}, most{0};
  auto work = [&](int i) {
    return [&, i] {
      const int n = ++inside;
      most = std::max(most.load(), n);
      order.push_back(i);
      --inside;
      if (i == 2) throw std::runtime_error("job two failed");
    };
  };
  // Job 1 runs and holds the worker while the others queue; a client's job then goes ahead of
  // the queued ones, not ahead of the running one.
  std::promise<void> hold, held;
  ASSERT_TRUE(w.post("job 1", [&, one = work(1)] {
    held.set_value();
    hold.get_future().wait();
    one();
  }));
  held.get_future().wait();
  for (int i = 2; i <= 4; ++i) ASSERT_TRUE(w.post("job " + std::to_string(i), work(i)));
  std::thread client([&] { EXPECT_TRUE(w.run_and_wait("client", work(5))); });
  while (w.queued() < 4) std::this_thread::yield();
  hold.set_value();
  client.join();
  std::promise<void> after;
  ASSERT_TRUE(w.post("sync", [&] { after.set_value(); }));
  after.get_future().wait();
  EXPECT_EQ(order, (std::vector<int>{1, 5, 2, 3, 4}));
  EXPECT_EQ(most.load(), 1);
  EXPECT_NE(testing::read_all(dir / "errorlog.txt").find("104 job 2 exception : job two failed"), std::string::npos);
}

TEST_F(WorkerTest, StopDropsTheQueueAndReleasesWaitingCallers) {
  w.start();
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, release = false;
  ASSERT_TRUE(w.post("blocker", [&] {
    std::unique_lock<std::mutex> lock(mu);
    entered = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  }));
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return entered; });
  }
  std::atomic<bool> ran_queued{false};
  std::atomic<int> waited{-1};
  std::thread caller([&] { waited = w.run_and_wait("queued", [&] { ran_queued = true; }) ? 1 : 0; });
  while (w.queued() == 0) std::this_thread::yield();
  // The running work has not ended: the bounded wait gives up.
  EXPECT_FALSE(w.stop(50));
  caller.join();
  EXPECT_EQ(waited.load(), 0);
  EXPECT_FALSE(w.running());
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_FALSE(ran_queued.load());
  // A new start serves again.
  w.start();
  EXPECT_TRUE(w.run_and_wait("after", [] {}));
  EXPECT_TRUE(w.stop(10000));
}

// A job that overruns the stop's wait, and the worker is gone before it ends: the thread ends
// later on the state it holds, then lets the job and that state go.
TEST_F(WorkerTest, AJobThatOverrunsTheStopEndsOnItsOwnStateAfterTheWorkerIsGone) {
  auto own = std::make_unique<ReportWorker>();
  own->start();
  std::promise<void> entered, go;
  std::shared_future<void> released = go.get_future().share();
  auto mine = std::make_shared<int>(0);
  const std::weak_ptr<int> held = mine;
  ASSERT_TRUE(own->post("long job", [&entered, released, mine] {
    entered.set_value();
    released.wait();
  }));
  mine.reset();
  entered.get_future().wait();
  EXPECT_FALSE(own->stop(0));
  own.reset();
  go.set_value();
  for (int i = 0; i < 10'000'000 && !held.expired(); ++i) std::this_thread::yield();
  EXPECT_TRUE(held.expired());
  EXPECT_NE(testing::read_all(dir / "errorlog.txt").find("104 Report worker still running at the stop"),
            std::string::npos);
}

TEST_F(WorkerTest, JobsGoToTheModuleOfTheirKind) {
  std::string got;
  set_job_runner(JobKind::Trend, [&](const ReportJob& j) {
    got = "trend " + j.value("TITLE");
    return std::string();
  });
  run_job(JobKind::Trend, ReportJob({"TITLE=x"}));
  EXPECT_EQ(got, "trend x");
  run_job(JobKind::Analysis, ReportJob({"TITLE=y"}));  // no module: traced, nothing runs
  EXPECT_EQ(got, "trend x");
  EXPECT_NE(testing::read_all(dir / "errorlog.txt").find("No report module for job kind 2"), std::string::npos);
  set_job_runner(JobKind::Trend, {});
}

}  // namespace
}  // namespace qorv::reporting
