// The sections of the per-server daily report, in the order in which a run writes them.
#pragma once
#include <functional>
#include <vector>

#include "reporting/report_context.h"
#include "reporting/select_catalogue.h"

namespace qorv::reporting {

struct ReportSection {
  const char* name;
  void (*write)(RepContext&);
  int section;         // the definition flag its lines go by (99: the messages frame)
  bool routed;         // its lines also reach the owner groups' sub-reports
  const char* label;   // how the report names it when it could not be read
};

// The run walks this list in order; a section that finds nothing writes nothing unless it is one
// that is always written.
const std::vector<ReportSection>& report_sections();

// The schedule history grid (evgrid1.dat) loaded into historygrid for the client schedules.
void load_schedule_history(RepContext& c);
// Section 6, the client schedules of the last 24 hours; always written.
void section_client_schedules(RepContext& c);

}  // namespace qorv::reporting
