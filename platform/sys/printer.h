// The printer probe: whether a default print destination exists, and its name.
#pragma once
#include <string>

namespace qorv::platform {

// True with the default destination's name (Windows-1252, "name/instance" for an instance) when
// CUPS has a default destination (lpoptions, LPDEST/PRINTER or the server's default) that
// exists; false, with `name` emptied, when none does or CUPS cannot be reached.
bool default_printer(std::string& name);

}  // namespace qorv::platform
