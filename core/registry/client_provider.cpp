// The provider the command channel asks for every command it runs.
#include "core/registry/client_provider.h"

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "core/registry/client_folder.h"
#include "core/registry/client_level.h"
#include "core/registry/client_setup.h"

namespace qorv::core {

// Turns a slot number into the program, folder, environment, stanza and option file for one
// command. Slot, detection and client are checked in that order, and the first that fails returns
// early with its reason.
ClientInvocation registry_client_invocation(int s) {
  ClientInvocation inv;
  if (s < 0 || s >= kSlots) {
    inv.reason = fmt::format("{} is no server slot", s);
    return inv;
  }
  // One copy serves the whole call, so folder, environment and level come from the same setup even
  // if it is replaced meanwhile.
  const ClientSetup setup = client_setup();
  if (!setup.detected) {
    inv.reason = "the administrative client has not been looked for yet";
    return inv;
  }
  if (setup.admin_client.empty() || !setup.client_problem.empty()) {
    inv.reason = setup.client_problem.empty() ? "no administrative client is configured" : setup.client_problem;
    return inv;
  }
  const tservrec rec = servarr().get(s);
  inv.configured = true;
  inv.program = setup.admin_client;
  // This one flag picks both folder and environment below, so the two cannot come from different
  // sides.
  inv.external = rec.ssl() || rec.ipv6() || setup.useextclient;
  inv.working_dir = inv.external ? setup.apppathssl : setup.builtin_dir;
  inv.env = inv.external ? setup.sslenvblock : setup.envblock;
  inv.stanza = stanza_name(s);
  inv.optfile = setup.optflag ? setup.optname : std::string();
  inv.client_level = client_level_number(setup.ptflevel == "0" ? std::string() : setup.ptflevel);
  return inv;
}

}  // namespace qorv::core
