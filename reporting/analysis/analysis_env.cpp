/*
 * Fills an AnalysisEnv with functions that read the running collector, so the analysis pages reach
 * it through that struct alone. The functions capture nothing: each call looks its server up again
 * by slot or name, so an env can be kept across jobs and still follow the registry.
 */
#include "reporting/analysis/analysis_env.h"

#include "core/channel/submit_job.h"
#include "core/min15/min15_store.h"
#include "core/nodes/node_selector.h"
#include "core/records/server_record.h"
#include "core/registry/server_registry.h"
#include "core/text/folders.h"
#include "platform/clock.h"

namespace qorv::reporting {

AnalysisEnv collector_analysis_env() {
  AnalysisEnv env;
  env.query = [](int serv, const std::string& sql, core::WorkTable& grid) {
    return core::localquery("104", serv, sql, grid);
  };
  env.servname = [](int serv) { return core::servarr().get(serv).name(); };
  env.serverindex = [](const std::string& name) { return core::serverindex(name); };
  // The folder is found by server name, so the slot is turned into its name first.
  env.servdir = [](int serv) { return core::servdir(core::servarr().get(serv).name()); };
  env.nodelist = [](int serv, const std::string& sel, bool withdomain) {
    std::vector<std::string> list;
    core::getnodelist(serv, sel, list, withdomain);
    return list;
  };
  env.min15 = [](int serv) { return core::min15_copy(serv); };
  env.accounting = [](int serv) { return accounting_source(serv, "ID"); };
  env.now = [] { return platform::now(); };
  return env;
}

}  // namespace qorv::reporting
