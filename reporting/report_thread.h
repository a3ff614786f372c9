// `tdailyrepthread`: the one thread that builds the daily reports, polling the queue every 10
// seconds on the collector's clock.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "reporting/daily_report_queue.h"
#include "reporting/report_context.h"

namespace qorv::reporting {

inline constexpr int64_t kPollMs = 10000;
inline constexpr int kAlivePolls = 18;

// What the thread calls; the defaults are the collector's.
struct ReportThreadHooks {
  std::function<void(int slot)> refresh;                                          // buildevdataoneserver(slot, "1")
  // builddailyrep; false when a stop cut the run short
  std::function<bool(RepContext&, int slot, const std::function<bool()>&)> build;
  std::function<void()> consolidated;                                              // collect_and_build_dailyrep
  std::function<bool(int slot)> needs_refresh;  // yesterday later than lastevgridupdate1[slot]
  std::function<bool(int slot)> online;         // in use and online
  std::function<bool(int slot)> in_use;         // in use with a folder name
};
ReportThreadHooks default_report_hooks();

// The consolidated report's entry point; until that report is built here it traces that it is not.
void set_consolidated_report(std::function<void()> f);
void collect_and_build_dailyrep();

class DailyReportThread {
 public:
  DailyReportThread(DailyReportQueue& q, ReportThreadHooks hooks);
  // Asks to stop; a thread that still runs ends on what it holds (the queue is the collector's,
  // never freed).
  ~DailyReportThread();
  DailyReportThread(const DailyReportThread&) = delete;
  DailyReportThread& operator=(const DailyReportThread&) = delete;

  // Starts `execute` on a thread of its own (its pass of a WorkerGate), which holds all the
  // thread uses; throws when the thread cannot start.
  void start();
  // A renewal's stop puts a report that it cuts short back at the front of the queue for the
  // next thread; the service stop leaves it unsaved. Both error-log which server's report it was.
  void request_stop(bool renewal = false);
  bool stop_requested() const;
  // Waits at most real_ms real milliseconds; true when the thread has ended (else it is left to
  // end on its own, on what it holds).
  bool wait(int64_t real_ms);

  // The body: the polls until a stop is asked, then the shutdown.
  void execute();
  // One poll's work: the queue's entries one after the other until it is empty or a stop is
  // asked (the rest stay queued).
  void drain(RepContext& c);

 private:
  struct Body;
  std::shared_ptr<Body> b_;
};

}  // namespace qorv::reporting
