// `tdailyrepthread`: the one thread that builds the daily reports, polling the queue every 10
// seconds on the collector's clock.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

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
  ~DailyReportThread();  // asks to stop and awaits the thread when it is still joinable

  // Starts `execute` on a thread of its own.
  void start();
  // A renewal's stop puts a report that it cuts short back at the front of the queue for the
  // next thread; the service stop leaves it unsaved. Both error-log which server's report it was.
  void request_stop(bool renewal = false);
  bool stop_requested() const { return stop_->load(); }
  // Waits at most real_ms real milliseconds; true when the thread has ended (it is then joined,
  // else it is left to end on its own).
  bool wait(int64_t real_ms);

  // The body: the polls until a stop is asked, then the shutdown.
  void execute();
  // One poll's work: the queue's entries one after the other until it is empty or a stop is
  // asked (the rest stay queued).
  void drain(RepContext& c);

 private:
  void work(RepContext& c, const QueueEntry& e);

  DailyReportQueue& q_;
  ReportThreadHooks h_;
  std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> renewal_{false};
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  std::shared_ptr<Done> done_ = std::make_shared<Done>();
  std::thread th_;
};

}  // namespace qorv::reporting
