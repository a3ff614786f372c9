// The backup-set and volume-statistics family of command rows: the backup-set thread's W
// requests, the backup-set record download X/M, the volume statistics Q/A and Q/M, the global
// sum U/V and the deletion Y/D. The vaulting subsystem answers them through its entry
// (core/base/subsystem_entries.h); without it they answer "OK".
#include <string>

#include "core/base/subsystem_entries.h"
#include "core/protocol/command_families.h"
#include "core/protocol/vault_forward.h"

namespace qorv::core {

namespace {

// The W requests take no p4: theirs carries the connection's trace tag, for W/A's trace lines.
template <const char* Name>
void forward_w(CommandContext& c) {
  forward_vault_request(c, Name, c.tag);
}

constexpr char kWA[] = "W/A", kWB[] = "W/B", kWC[] = "W/C", kWD[] = "W/D", kWT[] = "W/T", kXM[] = "X/M",
               kQA[] = "Q/A", kQM[] = "Q/M", kUV[] = "U/V", kYD[] = "Y/D";

using enum ReplyKind;
constexpr SubField P1 = SubField::P1;

// clang-format off
constexpr CommandRow kRows[] = {
  {.letter = 'W', .sub = 'A', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_w<kWA>},
  {.letter = 'W', .sub = 'B', .subfield = P1, .reply = Ok, .needs_server = true, .handler = forward_w<kWB>},
  {.letter = 'W', .sub = 'C', .subfield = P1, .reply = Ok, .needs_server = true, .handler = forward_w<kWC>},
  {.letter = 'W', .sub = 'D', .subfield = P1, .reply = Ok, .needs_server = true, .handler = forward_w<kWD>},
  {.letter = 'W', .sub = 'T', .subfield = P1, .reply = Ok, .needs_server = true, .handler = forward_w<kWT>},
  {.letter = 'X', .sub = 'M', .subfield = P1, .reply = Record, .needs_server = true, .handler = forward_vault_p4<kXM>},
  {.letter = 'Q', .sub = 'A', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kQA>},
  {.letter = 'Q', .sub = 'M', .subfield = P1, .reply = Rows, .handler = forward_vault_p4<kQM>},
  {.letter = 'U', .sub = 'V', .subfield = P1, .reply = Ok, .handler = forward_vault_p4<kUV>},
  {.letter = 'Y', .sub = 'D', .subfield = P1, .reply = Ok, .needs_server = true, .handler = forward_vault_p4<kYD>},
};
// clang-format on

}  // namespace

std::span<const CommandRow> backup_set_rows() { return kRows; }

}  // namespace qorv::core
