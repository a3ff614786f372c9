// The channel's history source: localquery, getdirspace and logmax.
#include "core/history/history_source.h"

#include <atomic>

#include "core/channel/submit_job.h"
#include "core/min15/log_max.h"
#include "core/nodes/dir_space.h"

namespace qorv::core {

int HistorySource::query(std::string_view tag, int slot, std::string_view sql, WorkTable& grid) {
  return localquery(tag, slot, sql, grid);
}

int HistorySource::dirspace(std::string_view tag, int slot, WorkTable& grid) { return getdirspace(tag, slot, grid); }

LogUse HistorySource::previous_day_log_use(int slot) {
  const tlogmax m = logmax(slot);
  return LogUse{m[0], m[1]};
}

namespace {
std::atomic<HistorySource*> g_installed{nullptr};
}  // namespace

// The channel's own source is built on the first call, which the language makes safe between
// threads, and serves whenever nothing is installed.
HistorySource& history_source() {
  static HistorySource channel;
  HistorySource* s = g_installed.load();
  return s ? *s : channel;
}

// Only the pointer is kept, so a source must stay alive until it is replaced or cleared.
void set_history_source(HistorySource* source) { g_installed.store(source); }

}  // namespace qorv::core
