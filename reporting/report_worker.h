// The one report worker: every trend and analysis job runs on its thread, one after the other,
// from a queue; a caller may wait for its job's end; the stop waits a bounded time.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "reporting/report_job.h"

namespace qorv::reporting {

class ReportWorker {
 public:
  using Work = std::function<void()>;

  ReportWorker();
  ~ReportWorker();  // asks to stop and waits (bounded) as stop() does
  ReportWorker(const ReportWorker&) = delete;
  ReportWorker& operator=(const ReportWorker&) = delete;

  // Starts the thread (again after a stop); nothing when it runs.
  void start();
  // Queues work under a name for the trace; false (nothing queued) when the worker does not run.
  // An exception that leaves the work is traced with the name and to the error log; the next
  // work runs.
  bool post(std::string what, Work work);
  // Queues the work and waits until it has ended: true, or false when the worker does not run
  // or stopped before the work began.
  // A client's work goes ahead of queued scheduled work (behind other waiting clients' work); the
  // work that runs now ends first.
  bool run_and_wait(std::string what, Work work);
  // Drops what is queued (waiting callers get false), lets the running work end and waits at
  // most real_ms real milliseconds; true when the thread has ended (a thread that has not is
  // left to end on its own).
  bool stop(int64_t real_ms);

  bool running() const;
  size_t queued() const;

 private:
  struct State;
  std::shared_ptr<State> st_;
};

// The collector's worker (started by the reporting subsystem).
ReportWorker& report_worker();

// Runs a job with the report module of its kind, on the calling thread (the worker calls it);
// a kind without a module traces so. Each module registers itself. Empty when the job did its
// work, else why not (a faulty job, a report file not written).
using JobRunner = std::function<std::string(const ReportJob&)>;
void set_job_runner(JobKind kind, JobRunner runner);
std::string run_job(JobKind kind, const ReportJob& job);

}  // namespace qorv::reporting
