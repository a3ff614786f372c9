// The control family of command rows and their handlers.
#include "core/protocol/command_families.h"

namespace qorv::core {

std::span<const CommandRow> control_rows() { return {}; }

}  // namespace qorv::core
