/*
 * Runs the scheduler against real job files in a temporary folder, with a fake clock at 06:30 on a
 * Wednesday. The tests write job files, rebuild the list and then compare its entries, the saved
 * file and the logs with what is expected. Two of them also start the shared report worker and
 * queue one more item behind the check's own, so that its completion shows that the check's work
 * is over. The list, the worker, the job runners and the environment are process-wide, so the
 * fixture resets them after each test.
 */
#include "reporting/report_schedule.h"

#include <gtest/gtest.h>

#include <future>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "reporting/report_worker.h"
#include "testsupport/temp_dir.h"

namespace qorv::reporting {
namespace {

constexpr platform::TDateTime kWed0630 = 46372.0 + 6.5 / 24;  // 2026-12-16 06:30, a Wednesday

class ScheduleTest : public ::testing::Test {
 protected:
  // The environment is copied before the body points datapath at the temporary folder; opening the
  // logs comes after that, so they land in the folder where log() reads them.
  ScheduleTest() : saved(core::env()) {
    core::env().datapath = dir.str();
    testing::write_all(dir / "trace", "");
    core::open_logs();
  }
  // The worker is stopped first, before the runners, the list and the logs that its queued work
  // uses are taken away. The logs are closed before the members go, and with them the temporary
  // folder.
  ~ScheduleTest() override {
    report_worker().stop(10000);
    set_job_runner(JobKind::Trend, {});
    set_job_runner(JobKind::Analysis, {});
    free_schedctrl();
    core::close_logs();
    core::set_tracing(false);
    core::env() = saved;
  }
  // The title repeats the file name, so a runner that sees only the job can tell which file it
  // came from.
  void job(const std::string& name, const std::string& sched) {
    testing::write_all(dir / name, "TITLE=" + name + "\r\nSCHED=" + sched + "\r\n");
  }
  std::string log(const char* f) const { return testing::read_all(dir / f); }

  core::ServiceEnv saved;
  testing::TempDir dir;
  platform::ScopedFakeClock clock{kWed0630};
};

TEST_F(ScheduleTest, RebuildListsScheduledJobsInOrderAndSkipsBadOnes) {
  job("b.re1", "A3,D7");
  job("A.RE1", "A2,C0,D23");
  job("c.rea", "A1,B31,D6");
  job("d.reb", "A3,D5");
  job("none.re1", "A0,D5");    // unscheduled
  job("bad.re1", "A1,D6");     // monthly without day: skipped, later files still listed
  job("badhour.re1", "A3,D30");
  job("week7.re1", "A2,C7,D3");
  job("z.txt", "A3,D7");
  // A folder whose name fits the pattern must not become an entry; the count of four below covers
  // it.
  std::filesystem::create_directory(dir / "folder.re1");
  rebuildschedctrl();
  const auto e = schedule_list().entries();
  ASSERT_EQ(e.size(), 4u);
  EXPECT_EQ(e[0].name, "A.RE1");
  EXPECT_EQ(e[1].name, "b.re1");
  EXPECT_EQ(e[2].name, "c.rea");
  EXPECT_EQ(e[3].name, "d.reb");
  EXPECT_EQ(e[0].kind, JobKind::Trend);
  EXPECT_EQ(e[2].kind, JobKind::Analysis);
  // At 06:30 the 07:00 run is still ahead today, while the 05:00 run of d.reb has passed and falls
  // on the next day, 46373.
  EXPECT_EQ(e[1].time, schedule_time_text(46372.0 + 7.0 / 24));
  EXPECT_EQ(e[3].time, schedule_time_text(46373.0 + 5.0 / 24));
  // The saved file mirrors the list, two lines a job; O/G's text is the same.
  const std::string saved = log("schedctrl.txt");
  EXPECT_EQ(saved, "A.RE1\r\n" + e[0].time + "\r\nb.re1\r\n" + e[1].time + "\r\nc.rea\r\n" + e[2].time + "\r\nd.reb\r\n" +
                       e[3].time + "\r\n");
  EXPECT_EQ(schedctrl_text(), saved);
  const std::string errors = log("errorlog.txt");
  for (const char* f : {"bad.re1", "badhour.re1", "week7.re1"}) EXPECT_NE(errors.find(f), std::string::npos) << f;
  EXPECT_EQ(errors.find("none.re1"), std::string::npos);
  EXPECT_NE(log("qorv_trace.txt").find("104 Leaving rebuildschedctrl"), std::string::npos);
}

TEST_F(ScheduleTest, SavedListHasNoKindsUntilRebuilt) {
  job("b.re1", "A3,D5");
  // Three lines make one entry, and "odd" has no partner. The time 46372 is midnight of the same
  // day, already past at 06:30, so only the missing kind holds the job back.
  testing::write_all(dir / "schedctrl.txt", "b.re1\r\n46372\r\nodd\r\n");
  load_schedctrl();
  auto e = schedule_list().entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].kind, JobKind::None);
  EXPECT_TRUE(schedule_list().take_due(dir.str(), kWed0630).empty());  // no kind: not run
  rebuildschedctrl();
  e = schedule_list().entries();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].kind, JobKind::Trend);
}

