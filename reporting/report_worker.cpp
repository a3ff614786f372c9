// The report worker's queue and thread, and the report modules by job kind.
#include "reporting/report_worker.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

#include "core/base/service_env.h"
#include "core/log/trace.h"

namespace qorv::reporting {

namespace {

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
  bool stop = false;
  bool running = false;  // a thread is there to take work
  std::thread th;
  std::shared_ptr<Ticket> ended;  // set by the thread on its way out

  static void loop(const std::shared_ptr<State>& s, const std::shared_ptr<Ticket>& ended) {
    core::active_threads().fetch_add(1);
    core::trace("104 Report worker starting");
    for (;;) {
      Item it;
      {
        std::unique_lock<std::mutex> lock(s->mu);
        s->cv.wait(lock, [&] { return s->stop || !s->q.empty(); });
        if (s->stop) break;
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
      finish(it.ticket, true);
    }
    core::trace("104 Report worker ending");
    core::active_threads().fetch_sub(1);
    finish(ended, true);
  }
};

ReportWorker::ReportWorker() : st_(std::make_shared<State>()) {}

ReportWorker::~ReportWorker() { stop(10000); }

void ReportWorker::start() {
  std::lock_guard<std::mutex> lock(st_->mu);
  if (st_->running) return;
  st_->stop = false;
  st_->running = true;
  st_->ended = std::make_shared<Ticket>();
  st_->th = std::thread(&State::loop, st_, st_->ended);
}

bool ReportWorker::post(std::string what, Work work) {
  {
    std::lock_guard<std::mutex> lock(st_->mu);
    if (!st_->running || st_->stop) return false;
    st_->q.push_back(Item{std::move(what), std::move(work), nullptr});
  }
  st_->cv.notify_one();
  return true;
}

bool ReportWorker::run_and_wait(std::string what, Work work) {
  auto t = std::make_shared<Ticket>();
  {
    std::lock_guard<std::mutex> lock(st_->mu);
    if (!st_->running || st_->stop) return false;
    // Behind the clients' work already waiting, ahead of the scheduled work.
    auto at = st_->q.begin();
    while (at != st_->q.end() && at->ticket) ++at;
    st_->q.insert(at, Item{std::move(what), std::move(work), t});
  }
  st_->cv.notify_one();
  std::unique_lock<std::mutex> lock(t->mu);
  t->cv.wait(lock, [&] { return t->done; });
  return t->ran;
}

bool ReportWorker::stop(int64_t real_ms) {
  std::deque<Item> dropped;
  std::shared_ptr<Ticket> ended;
  std::thread th;
  {
    std::lock_guard<std::mutex> lock(st_->mu);
    if (!st_->running) return true;
    st_->stop = true;
    st_->running = false;
    dropped.swap(st_->q);
    ended = st_->ended;
    th = std::move(st_->th);
  }
  st_->cv.notify_all();
  for (auto& it : dropped) finish(it.ticket, false);
  bool done;
  {
    std::unique_lock<std::mutex> lock(ended->mu);
    done = ended->cv.wait_for(lock, std::chrono::milliseconds(real_ms), [&] { return ended->done; });
  }
  if (done) {
    th.join();
  } else {
    core::trace("104 Report worker still running at the stop", true);
    th.detach();  // it keeps the old state; a later start gets a fresh one
    st_ = std::make_shared<State>();
  }
  return done;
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
