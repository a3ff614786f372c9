// The TSM command letters: thin calls into the command channel.
#include "core/protocol/tsm_commands.h"

#include "core/channel/file_job.h"
#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

// Passes a request's text to the command channel and leaves the return code and output rows in the
// context. The handlers differ in the channel call, in which parameter holds the text and in whose
// credentials go with it; the macro handler also joins the rows into one text.
void command_c(CommandContext& c) {
  c.retcode = submitjob(c.tag, c.slot, c.req.p(1), c.req.admin(), c.req.passwd(), true, c.list);
}

void command_f(CommandContext& c) {
  c.retcode = submitjobi(c.tag, c.slot, c.req.p(1), c.req.admin(), c.req.passwd(), true, c.list);
}

void command_m(CommandContext& c) {
  c.retcode = submitmac(c.tag, c.slot, c.req.p(1), c.req.admin(), c.req.passwd(), true, c.list);
  trace(c.tag + " remote query binary end (M)");
  c.data = lines_joined(c.list);
}

void command_qd(CommandContext& c) {
  const tservrec rec = servarr().get(c.slot);
  c.retcode = submitjob(c.tag, c.slot, c.req.p(3), rec.admin_id(), rec.password(), true, c.list);
}

bool is_customer_query(const RequestFields& req) {
  std::string_view t = req.p(1);
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  // Seven characters are enough for the longest prefix, "select "; lowering makes "  Q EV x" match
  // too.
  const std::string head = platform::lower1252(t.substr(0, 7));
  return head.starts_with("select ") || head.starts_with("q ev ") || head.starts_with("q act ");
}

}  // namespace qorv::core
