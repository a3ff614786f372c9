// What the selects of the daily report's sections are built from: the server's level, its z/OS
// flag and the settings' thresholds. The catalogue builds every text from this alone, so a table
// of expected texts per level checks each gate.
#pragma once
#include <algorithm>
#include <cstdint>

#include "core/records/settings_record.h"

namespace qorv::reporting {

struct SelectContext {
  int level = 0;      // the server record's tsmvers: version x 100 + release x 10 + modification
  bool zos = false;   // the server record's os390 flag
  const core::tsetrec* settings = nullptr;

  bool old_database() const { return level >= 300 && level <= 599; }
  bool new_database() const { return level >= 610 && level <= 990; }
};

// A threshold as it may enter a select: hours and days 0 or more, percents 0 to 100. A negative
// value would turn "current_timestamp-N day" into "--N", an SQL comment.
inline int32_t clamp_count(int32_t v) { return std::max<int32_t>(v, 0); }
inline int32_t clamp_percent(int32_t v) { return std::clamp<int32_t>(v, 0, 100); }

}  // namespace qorv::reporting
