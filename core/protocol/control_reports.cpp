// U/Q, U/S and U/W: daily reports put on the report thread's queue.
#include "core/base/subsystem_entries.h"
#include "core/log/trace.h"
#include "core/protocol/control_handlers.h"
#include "core/records/server_record.h"
#include "core/scheduler/minute_jobs.h"

namespace qorv::core {

void command_uq(CommandContext& c) {
  const tservtable t = servarr().snapshot();
  for (int s = 0; s < kSlots; ++s)
    if (server_online(t[static_cast<size_t>(s)])) entries().reporting->queue_daily_report("a", s);
}

void command_us(CommandContext& c) {
  if (server_online(servarr().get(c.slot))) entries().reporting->queue_daily_report("a", c.slot);
}

void command_uw(CommandContext& c) { entries().reporting->queue_daily_report("c", c.slot); }

}  // namespace qorv::core
