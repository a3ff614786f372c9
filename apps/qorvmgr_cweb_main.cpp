// qorvmgr_cweb: the customer portal. Runs in the foreground; SIGTERM or SIGINT stops it.
#include "portals/portal_run.h"

int main(int argc, char** argv) { return qorv::portals::run_portal(qorv::portals::PortalKind::Customer, argc, argv); }
