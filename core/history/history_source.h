// Where the daily history run gets its data: selects and commands through the command channel,
// the directory space of FILE device classes, and the previous day's largest log use. Tests
// put another source in its place.
#pragma once
#include <cstdint>
#include <string_view>

#include "core/text/work_table.h"

namespace qorv::core {

struct LogUse {
  int64_t log_mb = 0;      // the previous day's largest log use
  int64_t archlog_mb = 0;  // the previous day's largest archive-log use
};

class HistorySource {
 public:
  virtual ~HistorySource() = default;
  // A select or administrative command on the slot's server in tab mode, with the stored
  // administrator (`localquery`): the rows into grid, the result code into its tag.
  virtual int query(std::string_view tag, int slot, std::string_view sql, WorkTable& grid);
  // The device-class rows of `getdirspace`: class, capacity GB, available GB, percent used.
  virtual int dirspace(std::string_view tag, int slot, WorkTable& grid);
  // `logmax`[0] and [1] of the slot.
  virtual LogUse previous_day_log_use(int slot);
};

// The source in use: the channel's unless a test installed another (not owned; nullptr
// restores the channel's).
HistorySource& history_source();
void set_history_source(HistorySource* source);

}  // namespace qorv::core
