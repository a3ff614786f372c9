// The commands that run a TSM command on the F1 server through the command channel: C and S
// (tab mode), F (on standard input), M (a macro) and Q/D (with the stored administrator).
#pragma once
#include "core/protocol/command_context.h"
#include "core/wire/request_fields.h"

namespace qorv::core {

// C, S: p1 with F6/F7 in tab mode; the output rows.
void command_c(CommandContext& c);
// F: p1 fed on the client's standard input; the output rows.
void command_f(CommandContext& c);
// M: p1 (one or many lines) as a macro; the output lines as raw row text.
void command_m(CommandContext& c);
// Q/D: p3 with the server's stored administrator in tab mode; the output rows.
void command_qd(CommandContext& c);

// The TSM texts the customer portal sends with S: selects, "q ev " and "q act " queries.
bool is_customer_query(const RequestFields& req);

}  // namespace qorv::core
