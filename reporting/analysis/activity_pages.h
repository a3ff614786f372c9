// The three activity analyses of a server's summary table: drive usage (`Tdrvusage_f`),
// processes (`Tprocanal_f`) and sessions (`Tsesanal_f`), each a Gantt chart, bar charts and,
// with FORMAT "1", a table, printed on the page model from its current line.
#pragma once
#include <string>

#include "reporting/analysis/analysis_env.h"
#include "reporting/pages/page_model.h"

namespace qorv::reporting {

// days: the whole days of history, checked (1 to 3,650) by the caller.
void drvusage_buildandprint(const AnalysisEnv& env, int serv, int days, const std::string& mylib, PageModel& myp);
void procanal_buildandprint(const AnalysisEnv& env, int serv, int days, const std::string& myformat, PageModel& myp);
void sesanal_buildandprint(const AnalysisEnv& env, int serv, int days, const std::string& myformat, PageModel& myp);

// The selects, with the days as a whole number.
std::string procanal_select(int days);
std::string sesanal_select(int days);
std::string drives_select(const std::string& lib);
std::string mounts_select(const std::string& lib, int days);

}  // namespace qorv::reporting
