// What the analysis pages read of the collector: selects on a server, server names and
// folders, node lists, the 15-minute sample store and the accounting data. Tests give their own.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/min15/min15_record.h"
#include "core/text/work_table.h"
#include "platform/tdatetime.h"
#include "reporting/storage_accounting.h"

namespace qorv::reporting {

struct AnalysisEnv {
  // A select on server slot serv into grid; the row count, 0 for none or a failure.
  std::function<int(int serv, const std::string& sql, core::WorkTable& grid)> query;
  std::function<std::string(int serv)> servname;
  std::function<int(const std::string& name)> serverindex;  // -1 when no server in use has it
  std::function<std::optional<std::string>(int serv)> servdir;  // with trailing "/"
  // The nodes of a selector on a server (node, or node #7 domain with withdomain).
  std::function<std::vector<std::string>(int serv, const std::string& sel, bool withdomain)> nodelist;
  // A copy of the server's 15-minute store taken under its lock.
  std::function<std::optional<core::tmin15rec>(int serv)> min15;
  std::function<AccountingSource(int serv)> accounting;
  std::function<platform::TDateTime()> now;
};

// The collector's own: `localquery` with the tag "104", the registry, `getnodelist`,
// `loadmin15`, the day-series databases and the injected clock.
AnalysisEnv collector_analysis_env();

}  // namespace qorv::reporting
