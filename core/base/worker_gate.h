// One shape for the collector's worker threads: start a pass (counted before its thread starts),
// ask the passes to stop, and await them with a bound.
//
// A pass that overruns the bound is left to run on its detached thread. It must own, or hold a
// shared_ptr to, everything it touches after the await: the stop goes on to save and free what
// the gate does not keep. The gate's own count lives in a shared state each thread holds, so a
// late pass never touches a gate that is gone (a file-level gate ends with the program).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace qorv::core {

class WorkerGate {
 public:
  // Runs `pass` on a detached thread, counted from before the thread starts. When the thread
  // cannot start, `failed` is told why (still counted, so an await does not end before it) and
  // false is returned; `failed` may rethrow, the count is given back all the same.
  bool start(std::function<void()> pass, const std::function<void(const std::exception&)>& failed) {
    enter();
    try {
      std::thread([st = st_, pass = std::move(pass)] {
        pass();
        leave(*st);
      }).detach();
      return true;
    } catch (const std::exception& e) {
      struct Leave {
        WorkerGate& g;
        ~Leave() { g.leave(); }
      } leave_after{*this};
      failed(e);
      return false;
    }
  }

  void request_stop() { st_->stop = true; }
  bool stopping() const { return st_->stop; }
  // A new round of passes: the stop of the last one no longer holds.
  void clear_stop() { st_->stop = false; }

  bool alive() const { return running() > 0; }
  int running() const {
    std::lock_guard l(st_->mu);
    return st_->running;
  }
  // Waits at most real_ms real milliseconds for every pass to end; true when none runs.
  bool await(int64_t real_ms) {
    std::unique_lock l(st_->mu);
    return st_->cv.wait_for(l, std::chrono::milliseconds(real_ms), [this] { return st_->running == 0; });
  }
  // Asks the passes to end, then awaits them.
  bool stop(int64_t real_ms) {
    request_stop();
    return await(real_ms);
  }

  // The count alone, for a pass run on the caller's own thread.
  void enter() {
    std::lock_guard l(st_->mu);
    ++st_->running;
  }
  void leave() { leave(*st_); }

 private:
  struct State {
    mutable std::mutex mu;
    std::condition_variable cv;
    int running = 0;
    std::atomic<bool> stop{false};
  };
  static void leave(State& st) {
    std::lock_guard l(st.mu);
    --st.running;
    st.cv.notify_all();
  }

  std::shared_ptr<State> st_ = std::make_shared<State>();
};

}  // namespace qorv::core
