// The registry's part of the service module's start-up: the client detection, the client
// environment and the key database, in the order the service module calls them.
#pragma once
#include <string>

namespace qorv::core {

// Create handler: `dosslinit` on the machine's facts.
void registry_detect_admin_client();
// Create handler: the side decision, the crash dump, the two environments, the client
// folder's links and dsm.sys.
void registry_setup_client_environment();
// Delayed start: the key database and the option file when missing.
void registry_create_key_database_and_option_file();
// The external client's version number (`dsmadmcversint`) for the minute's diagnostic lines.
std::string registry_admin_client_version();

}  // namespace qorv::core
