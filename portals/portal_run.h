// The whole program of either portal: start-up, the web server, and the stop by signal.
#pragma once
#include "portals/portal_kind.h"

namespace qorv::portals {

// main() of qorvmgr_cweb and qorvmgr_aweb.
int run_portal(PortalKind kind, int argc, char** argv);

// The heap settings run_portal starts with, before any thread; the portals' benchmarks call it
// too, so that they measure the heap the programs run on.
void set_up_portal_heap();

}  // namespace qorv::portals
