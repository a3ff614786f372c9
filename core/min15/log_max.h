// `logmax`: per slot the largest recovery-log and archive-log use in MB of the previous day
// ([0], [1]) and of today so far ([2], [3]); kept by the 15-minute collection, read by the
// daily history run. All zero at start.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <utility>

#include "platform/tdatetime.h"

namespace qorv::core {

using tlogmax = std::array<int32_t, 4>;

tlogmax logmax(int slot);

// One quarter-hour sample of a server whose log query gives the used MB (levels 634..990);
// `used` is the log and archive-log use when the query answered. The run of 00:00 (hour 0,
// minute 0) closes the day that just ended: its values still count for that day, then the new
// day starts at 0. When that run was missed, the first sample of a later day rolls the day
// over first, so two days never merge; a day without any sample leaves the previous day at 0.
void logmax_sample(int slot, int hour, int minute, platform::TDateTime now,
                   std::optional<std::pair<int64_t, int64_t>> used);

// Back to the start state (all zero, no day seen).
void clear_logmax();

}  // namespace qorv::core
