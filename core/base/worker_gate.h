// One shape for the collector's detached worker threads: a count of running passes that the
// stop can wait for, a stop request the passes look at, and the start of a detached thread.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>

namespace qorv::core {

class WorkerGate {
 public:
  void enter() {
    std::lock_guard l(mu_);
    ++running_;
  }
  void leave() {
    std::lock_guard l(mu_);
    --running_;
    cv_.notify_all();
  }
  bool alive() const {
    std::lock_guard l(mu_);
    return running_ > 0;
  }
  // Waits at most real_ms real milliseconds for every pass to end; true when none runs.
  bool wait(int64_t real_ms) {
    std::unique_lock l(mu_);
    return cv_.wait_for(l, std::chrono::milliseconds(real_ms), [this] { return running_ == 0; });
  }
  // Asks the passes to end, then waits like wait().
  bool stop(int64_t real_ms) {
    stop_ = true;
    return wait(real_ms);
  }
  bool stopping() const { return stop_; }
  void clear_stop() { stop_ = false; }

  // Runs `pass` on a detached thread, counted from before the thread starts. When the thread
  // cannot start, `failed` is told why and the count is given back.
  void start_detached(std::function<void()> pass, const std::function<void(const std::exception&)>& failed) {
    enter();
    try {
      std::thread([this, pass = std::move(pass)] {
        pass();
        leave();
      }).detach();
    } catch (const std::exception& e) {
      failed(e);
      leave();
    }
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  int running_ = 0;
  std::atomic<bool> stop_{false};
};

}  // namespace qorv::core
