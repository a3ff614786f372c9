// O/G, P/F and U/A: the report schedule list read and rebuilt, a trend job run at once.
#include <stdexcept>

#include "core/base/subsystem_entries.h"
#include "core/protocol/control_handlers.h"
#include "core/records/record_lists.h"

namespace qorv::core {

void command_og(CommandContext& c) { c.data = entries().reporting->report_schedule_text(); }

void command_pf(CommandContext& c) {
  // Answered once the job has ended on the report worker, as a direct run is.
  const std::string why = entries().reporting->run_report_job(1, split_text_lines(c.req.p(3)));
  if (!why.empty()) {
    // The client is told why in place of "OK", as a refused name is.
    c.data = "P/F : " + why;
    c.answer_text = true;
  }
}

void command_ua(CommandContext& c) { entries().reporting->rebuild_report_schedule(); }

}  // namespace qorv::core
