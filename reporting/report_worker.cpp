// The report worker's queue and thread, and the report modules by job kind.
#include "reporting/report_worker.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>

#include "core/base/service_env.h"
#include "core/base/worker_gate.h"
#include "core/log/trace.h"

namespace qorv::reporting {

namespace {

// A waiting caller and the worker thread meet here: the caller sleeps on cv until done is set,
// then reads ran. Both sides hold it by shared_ptr, so it lasts until the later of them lets go.
struct Ticket {
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  bool ran = false;
};

struct Item {
  std::string what;
  ReportWorker::Work work;
  std::shared_ptr<Ticket> ticket;  // set when a caller waits
};

// Work queued by post() carries no ticket, so null is normal here. Both flags change under the
// mutex, so a woken caller that sees done also sees the final ran.
void finish(const std::shared_ptr<Ticket>& t, bool ran) {
  if (!t) return;
  std::lock_guard<std::mutex> lock(t->mu);
  t->done = true;
  t->ran = ran;
  t->cv.notify_all();
}

}  // namespace

struct ReportWorker::State {
  mutable std::mutex mu;
  std::condition_variable cv;
  std::deque<Item> q;
  bool running = false;  // a thread is there to take work
  // The one thread, which holds this state; its stop request (made under mu) ends the loop.
  core::WorkerGate gate;

  static void loop(const std::shared_ptr<State>& s) {
    core::active_threads().fetch_add(1);
    core::trace("104 Report worker starting");
    for (;;) {
      // A fresh item each round, so a work and what it captured are destroyed before the thread
      // waits for the next one.
      Item it;
      {
        std::unique_lock<std::mutex> lock(s->mu);
        s->cv.wait(lock, [&] { return s->gate.stopping() || !s->q.empty(); });
        // The stop is tested before the queue is touched, so work still queued when the stop
        // arrives is not begun.
        if (s->gate.stopping()) break;
        it = std::move(s->q.front());
        s->q.pop_front();
      }
      try {
        it.work();
      } catch (const std::exception& e) {
        core::trace("104 " + it.what + " exception : " + e.what(), true);
      } catch (...) {
        core::trace("104 " + it.what + " exception : unknown", true);
      }
      // Reached after an exception too: true tells the caller that the work ran to its end, not
      // that it succeeded.
      finish(it.ticket, true);
    }
    core::trace("104 Report worker ending");
    core::active_threads().fetch_sub(1);
  }
};

ReportWorker::ReportWorker() : st_(std::make_shared<State>()) {}

ReportWorker::~ReportWorker() { stop(10000); }

void ReportWorker::start() {
  std::lock_guard<std::mutex> lock(st_->mu);
  if (st_->running) return;
  // After a stop that ended in time the same state is used again with its stop request still set;
  // uncleared, the new loop would break at once.
  st_->gate.clear_stop();
  st_->running = true;
  st_->gate.start([s = st_] { State::loop(s); }, [this](const std::exception&) {
    st_->running = false;
    throw;
  });
}

bool ReportWorker::post(std::string what, Work work) {
  {
    std::lock_guard<std::mutex> lock(st_->mu);
    if (!st_->running || st_->gate.stopping()) return false;
    st_->q.push_back(Item{std::move(what), std::move(work), nullptr});
  }
  st_->cv.notify_one();
  return true;
}

bool ReportWorker::run_and_wait(std::string what, Work work) {
  auto t = std::make_shared<Ticket>();
  {
    std::lock_guard<std::mutex> lock(st_->mu);
    if (!st_->running || st_->gate.stopping()) return false;
    // Behind the clients' work already waiting, ahead of the scheduled work.
    auto at = st_->q.begin();
    while (at != st_->q.end() && at->ticket) ++at;
    // Items with a ticket form the front of the queue. With [client A, job 1, job 2] the scan
    // stops at job 1 and the new item goes to index 1.
    st_->q.insert(at, Item{std::move(what), std::move(work), t});
  }
  st_->cv.notify_one();
  std::unique_lock<std::mutex> lock(t->mu);
  // Work running on this worker must not call this: its one thread would wait for an item that
  // only it can take.
  t->cv.wait(lock, [&] { return t->done; });
  return t->ran;
}

bool ReportWorker::stop(int64_t real_ms) {
  std::deque<Item> dropped;
  {
    std::lock_guard<std::mutex> lock(st_->mu);
    if (!st_->running) return true;
    st_->gate.request_stop();
    st_->running = false;
    // Emptied under the lock that also clears running, so no item can slip in afterwards and leave
    // its caller without an answer.
    dropped.swap(st_->q);
  }
  st_->cv.notify_all();
  // Done before the wait below, so dropped callers return at once instead of sitting out the
  // running work.
  for (auto& it : dropped) finish(it.ticket, false);
  if (st_->gate.await(real_ms)) return true;
  core::trace("104 Report worker still running at the stop", true);
  st_ = std::make_shared<State>();  // the thread keeps the old state; a later start gets a fresh one
  return false;
}

bool ReportWorker::running() const {
  std::lock_guard<std::mutex> lock(st_->mu);
  return st_->running;
}

size_t ReportWorker::queued() const {
  std::lock_guard<std::mutex> lock(st_->mu);
  return st_->q.size();
}

ReportWorker& report_worker() {
  static ReportWorker w;
  return w;
}

namespace {
std::mutex& runners_mu() {
  static std::mutex m;
  return m;
}
// The kind's value is the index, so it must lie between 0 and 2. Callers hold runners_mu().
JobRunner& runner_of(JobKind k) {
  static JobRunner r[3];
  return r[static_cast<int>(k)];
}
}  // namespace

void set_job_runner(JobKind kind, JobRunner runner) {
  std::lock_guard<std::mutex> lock(runners_mu());
  runner_of(kind) = std::move(runner);
}

std::string run_job(JobKind kind, const ReportJob& job) {
  JobRunner r;
  {
    std::lock_guard<std::mutex> lock(runners_mu());
    // Copied so that the job runs without the lock: a long job does not block set_job_runner, and
    // replacing the runner does not destroy the one in use.
    r = runner_of(kind);
  }
  if (!r) {
    const std::string why = "no report module for job kind " + std::to_string(static_cast<int>(kind));
    core::trace("104 No report module for job kind " + std::to_string(static_cast<int>(kind)), true);
    return why;
  }
  return r(job);
}

}  // namespace qorv::reporting
