// Diagnostic lines of the minute tick: counters the collector keeps and a count of running
// administrative clients from the process table.
#include "core/text/debug_info.h"

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/text/grid_pool.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

namespace {
// The administrative client's program name on this platform.
constexpr std::string_view kClientProgram = "dsmadmc";
}  // namespace

std::vector<std::string> debuginfo_lines(std::string_view client_version, platform::ProcessTable& processes) {
  std::vector<std::string> lines;
  lines.push_back("ttt dsmadmc(" + std::string(client_version) + ") actual PIDs in Windows: (" +
                  std::to_string(processes.count_by_name(kClientProgram)) + ") ");
  lines.push_back("ttt active threads:" + std::to_string(active_threads().load()));
  lines.push_back("ttt collector start: " +
                  platform::format_stamp(env().start_time, platform::format_settings()));
  lines.push_back("ttt client connections: " + std::to_string(client_connections().load()));
  lines.push_back("ttt " + gridpoolstatus());
  return lines;
}

void extradebuginfo(std::string_view client_version, platform::ProcessTable& processes) {
  for (const std::string& line : debuginfo_lines(client_version, processes)) trace(line);
}

void extradebuginfo(std::string_view client_version) {
  platform::ProcProcessTable table;
  extradebuginfo(client_version, table);
}

bool is64bit() { return sizeof(void*) == 8; }

}  // namespace qorv::core
