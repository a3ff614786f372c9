// The control family's attention commands: acknowledging an item, the overview and the log.
#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/protocol/control_handlers.h"

namespace qorv::core {

// P/K: the user is F6; the acknowledgement is audited under that name.
void command_pk(CommandContext& c) {
  addaudit(c.req.admin(), "", "Attention acknowledged " + c.req.p(2));
  entries().console->attention_acknowledge(c.req.p(2), c.req.admin());
}

void command_qf(CommandContext& c) { c.list = entries().console->attention_overview(); }
void command_qg(CommandContext& c) { c.list = entries().console->attention_log(); }

}  // namespace qorv::core
