// The whole program of either portal: start-up, the web server, and the stop by signal.
#pragma once
#include "portals/portal_kind.h"

namespace qorv::portals {

// main() of qorvmgr_cweb and qorvmgr_aweb.
int run_portal(PortalKind kind, int argc, char** argv);

// The heap settings both portals run with, made before the first thread starts (run_portal
// makes them; a benchmark of the portals' pages makes them the same way).
void set_up_portal_heap();

}  // namespace qorv::portals
