// The signal thread: sigwait on SIGTERM, SIGINT and SIGHUP (blocked in every thread), the stop
// run once, SIGPIPE ignored for the process.
#include "platform/loop/signal_stop.h"

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <ctime>
#include <mutex>
#include <thread>

namespace qorv::platform {

namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void block_stop_signals() {
  sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  struct sigaction sa {};
  sa.sa_handler = SIG_IGN;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGPIPE, &sa, nullptr);
}

sigset_t child_default_signals() {
  sigset_t set = stop_set();
  sigaddset(&set, SIGPIPE);
  return set;
}

struct SignalStop::Impl {
  std::function<void()> on_stop;
  std::mutex mu;
  std::condition_variable cv;
  bool started = false;
  bool quitting = false;
  bool requested = false;
  bool stop_begun = false;
  bool stop_done = false;
  std::atomic<int> signal{0};
  std::thread thread;
  pthread_t tid{};

  void run() {
    const sigset_t set = stop_set();
    for (;;) {
      int sig = 0;
      if (sigwait(&set, &sig) != 0) continue;
      bool run_stop = false;
      {
        std::lock_guard l(mu);
        if (quitting) return;
        if (sig == SIGHUP) continue;
        if (!stop_begun) {
          stop_begun = true;
          run_stop = true;
          signal.store(requested ? 0 : sig);
        }
      }
      if (!run_stop) continue;  // a later signal while or after stopping changes nothing
      try {
        on_stop();
      } catch (...) {
        // The stop is over either way; the waiter must not hang.
      }
      {
        std::lock_guard l(mu);
        stop_done = true;
      }
      cv.notify_all();
    }
  }
};

SignalStop::SignalStop(std::function<void()> on_stop) : impl_(std::make_unique<Impl>()) {
  impl_->on_stop = std::move(on_stop);
}

SignalStop::~SignalStop() {
  Impl& im = *impl_;
  {
    std::lock_guard l(im.mu);
    im.quitting = true;
    if (im.started) pthread_kill(im.tid, SIGTERM);
  }
  if (im.thread.joinable()) im.thread.join();
  // Stop signals that came after the thread's last wait would stay pending for good.
  const sigset_t set = stop_set();
  const timespec zero{0, 0};
  while (sigtimedwait(&set, nullptr, &zero) > 0) {
  }
}

bool SignalStop::start() {
  Impl& im = *impl_;
  std::lock_guard l(im.mu);
  if (im.started) return false;
  // The thread starts with the signals blocked even if the caller forgot block_stop_signals,
  // so a SIGTERM sent to it is always taken by sigwait.
  sigset_t set = stop_set(), old;
  pthread_sigmask(SIG_BLOCK, &set, &old);
  im.thread = std::thread([&im] { im.run(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  im.tid = im.thread.native_handle();
  im.started = true;
  if (im.requested) pthread_kill(im.tid, SIGTERM);
  return true;
}

void SignalStop::request_stop() {
  Impl& im = *impl_;
  std::lock_guard l(im.mu);
  if (im.requested || im.stop_begun) return;
  im.requested = true;
  if (im.started) pthread_kill(im.tid, SIGTERM);
}

void SignalStop::wait() {
  std::unique_lock l(impl_->mu);
  impl_->cv.wait(l, [&] { return impl_->stop_done; });
}

int SignalStop::stop_signal() const { return impl_->signal.load(); }

}  // namespace qorv::platform
