// `builddailyrep`: one server's daily report, built, saved, listed and mailed.
#pragma once
#include <functional>

#include "reporting/report_context.h"

namespace qorv::reporting {

// Builds the report of slot on the report thread's context. `stopping` is asked between the
// sections: a run cut short by a stop is neither saved nor mailed. True when the report was
// saved. Exceptions other than those the sections handle reach the caller. The lists stay
// filled until the next run or clear_run (the report thread clears them after each entry).
bool builddailyrep(RepContext& c, int slot, const std::function<bool()>& stopping = {});

// The head lines of a report (the page head, the title, the show and hide buttons, an empty
// line), each to every list and sub-report.
void write_head(RepContext& c);

}  // namespace qorv::reporting
