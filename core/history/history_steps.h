// The steps of one server's daily history run, in their order: each asks its select (by the
// server's level) and adds the values of yesterday to the keys of the day-series database.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/history/history_source.h"
#include "core/text/work_table.h"
#include "platform/tdatetime.h"

namespace qorv::core {

// What a step works with. `add` adds a value to a key's slot of the day (the database stores
// its low 32 bits); the two tables are the worker's.
struct HistoryStepContext {
  std::string tag;  // the worker's trace tag, "114" to "116"
  int slot = 0;
  int level = 0;    // the server's level (tsmvers)
  platform::TDateTime now = 0;
  WorkTable* grid = nullptr;
  WorkTable* grid2 = nullptr;
  HistorySource* source = nullptr;
  std::function<void(std::string_view key, int64_t value)> add;
  std::string key;  // where the steps join a key's parts
};

struct HistoryStep {
  int code;  // the progress code
  void (*run)(HistoryStepContext& c);
};

// The steps in their order (10 to 1500).
const std::vector<HistoryStep>& history_steps();

}  // namespace qorv::core
