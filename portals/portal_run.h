// The whole program of either portal: start-up, the web server, and the stop by signal.
#pragma once
#include "portals/portal_kind.h"

namespace qorv::portals {

// main() of qorvmgr_cweb and qorvmgr_aweb.
int run_portal(PortalKind kind, int argc, char** argv);

}  // namespace qorv::portals
