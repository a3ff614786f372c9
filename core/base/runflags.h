// The collector's running flags (one byte each) and the per-slot alert times.
#pragma once
#include <array>
#include <atomic>
#include <mutex>

#include "core/base/service_env.h"
#include "platform/tdatetime.h"

namespace qorv::core {

enum RunFlag {
  kRunHistory0 = 0,  // 0, 1, 2: the three history workers
  kRunHistory1 = 1,
  kRunHistory2 = 2,
  kRunGridBuild = 3,   // 30-day grid build
  kRunMin15 = 4,       // 15-minute collection
  kRunAlertCheck = 5,  // alert check
  kRunMinuteClock = 6  // minute clock initialised
};

std::array<std::atomic<bool>, 7>& runflags();

// Sets the flag when it was clear; false when it was already set (one thread at a time).
inline bool try_set_runflag(RunFlag f) {
  bool expected = false;
  return runflags()[f].compare_exchange_strong(expected, true);
}
inline void clear_runflag(RunFlag f) { runflags()[f] = false; }

// TDateTime of the last alert mail of each slot.
class AlertTimes {
 public:
  platform::TDateTime get(int slot) const;
  void set(int slot, platform::TDateTime t);
  void clear();

 private:
  mutable std::mutex mu_;
  std::array<platform::TDateTime, kSlots> t_{};
};
AlertTimes& alerttimes();

}  // namespace qorv::core
