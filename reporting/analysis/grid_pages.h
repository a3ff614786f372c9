// The analysis pages of what the collector keeps per server: the 30-day schedule event grid
// (`Tev30day_f`, evgrid.dat), the 30-day virtual machine backup grid (`Tvmev30day_f`,
// vmevgrid.dat) and the 14-day storage pool usage (`Tstguse`, the 15-minute sample store).
#pragma once
#include <string>
#include <vector>

#include "platform/canvas/canvas.h"
#include "reporting/analysis/analysis_env.h"
#include "reporting/pages/page_model.h"

namespace qorv::reporting {

// The cell colour of a day's state.
platform::WinColor event_state_colour(std::string_view state);
platform::WinColor vm_state_colour(std::string_view state);

void ev30day_buildandprint(const AnalysisEnv& env, int serv, const std::string& mynodes, PageModel& myp);
void vmev30day_buildandprint(const AnalysisEnv& env, int serv, const std::string& myfilter, PageModel& myp);
void stguse_buildandprint(const AnalysisEnv& env, int serv, PageModel& myp);

}  // namespace qorv::reporting
