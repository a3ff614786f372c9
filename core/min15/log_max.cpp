// The daily largest log use per slot, with the day each slot's "today" values belong to.
#include "core/min15/log_max.h"

#include <algorithm>
#include <limits>
#include <mutex>

#include "core/base/service_env.h"

namespace qorv::core {

namespace {

struct LogMaxTable {
  std::mutex mu;
  std::array<tlogmax, kSlots> v{};
  std::array<platform::TDateTime, kSlots> day{};  // the day of [2] and [3]; 0 when none seen
};

LogMaxTable& table() {
  static LogMaxTable t;
  return t;
}

int32_t clamp32(int64_t x) {
  return static_cast<int32_t>(std::clamp<int64_t>(x, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// The day in [2] and [3] ends: it becomes the previous day when the next day follows it
// directly, else the previous day had no sample and counts 0.
void roll(tlogmax& m, bool next_day) {
  m[0] = next_day ? m[2] : 0;
  m[1] = next_day ? m[3] : 0;
  m[2] = 0;
  m[3] = 0;
}

}  // namespace

tlogmax logmax(int slot) {
  if (slot < 0 || slot >= kSlots) return {};
  LogMaxTable& t = table();
  std::lock_guard l(t.mu);
  return t.v[slot];
}

void logmax_sample(int slot, int hour, int minute, platform::TDateTime now,
                   std::optional<std::pair<int64_t, int64_t>> used) {
  if (slot < 0 || slot >= kSlots) return;
  LogMaxTable& t = table();
  std::lock_guard l(t.mu);
  tlogmax& m = t.v[slot];
  platform::TDateTime& seen = t.day[slot];
  const bool midnight_run = hour == 0 && minute == 0;
  const platform::TDateTime today = platform::date_of(now);
  const platform::TDateTime sample_day = midnight_run ? today - 1 : today;
  if (seen != 0 && sample_day > seen) roll(m, sample_day - seen < 1.5);
  if (seen == 0 || sample_day > seen) seen = sample_day;
  if (used) {
    m[2] = std::max(m[2], clamp32(used->first));
    m[3] = std::max(m[3], clamp32(used->second));
  }
  if (midnight_run && today > seen) {
    roll(m, true);
    seen = today;
  }
}

void clear_logmax() {
  LogMaxTable& t = table();
  std::lock_guard l(t.mu);
  t.v = {};
  t.day = {};
}

}  // namespace qorv::core
