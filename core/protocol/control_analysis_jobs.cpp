// P/M: an analysis job run at once on the report worker.
#include <stdexcept>

#include "core/base/subsystem_entries.h"
#include "core/protocol/control_handlers.h"
#include "core/records/record_lists.h"

namespace qorv::core {

void command_pm(CommandContext& c) {
  // Answered once the job has ended on the report worker, as a direct run is.
  const std::string why = entries().reporting->run_report_job(2, split_text_lines(c.req.p(3)));
  if (!why.empty()) {
    // The client is told why in place of "OK", as a refused name is.
    c.data = "P/M : " + why;
    c.answer_text = true;
  }
}

}  // namespace qorv::core
