// The support family of command rows: the support-data collection (stop, mail) and the client
// package catalogue (lists, downloads, deletes, registration, the deploy folder). The console
// subsystem does the work.
#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/protocol/command_families.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

void command_ul(CommandContext& c) { entries().console->support_stop(); }

void command_up(CommandContext& c) {
  c.data = entries().console->support_send(c.req.p(2), c.req.p(3), c.req.p(4));
}

// p2 counts in upper case only.
void command_qi(CommandContext& c) {
  const std::string& p2 = c.req.p(2);
  const char which = p2.empty() ? '\0' : p2[0];
  if (which == 'A' || which == 'B' || which == 'C') c.list = entries().console->package_rows(which);
}

void command_yj(CommandContext& c) { entries().console->package_download(c.req.p(2)); }
void command_yk(CommandContext& c) { entries().console->package_delete(c.req.p(2)); }
void command_yl(CommandContext&) { entries().console->package_register(); }

void command_oq(CommandContext& c) { c.data = platform::utf8_to_cp1252(env().datapath + "deploypackages/"); }

using enum ReplyKind;
constexpr SubField P1 = SubField::P1;

// clang-format off
constexpr CommandRow kRows[] = {
  {.letter = 'U', .sub = 'L', .subfield = P1, .reply = Ok, .handler = command_ul},
  {.letter = 'U', .sub = 'P', .subfield = P1, .reply = Text, .handler = command_up},
  {.letter = 'Q', .sub = 'I', .subfield = P1, .reply = Rows, .handler = command_qi},
  {.letter = 'Y', .sub = 'J', .subfield = P1, .reply = Ok, .handler = command_yj},
  {.letter = 'Y', .sub = 'K', .subfield = P1, .reply = Ok, .handler = command_yk},
  {.letter = 'Y', .sub = 'L', .subfield = P1, .reply = Ok, .handler = command_yl},
  {.letter = 'O', .sub = 'Q', .subfield = P1, .reply = Text, .handler = command_oq},
};
// clang-format on

}  // namespace

std::span<const CommandRow> support_rows() { return kRows; }

}  // namespace qorv::core
