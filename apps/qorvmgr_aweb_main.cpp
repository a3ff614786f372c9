// qorvmgr_aweb: the administrator portal. Runs in the foreground; SIGTERM or SIGINT stops it.
#include "portals/portal_run.h"

int main(int argc, char** argv) { return qorv::portals::run_portal(qorv::portals::PortalKind::Admin, argc, argv); }
