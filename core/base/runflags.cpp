/*
 * Holds the run flags and alert times as function-local statics, built on first use with flags
 * clear and times 0.
 */
#include "core/base/runflags.h"

namespace qorv::core {

std::array<std::atomic<bool>, 7>& runflags() {
  static std::array<std::atomic<bool>, 7> f{};
  return f;
}

platform::TDateTime AlertTimes::get(int slot) const {
  std::lock_guard l(mu_);
  return slot >= 0 && slot < kSlots ? t_[slot] : 0;
}

void AlertTimes::set(int slot, platform::TDateTime t) {
  std::lock_guard l(mu_);
  // Slots outside 0 to 30 are ignored.
  if (slot >= 0 && slot < kSlots) t_[slot] = t;
}

void AlertTimes::clear() {
  std::lock_guard l(mu_);
  t_.fill(0);
}

AlertTimes& alerttimes() {
  static AlertTimes a;
  return a;
}

}  // namespace qorv::core
