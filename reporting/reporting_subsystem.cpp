/*
 * Puts the core's reporting calls through to the daily report thread, the report worker and the
 * schedule functions. Daily reports go into a shared queue that outlives each thread object, so a
 * renewed thread goes on with what the last one left. Trend and analysis jobs run on the report
 * worker while the caller waits for the result text, where empty means success. The mutex guards
 * only the pointer to the current daily thread; waits for a thread's end happen outside it.
 */
#include "reporting/reporting_subsystem.h"

#include <exception>
#include <memory>

#include "core/log/trace.h"
#include "reporting/consolidated_report.h"
#include "reporting/report_schedule.h"
#include "reporting/report_worker.h"
#include "reporting/storage_accounting.h"
#include "reporting/trend_report.h"

namespace qorv::reporting {

namespace {
constexpr const char* kThreadOverran = "100 builddailyrep thread did not end in time";
}

ReportingSubsystem::ReportingSubsystem(ReportThreadHooks hooks, int64_t stop_wait_ms)
    : hooks_(std::move(hooks)), stop_wait_ms_(stop_wait_ms) {}

ReportingSubsystem::~ReportingSubsystem() {
  // No caller gets the result here, so the overrun is traced on the spot.
  if (!stop_daily_report_thread()) core::trace(kThreadOverran, true);
}

void ReportingSubsystem::prepare_report_unit() { init_dailyrepunit(); }

void ReportingSubsystem::start_daily_report_thread() {
  std::lock_guard l(mu_);
  if (thread_) return;
  // Each new thread is built from the stored hooks, which is why they are kept as a member.
  thread_ = std::make_unique<DailyReportThread>(dailyrepqueue(), hooks_);
  thread_->start();
}

// The service stop traces an overrun in its list of workers.
bool ReportingSubsystem::stop_daily_report_thread() { return stop_thread(false); }

void ReportingSubsystem::renew_daily_report_thread() {
  // Passing true marks the stop as a renewal, so a report cut by it returns to the front of the
  // queue for the thread started next.
  if (!stop_thread(true)) core::trace(kThreadOverran, true);
  start_daily_report_thread();
}

// A thread that overruns the wait (a report query still hangs) ends on its own, on what it holds;
// the renewal's next thread takes the queue over meanwhile.
bool ReportingSubsystem::stop_thread(bool renewal) {
  std::unique_ptr<DailyReportThread> t;
  {
    std::lock_guard l(mu_);
    // Moving the pointer out leaves thread_ null, so a second stop returns true at once and a
    // start may build a new thread while this one is still being waited for.
    t = std::move(thread_);
  }
  if (!t) return true;
  t->request_stop(renewal);
  return t->wait(stop_wait_ms_);
}

void ReportingSubsystem::queue_daily_report(const std::string& what, int slot) { dailyrepqueue().append(what, slot); }

void ReportingSubsystem::start_report_worker() { report_worker().start(); }

bool ReportingSubsystem::stop_report_worker() { return report_worker().stop(stop_wait_ms_); }

std::string ReportingSubsystem::run_report_job(int kind, const std::vector<std::string>& lines) {
  // Kind 1 is a trend job; any other number is taken as analysis.
  const JobKind k = kind == 1 ? JobKind::Trend : JobKind::Analysis;
  ReportJob job(lines);
  // Shared with the work, because the worker still holds the work for a moment after it has woken
  // this caller.
  auto why = std::make_shared<std::string>();
  const bool ran = report_worker().run_and_wait(kind == 1 ? "Trend job" : "Analysis job", [k, job, why] {
    try {
      *why = run_job(k, job);
    } catch (const std::exception& e) {
      *why = e.what();
      throw;  // the worker logs it as for any job
    }
  });
  // Also the answer when a stop dropped the job from the queue before it began.
  if (!ran) return "the report worker does not run";
  return *why;
}

std::string ReportingSubsystem::report_schedule_text() { return schedctrl_text(); }

std::string ReportingSubsystem::report_job_refusal(const std::string& name, const std::vector<std::string>& lines) {
  // Names that are not report jobs are not checked here; an empty result means no objection.
  if (job_kind_of(name) == JobKind::None) return {};
  std::string why;
  if (!parse_schedule(ReportJob(lines).value("SCHED"), &why)) return why + ": the job would never run";
  return {};
}

std::vector<std::string> ReportingSubsystem::storage_accounting(int slot, const std::string& psel,
                                                                const std::string& pmon) {
  std::vector<std::string> lines;
  buildaccountingdata(slot, "ID", psel, pmon, lines);
  return lines;
}

void ReportingSubsystem::load_schedule_control() { load_schedctrl(); }

void ReportingSubsystem::free_schedule_control() { free_schedctrl(); }

void ReportingSubsystem::rebuild_report_schedule() { rebuildschedctrl(); }

void ReportingSubsystem::check_report_schedule() { checkschedjobs(); }

bool ReportingSubsystem::thread_running() const {
  std::lock_guard l(mu_);
  // Tells whether a thread object is held, so it is false after an overrun even while the old
  // thread is still finishing.
  return thread_ != nullptr;
}

void install_reporting_subsystem() {
  // The registry gets a plain pointer, so the object is static; a repeated call registers the same
  // one again.
  static ReportingSubsystem sub;
  core::entries().reporting = &sub;
  install_trend_module();
}

}  // namespace qorv::reporting
