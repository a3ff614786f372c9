// The command channel's view of the detection: for each server slot, which program runs, in
// which folder, with which environment, stanza and option file.
#pragma once
#include "core/channel/client_invocation.h"

namespace qorv::core {

// The invocation for slot s from client_setup() and the slot's record: the external side for a
// server with SSL or IPv6 or when the external client serves all, else the built-in side; both
// run the configured client. Not configured (with the reason) when no client can be run.
ClientInvocation registry_client_invocation(int s);

}  // namespace qorv::core