TEST_F(ScheduleTest, DueJobsMoveOnWhenTakenAndGoneOnesAreSkipped) {
  ScheduleList l;
  job("a.re1", "A3,D6");
  job("b.re1", "A3,D7");
  job("gone.re1", "A3,D1");
  // At the check the 06:00 and 01:00 jobs are due and the 07:00 job is not. With gone.re1 removed,
  // a.re1 alone is left to take.
  l.rebuild(dir.str(), kWed0630 - 0.5);  // yesterday 18:30: runs today 06:00, 07:00 and 01:00
  std::filesystem::remove(dir / "gone.re1");
  const auto due = l.take_due(dir.str(), kWed0630);
  ASSERT_EQ(due.size(), 1u);
  EXPECT_EQ(due[0].name, "a.re1");
  EXPECT_EQ(due[0].job.value("TITLE"), "a.re1");
  const auto e = l.entries();
  EXPECT_EQ(e[0].time, schedule_time_text(46373.0 + 6.0 / 24));  // tomorrow 06:00
  EXPECT_TRUE(l.take_due(dir.str(), kWed0630).empty());            // a second check takes nothing
  // Short entries are skipped.
  l.set_lines({"a.re1", "1", "x", "46000"});
  EXPECT_TRUE(l.take_due(dir.str(), kWed0630).empty());
}

TEST_F(ScheduleTest, CheckRunsDueJobsOnTheWorkerAndAFailingJobLeavesTheOthers) {
  job("a.re1", "A3,D6");
  job("b.re1", "A3,D6");
  job("c.rea", "A3,D6");
  // Rebuilding as of 18:30 the day before puts all three next runs at 06:00 today, so they are due
  // once the clock returns to 06:30.
  clock->set(kWed0630 - 0.5);
  rebuildschedctrl();
  clock->set(kWed0630);
  std::vector<std::string> ran;
  std::mutex mu;
  set_job_runner(JobKind::Trend, [&](const ReportJob& j) {
    std::lock_guard<std::mutex> lock(mu);
    ran.push_back(j.value("TITLE"));
    // The title is recorded before the throw, so the list of runs shows that a.re1 was tried and
    // that the others followed it.
    if (j.value("TITLE") == "a.re1") throw std::runtime_error("broken job");
    return std::string();
  });
  set_job_runner(JobKind::Analysis, [&](const ReportJob& j) {
    std::lock_guard<std::mutex> lock(mu);
    ran.push_back(j.value("TITLE"));
    return std::string();
  });
  report_worker().start();
  checkschedjobs();
  checkschedjobs();  // while they run or after: nothing twice
  // A client's work would go ahead of them: wait for work queued behind them.
  std::promise<void> after;
  ASSERT_TRUE(report_worker().post("sync", [&] { after.set_value(); }));
  // The wait puts the worker's writes before the reads below, which is why `ran` is read without
  // the mutex.
  after.get_future().wait();
  EXPECT_EQ(ran, (std::vector<std::string>{"a.re1", "b.re1", "c.rea"}));
  EXPECT_NE(log("errorlog.txt").find("broken job"), std::string::npos);
  // The rebuild queued by the check reaches the same time as the move in take_due: 06:00 today has
  // passed, so the next run is 06:00 tomorrow.
  for (const auto& e : schedule_list().entries()) EXPECT_EQ(e.time, schedule_time_text(46373.0 + 6.0 / 24)) << e.name;
}

TEST_F(ScheduleTest, EveryHourlyRunStartsAndEndsWithOrWithoutDueJobs) {
  core::set_tracing(true);
  job("a.re1", "A3,D6");
  clock->set(kWed0630 - 0.5);
  rebuildschedctrl();
  // This is 20:54 the evening before, still ahead of the 06:00 run.
  clock->set(kWed0630 - 0.4);  // nothing due yet
  report_worker().start();
  checkschedjobs();
  std::promise<void> after;
  ASSERT_TRUE(report_worker().post("sync", [&] { after.set_value(); }));
  after.get_future().wait();
  const std::string trace = log("qorv_trace.txt");
  const size_t start = trace.find("104 Schedthread starting"), end = trace.find("104 Schedthread ending");
  ASSERT_NE(start, std::string::npos) << trace;
  ASSERT_NE(end, std::string::npos) << trace;
  EXPECT_LT(start, end);
  EXPECT_EQ(trace.find("104 Running scheduled job"), std::string::npos);
}

}  // namespace
}  // namespace qorv::reporting
