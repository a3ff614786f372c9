// Hands a command row's request to the vaulting subsystem and sends its reply as the row's kind.
#pragma once
#include <string>

#include "core/protocol/command_context.h"

namespace qorv::core {

// p4 is the request's own p4 for most rows; "OK" goes back when the subsystem answered nothing.
void forward_vault_request(CommandContext& c, const char* command, const std::string& p4);

template <const char* Name>
void forward_vault_p4(CommandContext& c) {
  forward_vault_request(c, Name, c.req.p(4));
}

}  // namespace qorv::core
