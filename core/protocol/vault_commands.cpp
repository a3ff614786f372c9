// The vault family of command rows: the vault module's V requests, the vault record downloads
// X/L, X/R and X/U, the vault log O/S, the vault-in-use check Y/A, the vault job files O/R, P/L
// and Q/K, and the library sync U/D. The vaulting subsystem
// answers them through its entry (core/base/subsystem_entries.h); without it they answer "OK".
#include <string>

#include "core/base/subsystem_entries.h"
#include "core/protocol/command_families.h"

namespace qorv::core {

namespace {

// Sends the subsystem's reply as the row's kind; "OK" when it answered nothing.
void forward(CommandContext& c, const char* command) {
  VaultEntry::VaultRequest req{command, c.slot, c.req.p(2), c.req.p(3), c.req.p(4)};
  VaultEntry::VaultReply reply;
  entries().vault->vault_request(req, reply);
  if (!reply.answered) {
    c.answer_ok = true;
    return;
  }
  c.list = std::move(reply.rows);
  c.data = std::move(reply.data);
}

template <const char* Name>
void forward_to(CommandContext& c) {
  forward(c, Name);
}

constexpr char kVA[] = "V/A", kVB[] = "V/B", kVC[] = "V/C", kVJ[] = "V/J", kVK[] = "V/K", kVL[] = "V/L",
               kVR[] = "V/R", kXL[] = "X/L", kXR[] = "X/R", kXU[] = "X/U", kOS[] = "O/S", kYA[] = "Y/A";
constexpr char kVD[] = "V/D", kVM[] = "V/M", kVN[] = "V/N", kVO[] = "V/O", kVP[] = "V/P", kVQ[] = "V/Q",
               kVS[] = "V/S", kVT[] = "V/T", kVU[] = "V/U", kVW[] = "V/W", kVX[] = "V/X", kVY[] = "V/Y",
               kVZ[] = "V/Z", kOR[] = "O/R", kPL[] = "P/L", kQK[] = "Q/K";

void command_ud(CommandContext&) { entries().vault->start_library_sync(); }

using enum ReplyKind;
constexpr SubField P1 = SubField::P1;

// clang-format off
constexpr CommandRow kRows[] = {
  {.letter = 'V', .sub = 'A', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVA>},
  {.letter = 'V', .sub = 'B', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVB>},
  {.letter = 'V', .sub = 'C', .subfield = P1, .reply = Rows, .needs_server = true, .audit = audit_param(2), .handler = forward_to<kVC>},
  {.letter = 'V', .sub = 'J', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVJ>},
  {.letter = 'V', .sub = 'K', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVK>},
  {.letter = 'V', .sub = 'L', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVL>},
  {.letter = 'V', .sub = 'R', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVR>},
  {.letter = 'V', .sub = 'D', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVD>},
  {.letter = 'V', .sub = 'M', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVM>},
  {.letter = 'V', .sub = 'N', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVN>},
  {.letter = 'V', .sub = 'O', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVO>},
  {.letter = 'V', .sub = 'P', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVP>},
  {.letter = 'V', .sub = 'Q', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVQ>},
  {.letter = 'V', .sub = 'S', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVS>},
  {.letter = 'V', .sub = 'T', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVT>},
  {.letter = 'V', .sub = 'U', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVU>},
  {.letter = 'V', .sub = 'W', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVW>},
  {.letter = 'V', .sub = 'X', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVX>},
  {.letter = 'V', .sub = 'Y', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVY>},
  {.letter = 'V', .sub = 'Z', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kVZ>},
  {.letter = 'O', .sub = 'R', .subfield = P1, .reply = Text, .needs_server = true, .handler = forward_to<kOR>},
  {.letter = 'P', .sub = 'L', .subfield = P1, .reply = Ok, .needs_server = true, .handler = forward_to<kPL>},
  {.letter = 'Q', .sub = 'K', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_to<kQK>},
  {.letter = 'U', .sub = 'D', .subfield = P1, .reply = Ok, .handler = command_ud},
  {.letter = 'X', .sub = 'L', .subfield = P1, .reply = Record, .needs_server = true, .handler = forward_to<kXL>},
  {.letter = 'X', .sub = 'R', .subfield = P1, .reply = Record, .needs_server = true, .handler = forward_to<kXR>},
  {.letter = 'X', .sub = 'U', .subfield = P1, .reply = Record, .handler = forward_to<kXU>},
  {.letter = 'O', .sub = 'S', .subfield = P1, .reply = Text, .needs_server = true, .handler = forward_to<kOS>},
  {.letter = 'Y', .sub = 'A', .subfield = P1, .reply = Text, .handler = forward_to<kYA>},
};
// clang-format on

}  // namespace

std::span<const CommandRow> vault_rows() { return kRows; }

}  // namespace qorv::core
