// The main loop on a standalone asio io_context run by one thread; timers are steady_timers
// touched only on that thread, their state guarded so that any thread may switch them.
#include "platform/loop/main_loop.h"

#ifndef ASIO_STANDALONE
#define ASIO_STANDALONE
#endif
#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"

namespace qorv::platform {

namespace {

using SteadyTime = std::chrono::steady_clock::time_point;

// Clock milliseconds to real time, through the speed of the clock's test mode.
std::chrono::steady_clock::duration real_interval(int64_t clock_ms) {
  double speed = sys_clock().speed();
  if (!(speed > 0)) speed = 1.0;
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double, std::milli>(static_cast<double>(clock_ms) / speed));
}

std::string what_of(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ex.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

struct TimerState {
  // Fixed at creation.
  std::string name;
  bool repeating = false;
  MainLoop::Task handler;
  // Guarded by Impl::mu. `gen` changes with every switch, so a wait armed before is ignored.
  int64_t interval_ms = 0;
  bool enabled = false;
  uint64_t gen = 0;
  SteadyTime due{};
  // Loop thread only.
  std::optional<asio::steady_timer> timer;
  uint64_t wait_seq = 0;
};

struct MainLoop::Impl {
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work{
      asio::make_work_guard(io)};

  mutable std::mutex mu;
  std::map<TimerId, std::unique_ptr<TimerState>> timers;
  TimerId next_id = 1;
  bool started = false;
  bool stopping = false;
  bool ended = false;
  std::condition_variable ended_cv;
  ErrorHook hook;

  std::thread thread;
  std::atomic<std::thread::id> loop_id{};

  TimerState* find(TimerId id) const {
    auto it = timers.find(id);
    return it == timers.end() ? nullptr : it->second.get();
  }

  void report(const std::string& name, std::exception_ptr e) {
    ErrorHook h;
    {
      std::lock_guard l(mu);
      h = hook;
    }
    if (!h) return;
    try {
      h(name, what_of(e));
    } catch (...) {
      // The hook itself failed; nothing more to tell.
    }
  }

  // Caller holds mu: has the loop thread bring the timer's asio wait in line with its state.
  void schedule_sync(TimerState* t) {
    asio::post(io, [this, t] { sync(t); });
  }

  // Loop thread: arms the wait at `due`, or cancels it when the timer is off.
  void sync(TimerState* t) {
    std::unique_lock l(mu);
    const bool arm = t->enabled && t->interval_ms > 0 && !stopping;
    const SteadyTime due = t->due;
    const uint64_t gen = t->gen;
    l.unlock();
    if (!t->timer) t->timer.emplace(io);
    const uint64_t seq = ++t->wait_seq;
    if (!arm) {
      t->timer->cancel();
      return;
    }
    t->timer->expires_at(due);
    t->timer->async_wait([this, t, gen, seq](const asio::error_code& ec) {
      if (!ec && seq == t->wait_seq) fire(t, gen);
    });
  }

  void fire(TimerState* t, uint64_t gen) {
    {
      std::lock_guard l(mu);
      if (t->gen != gen || !t->enabled || stopping) return;
      if (!t->repeating) {
        t->enabled = false;
        ++t->gen;
      }
    }
    try {
      t->handler();
    } catch (...) {
      report(t->name, std::current_exception());
    }
    {
      std::lock_guard l(mu);
      if (!t->repeating || t->gen != gen || !t->enabled || stopping) return;
      // Like a window timer: the ticks keep their phase, and ticks missed while the handler ran
      // give one run at once, not a burst.
      const auto iv = real_interval(t->interval_ms);
      const auto now = std::chrono::steady_clock::now();
      if (iv.count() <= 0) return;
      t->due += iv;
      if (t->due <= now) t->due += (now - t->due) / iv * iv;
    }
    sync(t);
  }

  void cancel_all() {
    std::vector<TimerState*> all;
    {
      std::lock_guard l(mu);
      for (auto& [id, t] : timers) all.push_back(t.get());
    }
    for (TimerState* t : all) {
      ++t->wait_seq;
      if (t->timer) t->timer->cancel();
    }
  }

  void run() {
    loop_id.store(std::this_thread::get_id());
    for (;;) {
      try {
        io.run();
        break;
      } catch (...) {
        report("", std::current_exception());
      }
    }
    {
      std::lock_guard l(mu);
      ended = true;
    }
    ended_cv.notify_all();
  }
};

MainLoop::MainLoop() : impl_(std::make_unique<Impl>()) {}

MainLoop::~MainLoop() { stop(-1); }

MainLoop::TimerId MainLoop::add_timer(const std::string& name, int64_t interval_ms, bool repeating,
                                      Task handler) {
  auto t = std::make_unique<TimerState>();
  t->name = name;
  t->repeating = repeating;
  t->handler = std::move(handler);
  t->interval_ms = interval_ms;
  std::lock_guard l(impl_->mu);
  const TimerId id = impl_->next_id++;
  impl_->timers.emplace(id, std::move(t));
  return id;
}

void MainLoop::set_enabled(TimerId id, bool on) {
  std::lock_guard l(impl_->mu);
  TimerState* t = impl_->find(id);
  if (!t || t->enabled == on) return;
  if (on && impl_->stopping) return;  // a stopping loop starts nothing new
  t->enabled = on;
  ++t->gen;
  if (on) t->due = std::chrono::steady_clock::now() + real_interval(t->interval_ms);
  if (!impl_->stopping) impl_->schedule_sync(t);
}

bool MainLoop::enabled(TimerId id) const {
  std::lock_guard l(impl_->mu);
  TimerState* t = impl_->find(id);
  return t && t->enabled;
}

void MainLoop::set_interval(TimerId id, int64_t interval_ms) {
  std::lock_guard l(impl_->mu);
  TimerState* t = impl_->find(id);
  if (!t || t->interval_ms == interval_ms) return;
  t->interval_ms = interval_ms;
  if (!t->enabled || impl_->stopping) return;
  ++t->gen;
  t->due = std::chrono::steady_clock::now() + real_interval(interval_ms);
  impl_->schedule_sync(t);
}

bool MainLoop::post(Task fn) {
  std::lock_guard l(impl_->mu);
  if (impl_->stopping) return false;
  // Posted under the lock, so a stop that follows still sees it as work to finish.
  asio::post(impl_->io, [impl = impl_.get(), fn = std::move(fn)] {
    try {
      fn();
    } catch (...) {
      impl->report("", std::current_exception());
    }
  });
  return true;
}

bool MainLoop::run_sync(const Task& fn) {
  if (is_loop_thread()) {
    fn();
    return true;
  }
  struct Done {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::exception_ptr error;
  };
  auto done = std::make_shared<Done>();
  {
    std::lock_guard l(impl_->mu);
    if (!impl_->started || impl_->stopping) return false;
    asio::post(impl_->io, [done, &fn] {
      std::exception_ptr error;
      try {
        fn();
      } catch (...) {
        error = std::current_exception();
      }
      std::lock_guard dl(done->mu);
      done->error = error;
      done->done = true;
      done->cv.notify_all();
    });
  }
  // Work posted before a stop always runs before the loop thread ends, so this wait ends.
  std::unique_lock dl(done->mu);
  done->cv.wait(dl, [&] { return done->done; });
  if (done->error) std::rethrow_exception(done->error);
  return true;
}

bool MainLoop::is_loop_thread() const {
  return impl_->loop_id.load() == std::this_thread::get_id();
}

void MainLoop::set_error_hook(ErrorHook hook) {
  std::lock_guard l(impl_->mu);
  impl_->hook = std::move(hook);
}

bool MainLoop::start() {
  std::lock_guard l(impl_->mu);
  if (impl_->started || impl_->stopping) return false;
  impl_->started = true;
  impl_->thread = std::thread([impl = impl_.get()] { impl->run(); });
  return true;
}

bool MainLoop::stop(int64_t timeout_ms) {
  Impl& im = *impl_;
  std::unique_lock l(im.mu);
  if (!im.stopping) {
    im.stopping = true;
    for (auto& [id, t] : im.timers) {
      t->enabled = false;
      ++t->gen;
    }
    if (!im.started) return true;
    // Pending waits count as work: cancel them so the loop runs out of work and ends.
    asio::post(im.io, [&im] { im.cancel_all(); });
    im.work.reset();
  }
  if (!im.started) return true;
  if (is_loop_thread()) return false;
  if (timeout_ms < 0) {
    im.ended_cv.wait(l, [&] { return im.ended; });
  } else if (!im.ended_cv.wait_for(l, std::chrono::milliseconds(timeout_ms), [&] { return im.ended; })) {
    return false;
  }
  // Only one caller joins; others see the thread already joined.
  std::thread th = std::move(im.thread);
  l.unlock();
  if (th.joinable()) th.join();
  return true;
}

}  // namespace qorv::platform
