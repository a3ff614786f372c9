// The collector family: the mail test (U/M), the housekeeping (U/T), the history test run (U/R),
// the event grids (N), the owner groups' reload (T/B), the collector information (U/E) and the
// key-database operations of the security kit (Y/H).

#include <string>
#include <vector>

#include "core/base/main_loop_post.h"
#include "core/base/service_env.h"
#include "core/evgrids/grid_build.h"
#include "core/history/history_run.h"
#include "core/log/trace.h"
#include "core/mail/general_mail.h"
#include "core/owners/owner_lists.h"
#include "core/protocol/collector_status.h"
#include "core/protocol/command_families.h"
#include "core/registry/key_database.h"
#include "core/scheduler/daily_cleanup.h"

namespace qorv::core {

namespace {

using enum ReplyKind;

// U/M: a test mail to p2; the lines of its course.
void command_um(CommandContext& c) { c.data = lines_with_crlf(mailtest(c.req.p(2))); }

// U/T: the housekeeping runs on the main loop, as it does at 00:10; the client does not wait.
void command_ut(CommandContext& c) {
  if (!post_to_main_loop([] { dailycleanup(); }))
    trace(c.tag + " U/T : the main loop does not run, no housekeeping was started", true);
}

// U/R: the 365-day history in test mode (the due date stays).
void command_ur(CommandContext&) { build365data(true); }

// N/A, N/B: the server's event grid lines.
void command_n(CommandContext& c) { c.list = event_grid_rows(c.slot, c.req.p(1)[0]); }

// T/B: the server's owner groups loaded again.
void command_tb(CommandContext& c) { reload_owner_list(c.slot); }

// U/E: the collector information.
void command_ue(CommandContext& c) { c.data = lines_with_crlf(collector_information()); }

// Y/H: key-database operation p2 for server p3; the tool's output lines.
void command_yh(CommandContext& c) {
  std::vector<std::string> res;
  do_gsk7(c.tag, c.req.p(2), c.req.p(3), res);
  c.data = lines_with_crlf(res);
}

// clang-format off
constexpr CommandRow kRows[] = {
  {.letter = 'U', .sub = 'M', .subfield = SubField::P1, .reply = Text, .handler = command_um},
  {.letter = 'U', .sub = 'T', .subfield = SubField::P1, .reply = Ok, .handler = command_ut},
  {.letter = 'U', .sub = 'R', .subfield = SubField::P1, .reply = Ok, .handler = command_ur},
  {.letter = 'U', .sub = 'E', .subfield = SubField::P1, .reply = Text, .handler = command_ue},
  // N: the customer portal's event grids; any other sub-letter gives no rows, to either portal.
  {.letter = 'N', .sub = 'A', .subfield = SubField::P1, .reply = Rows, .needs_server = true, .access = Access::Customer, .handler = command_n},
  {.letter = 'N', .sub = 'B', .subfield = SubField::P1, .reply = Rows, .needs_server = true, .access = Access::Customer, .handler = command_n},
  {.letter = 'N', .sub = '*', .subfield = SubField::P1, .reply = Rows, .access = Access::Customer},
  {.letter = 'T', .sub = 'B', .subfield = SubField::P1, .reply = Ok, .needs_server = true, .handler = command_tb},
  {.letter = 'Y', .sub = 'H', .subfield = SubField::P1, .sub_upper_only = true, .reply = Text, .handler = command_yh},
};
// clang-format on

}  // namespace

std::span<const CommandRow> collector_rows() { return kRows; }

}  // namespace qorv::core
