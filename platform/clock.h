// Injected time: Clock (local wall time as TDateTime, and a monotonic reading) and Sleeper.
// The process has one of each; tests install fakes, the programs the real ones, which follow
// the test mode of QORV_CLOCK ("2026-12-16T05:59:00 x60": start there, run 60 times faster;
// "... x60 @<ms>": that time was at <ms> of the system's monotonic clock, so that every process
// given the same text runs on one time line).
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/tdatetime.h"

namespace qorv::platform {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual TDateTime now() const = 0;
  // now() as the system last set it down, at most a timer tick (a few milliseconds) behind, and
  // cheaper to read: for what reads the time over and over at a second's resolution (the stamps
  // of console lines). A clock without a cheaper reading gives now().
  virtual TDateTime now_coarse() const { return now(); }
  // Monotonic milliseconds on the clock's own scale (test mode runs faster).
  virtual int64_t monotonic_ms() const = 0;
  // How many clock milliseconds pass in one real millisecond (1 unless in test mode).
  virtual double speed() const { return 1.0; }
};

class Sleeper {
 public:
  virtual ~Sleeper() = default;
  // Waits the given clock milliseconds.
  virtual void sleep_ms(int64_t ms) = 0;
};

// The real clock; with a test mode the local time starts at `start` and runs `speed` times faster.
class SystemClock : public Clock, public Sleeper {
 public:
  SystemClock();
  // `origin_ms` is the monotonic reading (steady_clock, milliseconds) at `start`; negative: now.
  SystemClock(TDateTime start, double speed, int64_t origin_ms = -1);
  TDateTime now() const override;
  TDateTime now_coarse() const override;
  int64_t monotonic_ms() const override;
  double speed() const override { return speed_; }
  void sleep_ms(int64_t ms) override;
  // QORV_CLOCK's value for this time line (test mode only).
  std::string test_clock_text() const;

 private:
  bool test_mode_ = false;
  TDateTime start_ = 0;
  double speed_ = 1.0;
  std::chrono::steady_clock::time_point origin_;
};

// Parses QORV_CLOCK's value; false when it is malformed. `origin_ms` gets the monotonic
// reading after "@", or -1 when there is none.
bool parse_test_clock(const std::string& text, TDateTime& start, double& speed, int64_t* origin_ms = nullptr);

// The system's monotonic clock in milliseconds, the reading QORV_CLOCK's "@" names.
int64_t monotonic_now_ms();

// Fake for tests: time moves only when told, or by the fake sleeper's sleeps.
class FakeClock : public Clock, public Sleeper {
 public:
  explicit FakeClock(TDateTime start = 46372.25);  // 2026-12-16 06:00
  TDateTime now() const override;
  int64_t monotonic_ms() const override;
  void sleep_ms(int64_t ms) override;  // advances the clock, never waits
  void set(TDateTime t);
  void advance_ms(int64_t ms);
  int64_t slept_ms() const;

 private:
  mutable std::mutex mu_;
  std::atomic<TDateTime> now_;  // written under mu_; read without it (every trace line reads it)
  int64_t mono_ = 0;
  int64_t slept_ = 0;
};

Clock& sys_clock();
Sleeper& sys_sleeper();
// Shorthands.
inline TDateTime now() { return sys_clock().now(); }
inline TDateTime now_coarse() { return sys_clock().now_coarse(); }
inline void sleep_ms(int64_t ms) { sys_sleeper().sleep_ms(ms); }
// Installs the process clock and sleeper (not owned; must outlive their use). nullptr restores
// the real one.
void set_clock(Clock* c, Sleeper* s);
// Installs the real clock, in test mode when QORV_CLOCK is set; false when it is malformed.
bool init_clock_from_env();

// In test mode, "QORV_CLOCK=<start> x<speed> @<origin>" for a child process, so that the child
// runs on this process's time line however late it starts; empty otherwise.
std::string child_clock_env();

// Scoped installer for tests.
class ScopedFakeClock {
 public:
  explicit ScopedFakeClock(TDateTime start = 46372.25) : fake_(start) { set_clock(&fake_, &fake_); }
  ~ScopedFakeClock() { set_clock(nullptr, nullptr); }
  FakeClock& operator*() { return fake_; }
  FakeClock* operator->() { return &fake_; }

 private:
  FakeClock fake_;
};

}  // namespace qorv::platform
