// The storage accounting pages of the analysis reports: the node accounting of one server
// (`buildandprint10`) and one server's part of the server summary (`buildandprint11`), on
// the drawn targets and on XLSX.
#pragma once
#include <string>

#include "reporting/analysis/analysis_env.h"
#include "reporting/pages/page_model.h"

namespace qorv::reporting {

// The row of the XLSX server summary: reset at the start of each sheet the summary starts.
struct SummarySheet {
  int row = 0;
};

void buildandprint10(const AnalysisEnv& env, int serv, const std::string& psel, const std::string& pmon,
                     PageModel& myp);
// heading: on XLSX, the summary starts on this sheet and writes its heading rows first.
void buildandprint11(const AnalysisEnv& env, int serv, const std::string& pmon, PageModel& myp,
                     SummarySheet& sheet, bool heading);

// "mmmm yyyy" of the month accounted.
std::string accounting_period(platform::TDateTime now, const std::string& pmon);

}  // namespace qorv::reporting
