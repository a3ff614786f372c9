// The core pieces the service module starts and stops, wired to their modules.
#pragma once

#include "core/base/subsystem_entries.h"

namespace qorv::core {

// The core's own entry points (databases, node comments, the client set-up, ...).
CoreEntry& core_wiring();
// Installs core_wiring() as entries().core.
void install_core_wiring();

}  // namespace qorv::core
