// The U/E lines, from the service's values, the client set-up and the server table.
#include "core/protocol/collector_status.h"

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/registry/client_setup.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

// Turns the service's current state into display lines without line ends; whoever sends them adds
// those. collector_information() puts the general lines first, then has server_status_line() make
// a line for each slot in use, and that one takes its ending from logon_code_text(). Nothing here
// changes the state it reads.
std::string logon_code_text(int32_t code) {
  switch (code) {
    case 52: return "password has expired and must be updated";
    case 53: return "administrator name unknown";
    case 57: return "session security strict could not be used";
    case 61: return "administrator locked";
    case 137: return "authentication failure";
    default: return "";
  }
}

// The two flags are tested separately, so a server with both gets both offline texts. The blanks
// belong to the fixed texts: with no flag and code 0 the line ends in "Online " with its blank.
std::string server_status_line(const tservrec& rec) {
  std::string line = fmt::format("{}: version {}", rec.name(), rec.tsmvers);
  if (rec.perm == 0 && rec.temp == 0) line += " Online ";
  if (rec.perm != 0) line += " Offline by choice (perm) ";
  if (rec.temp != 0) line += " Offline, but not by choice (temp), ";
  line += logon_code_text(rec.logon_rc());
  return line;
}

std::vector<std::string> collector_information() {
  const ServiceEnv& e = env();
  const ClientSetup setup = client_setup();
  std::vector<std::string> lines = {
      "Collector information:",
      fmt::format("Instance: {}", e.instance),
      "Installation path: " + platform::utf8_to_cp1252(e.apppath),
      "Data path: " + platform::utf8_to_cp1252(e.datapath),
      fmt::format("Active threads: {}", active_threads().load()),
      "Collector start: " + platform::format_stamp(e.start_time, platform::format_settings()),
      fmt::format("Client connections: {}", client_connections().load()),
      "DSMADMC status: " + setup.dsmadmcstatus,
      setup.gskstatus > 0 ? "GSK status: GSK kit has been found" : "GSK status: GSK kit not found",
      "",
      "Server connection status:",
  };
  // The loop works on a snapshot, so later changes to the table do not affect lines being built.
  const tservtable t = servarr().snapshot();
  for (const tservrec& r : t)
    if (r.inuse != 0) lines.push_back(server_status_line(r));
  return lines;
}

}  // namespace qorv::core
