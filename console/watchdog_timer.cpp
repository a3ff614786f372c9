// The watchdog timer over a main-loop timer.
#include "console/watchdog_timer.h"

namespace qorv::console {

WatchdogTimer::WatchdogTimer(platform::MainLoop* loop, const std::string& name, int64_t interval_ms,
                             std::function<void()> tick)
    : loop_(loop), interval_(interval_ms) {
  // Without a loop, id_ stays -1 and tick is dropped here.
  if (loop_) id_ = loop_->add_timer(name, interval_ms, true, std::move(tick));
}

void WatchdogTimer::enable() {
  std::lock_guard l(mu_);
  enabled_ = true;
  // The loop is told while mu_ is held, so enabled_ and the loop's timer change in the same order
  // when threads compete.
  if (loop_) loop_->enable(id_);
}

void WatchdogTimer::disable() {
  std::lock_guard l(mu_);
  enabled_ = false;
  if (loop_) loop_->disable(id_);
}

bool WatchdogTimer::enabled() const {
  std::lock_guard l(mu_);
  return enabled_;
}

void WatchdogTimer::set_interval(int64_t ms) {
  std::lock_guard l(mu_);
  // Setting the same interval again returns before the loop is called, so it cannot restart the
  // running period.
  if (ms == interval_) return;
  interval_ = ms;
  if (loop_) loop_->set_interval(id_, ms);
}

int64_t WatchdogTimer::interval() const {
  std::lock_guard l(mu_);
  return interval_;
}

void WatchdogTimer::reset(int64_t interval_ms) {
  std::lock_guard l(mu_);
  enabled_ = false;
  interval_ = interval_ms;
  if (loop_) {
    // Disabled first, so the new interval is not set on a running timer.
    loop_->disable(id_);
    loop_->set_interval(id_, interval_ms);
  }
}

}  // namespace qorv::console
