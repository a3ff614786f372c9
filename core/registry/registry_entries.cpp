// The start-up steps of the client detection, in the order the service module calls them.
#include "core/registry/registry_entries.h"

#include <filesystem>
#include <memory>
#include <mutex>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/registry/client_detection.h"
#include "core/registry/client_folder.h"
#include "core/registry/client_setup.h"
#include "core/registry/key_database.h"

namespace qorv::core {

// Carries the client setup through the start-up steps by way of the process-wide copy: detection
// stores it, and the environment step reads, completes and stores it again before the key database
// is made from it.
void registry_detect_admin_client() {
  ClientSetup s;
  dosslinit(machine_client_facts(), s);
  set_client_setup(s);
}

void registry_setup_client_environment() {
  ClientSetup s = client_setup();
  // Detection is made up for here if the setup does not show it as done.
  if (!s.detected) {
    dosslinit(machine_client_facts(), s);
  }
  decide_client_sides(s);
  // With ec given, remove does not throw; a missing dump is the normal case.
  std::error_code ec;
  std::filesystem::remove(s.apppathssl + "dsmcrash.dmp", ec);
  std::filesystem::remove(s.apppathssl + "log/dsmcrash.dmp", ec);
  env().apppathssl = s.apppathssl;
  trace(">>> initial create setting up environment");
  build_environments(machine_client_facts().own_env, s);
  set_client_setup(s);
  link_client_files(s);
  write_client_stanzas();
}

void registry_create_key_database_and_option_file() { core::create_key_database_and_option_file(); }

std::string registry_admin_client_version() { return std::to_string(client_setup().dsmadmcversint); }

}  // namespace qorv::core
