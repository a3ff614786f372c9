/*
 * Builds daily reports on one background thread that polls a queue and works off its entries in
 * turn. An entry starting with "a" asks for one server's report, and one starting with "c" for the
 * consolidated report after a refresh of the online servers' event data. The public class only
 * forwards to a shared body, which the running thread holds as well. A stop request is checked
 * between sleeps and entries and is handed to the report build, so that a long build can end
 * early.
 */
#include "reporting/report_thread.h"

#include <atomic>
#include <exception>
#include <mutex>

#include "core/base/due_dates.h"
#include "core/base/service_env.h"
#include "core/base/worker_gate.h"
#include "core/evgrids/grid_build.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/scheduler/minute_jobs.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/sys/malloc_arenas.h"
#include "reporting/report_builder.h"

namespace qorv::reporting {

namespace {
std::mutex g_consolidated_mu;
std::function<void()> g_consolidated;

bool slot_in_range(int s) { return s >= 0 && s < core::kSlots; }
}  // namespace

void set_consolidated_report(std::function<void()> f) {
  std::lock_guard l(g_consolidated_mu);
  g_consolidated = std::move(f);
}

void collect_and_build_dailyrep() {
  std::function<void()> f;
  {
    std::lock_guard l(g_consolidated_mu);
    // The function is copied under the lock and called outside it, so a long report does not block
    // a caller that sets a new one, and the function may itself call set_consolidated_report.
    f = g_consolidated;
  }
  if (f)
    f();
  else
    core::trace("100 consolidated daily report is not built by this collector yet");
}

ReportThreadHooks default_report_hooks() {
  ReportThreadHooks h;
  h.refresh = [](int s) { core::buildevdataoneserver(s, "1"); };
  h.build = [](RepContext& c, int s, const std::function<bool()>& stopping) { return builddailyrep(c, s, stopping); };
  h.consolidated = collect_and_build_dailyrep;
  h.needs_refresh = [](int s) {
    // Whole days are compared. With today 46372, a last update on 46371 gives 46371 > 46371 and
    // needs nothing, while one on 46370 does.
    return platform::date_of(platform::now()) - 1 > platform::date_of(core::due_dates().lastevgridupdate(s));
  };
  h.online = [](int s) { return core::server_online(core::servarr().get(s)); };
  h.in_use = [](int s) {
    const core::tservrec r = core::servarr().get(s);
    // The name must also work as a single path part, because the report is saved in a folder of
    // that name.
    return r.inuse != 0 && core::is_safe_path_component(r.name());
  };
  return h;
}

// What the thread uses, held by the thread as long as it runs: a stop whose wait runs out frees
// the DailyReportThread, not this.
struct DailyReportThread::Body {
  Body(DailyReportQueue& q, ReportThreadHooks h) : q_(q), h_(std::move(h)) {}

  bool stop_requested() const { return gate_.stopping(); }
  void work(RepContext& c, const QueueEntry& e);
  void drain(RepContext& c);
  void execute();

  DailyReportQueue& q_;
  ReportThreadHooks h_;
  std::atomic<bool> renewal_{false};
  core::WorkerGate gate_;  // the one thread; its stop request is the thread's
};

DailyReportThread::DailyReportThread(DailyReportQueue& q, ReportThreadHooks hooks)
    : b_(std::make_shared<Body>(q, std::move(hooks))) {}

DailyReportThread::~DailyReportThread() { request_stop(); }

void DailyReportThread::start() {
  // The lambda's copy of the pointer keeps the body alive without the owner. The bare throw passes
  // on the exception being handled, so the second function has to be called from within a catch.
  b_->gate_.start([b = b_] { b->execute(); }, [](const std::exception&) { throw; });
}

void DailyReportThread::request_stop(bool renewal) {
  // The flag is set before the stop, so a thread that sees the stop also sees that it is a
  // renewal. A later plain stop does not clear it.
  if (renewal) b_->renewal_.store(true);
  b_->gate_.request_stop();
}

bool DailyReportThread::stop_requested() const { return b_->stop_requested(); }

bool DailyReportThread::wait(int64_t real_ms) { return b_->gate_.await(real_ms); }

void DailyReportThread::execute() { b_->execute(); }

void DailyReportThread::drain(RepContext& c) { b_->drain(c); }

void DailyReportThread::Body::work(RepContext& c, const QueueEntry& e) {
  if (e.text.rfind("a", 0) == 0) {
    const int s = e.slot;
    // A slot out of use has no folder to save in, and its lists would carry no name.
    if (!slot_in_range(s) || !h_.in_use(s)) {
      core::trace("100 dailyrepthread dropped the report of slot " + std::to_string(s) + " : server not in use");
      return;
    }
    if (h_.needs_refresh(s)) h_.refresh(s);
    // Only a build that returned false while a stop is asked goes on to the lines below. A
    // finished report is not queued again even if the stop came meanwhile, nor is one that failed
    // without a stop.
    if (h_.build(c, s, [this] { return stop_requested(); }) || !stop_requested()) return;
    const std::string name = c.servername.empty() ? "slot " + std::to_string(s) : c.servername;
    if (renewal_.load()) {
      // Goes to the front, so the report that was cut keeps its place before the entries still
      // waiting.
      q_.put_front(e);
      core::trace("100 builddailyrep report of " + name + " was cut by the thread's renewal, queued again", true);
    } else {
      core::trace("100 builddailyrep report of " + name + " was cut by the service stop, not saved", true);
    }
  } else if (e.text.rfind("c", 0) == 0) {
    for (int s = 0; s < core::kSlots; ++s)
      if (h_.online(s) && h_.needs_refresh(s)) h_.refresh(s);
    h_.consolidated();
  }
}

void DailyReportThread::Body::drain(RepContext& c) {
  while (!stop_requested()) {
    // The entry leaves the queue before the work starts, so one whose work throws is logged and
    // not tried again.
    std::optional<QueueEntry> e = q_.take_front();
    if (!e) break;
    try {
      work(c, *e);
    } catch (const std::exception& ex) {
      core::trace(std::string("100 dailyrepthread exception : ") + ex.what(), true);
    }
    // Runs after a failure too, because the next entry uses the same context.
    c.clear_run();
    platform::give_back_freed_heap();  // a report of 5,000 nodes frees tens of MB
  }
}

void DailyReportThread::Body::execute() {
  core::trace("100 builddailyrep thread starting");
  ++core::active_threads();
  {
    std::unique_ptr<RepContext> c = std::make_unique<RepContext>();
    int polls = 0;
    while (!stop_requested()) {
      // Ten sleeps of one second instead of one of ten, so a stop is noticed after about a second.
      for (int64_t slept = 0; slept < kPollMs && !stop_requested(); slept += 1000) platform::sleep_ms(1000);
      if (stop_requested()) break;
      // Eighteen polls of ten seconds make a sign of life about every three minutes, later when
      // reports take time in between.
      if (++polls >= kAlivePolls) {
        core::trace("100 dailyrepthread is alive and kicking, workcount=" + std::to_string(q_.size()));
        polls = 0;
      }
      drain(*c);
    }
    try {
      core::trace("100 builddailyrep thread beginning shutdown");
      // The context is dropped before the active thread count goes down, so the count still
      // includes this thread while its tables are given back.
      c.reset();  // the work tables go back to the pool
    } catch (const std::exception& ex) {
      core::trace(std::string("100 builddailyrep thread shutdown exception : ") + ex.what(), true);
    }
  }
  --core::active_threads();
  core::trace("100 builddailyrep thread ending");
}

}  // namespace qorv::reporting
