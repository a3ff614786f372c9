// A console's watchdog timer (`Timer3`): a repeating timer of the main loop, disabled until the
// console starts. Without a loop (tests) it only keeps its state and the test calls the tick.
#pragma once
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "platform/loop/main_loop.h"

namespace qorv::console {

class WatchdogTimer {
 public:
  // Made once per slot: main-loop timers are never removed, so a slot's next console reuses it.
  WatchdogTimer(platform::MainLoop* loop, const std::string& name, int64_t interval_ms, std::function<void()> tick);
  void enable();
  void disable();
  bool enabled() const;
  // A changed interval of an enabled timer starts anew (as a form timer does).
  void set_interval(int64_t ms);
  int64_t interval() const;
  // Disabled and back to `interval_ms`, for a new console in the slot.
  void reset(int64_t interval_ms);

 private:
  platform::MainLoop* loop_;
  platform::MainLoop::TimerId id_ = -1;
  mutable std::mutex mu_;
  bool enabled_ = false;
  int64_t interval_;
};

}  // namespace qorv::console
