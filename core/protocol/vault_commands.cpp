// The vault family of command rows: the vault module's V requests, the vault record downloads
// X/L, X/R and X/U, the vault log O/S, the vault-in-use check Y/A, the vault job files O/R, P/L
// and Q/K, and the library sync U/D. The vaulting subsystem
// answers them through its entry (core/base/subsystem_entries.h); without it they answer "OK".
#include <string>

#include "core/base/subsystem_entries.h"
#include "core/protocol/command_families.h"
#include "core/protocol/vault_forward.h"

namespace qorv::core {

// Passes vault requests to the vaulting subsystem and holds the table that routes them there. A
// row's letter and sub select an instance of the forwarding template, which supplies the command
// name and the request's p4; the shared function adds the slot, p2 and p3 and calls the subsystem
// entry. What comes back lands in the context as rows and text, and the row's reply kind decides
// how it is sent. The library sync has its own handler, as it takes nothing from the request. The
// entry pointer is used without a check, so it must be set before a row runs.
void forward_vault_request(CommandContext& c, const char* command, const std::string& p4) {
  VaultEntry::VaultRequest req{command, c.slot, c.req.p(2), c.req.p(3), p4};
  VaultEntry::VaultReply reply;
  entries().vault->vault_request(req, reply);
  // An unanswered request is told apart by this flag, not by empty rows or text: a subsystem that
  // answers with nothing in them still gets the row's own reply kind. The early return leaves the
  // list and data of the context as they were.
  if (!reply.answered) {
    c.answer_ok = true;
    return;
  }
  // Both parts are handed over whatever the row's reply kind is, since this function does not know
  // the row. The reply is local and ends here, so its contents can be moved.
  c.list = std::move(reply.rows);
  c.data = std::move(reply.data);
}

namespace {

// These are named arrays because a string literal cannot be a template argument, while the address
// of a static array can. Each name gives its own handler function, so the name needs no field in
// the row. The text must match the letter and sub of the row that uses it, for example kVA with
// 'V' and 'A': no check ties them together, and a wrong pairing would compile and send the
// subsystem another command.
constexpr char kVA[] = "V/A", kVB[] = "V/B", kVC[] = "V/C", kVJ[] = "V/J", kVK[] = "V/K", kVL[] = "V/L",
               kVR[] = "V/R", kXL[] = "X/L", kXR[] = "X/R", kXU[] = "X/U", kOS[] = "O/S", kYA[] = "Y/A";
// The V names here belong to rows that answer with Rows, but the last three differ: O/R answers
// Text, P/L answers Ok and Q/K answers Rows. All of them need a server.
constexpr char kVD[] = "V/D", kVM[] = "V/M", kVN[] = "V/N", kVO[] = "V/O", kVP[] = "V/P", kVQ[] = "V/Q",
               kVS[] = "V/S", kVT[] = "V/T", kVU[] = "V/U", kVW[] = "V/W", kVX[] = "V/X", kVY[] = "V/Y",
               kVZ[] = "V/Z", kOR[] = "O/R", kPL[] = "P/L", kQK[] = "Q/K";
// The rows of these three do not set needs_server, unlike most forwarded rows, yet the slot is
// still passed on to the subsystem with the request.
constexpr char kTA[] = "T/A", kTC[] = "T/C", kOT[] = "O/T";
// V/V answers with rows, U/G and U/H with text; all three need a server.
constexpr char kVV[] = "V/V", kUG[] = "U/G", kUH[] = "U/H";
// A further command needs both a name here and a row in the table below, as the name alone is not
// reachable from a request.
constexpr char kVE[] = "V/E", kVF[] = "V/F", kVG[] = "V/G", kVH[] = "V/H", kVI[] = "V/I";

// Reads nothing from the context and sets nothing in it, so the row's Ok says only that the call
// returned, not how the sync went.
void command_ud(CommandContext&) { entries().vault->start_library_sync(); }

using enum ReplyKind;
// The using line above opens only ReplyKind, so the one SubField value that the table needs gets
// its short name here.
constexpr SubField P1 = SubField::P1;

// clang-format off
constexpr CommandRow kRows[] = {
  {.letter = 'V', .sub = 'A', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVA>},
  {.letter = 'V', .sub = 'B', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVB>},
  {.letter = 'V', .sub = 'C', .subfield = P1, .reply = Rows, .needs_server = true, .audit = audit_param(2), .handler = forward_vault_p4<kVC>},
  {.letter = 'V', .sub = 'J', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVJ>},
  {.letter = 'V', .sub = 'K', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVK>},
  {.letter = 'V', .sub = 'L', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVL>},
  {.letter = 'V', .sub = 'R', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVR>},
  {.letter = 'V', .sub = 'D', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVD>},
  {.letter = 'V', .sub = 'M', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVM>},
  {.letter = 'V', .sub = 'N', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVN>},
  {.letter = 'V', .sub = 'O', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVO>},
  {.letter = 'V', .sub = 'P', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVP>},
  {.letter = 'V', .sub = 'Q', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVQ>},
  {.letter = 'V', .sub = 'S', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVS>},
  {.letter = 'V', .sub = 'T', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVT>},
  {.letter = 'V', .sub = 'U', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVU>},
  {.letter = 'V', .sub = 'W', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVW>},
  {.letter = 'V', .sub = 'X', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVX>},
  {.letter = 'V', .sub = 'Y', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVY>},
  {.letter = 'V', .sub = 'Z', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVZ>},
  {.letter = 'T', .sub = 'A', .subfield = P1, .reply = Ok, .handler = forward_vault_p4<kTA>},
  {.letter = 'T', .sub = 'C', .subfield = P1, .reply = Ok, .handler = forward_vault_p4<kTC>},
  {.letter = 'O', .sub = 'T', .subfield = P1, .reply = Text, .handler = forward_vault_p4<kOT>},
  {.letter = 'V', .sub = 'V', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVV>},
  {.letter = 'U', .sub = 'G', .subfield = P1, .reply = Text, .needs_server = true, .handler = forward_vault_p4<kUG>},
  {.letter = 'U', .sub = 'H', .subfield = P1, .reply = Text, .needs_server = true, .handler = forward_vault_p4<kUH>},
  {.letter = 'V', .sub = 'E', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVE>},
  {.letter = 'V', .sub = 'F', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVF>},
  {.letter = 'V', .sub = 'G', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVG>},
  {.letter = 'V', .sub = 'H', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVH>},
  {.letter = 'V', .sub = 'I', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kVI>},
  {.letter = 'O', .sub = 'R', .subfield = P1, .reply = Text, .needs_server = true, .handler = forward_vault_p4<kOR>},
  {.letter = 'P', .sub = 'L', .subfield = P1, .reply = Ok, .needs_server = true, .handler = forward_vault_p4<kPL>},
  {.letter = 'Q', .sub = 'K', .subfield = P1, .reply = Rows, .needs_server = true, .handler = forward_vault_p4<kQK>},
  {.letter = 'U', .sub = 'D', .subfield = P1, .reply = Ok, .handler = command_ud},
  {.letter = 'X', .sub = 'L', .subfield = P1, .reply = Record, .needs_server = true, .handler = forward_vault_p4<kXL>},
  {.letter = 'X', .sub = 'R', .subfield = P1, .reply = Record, .needs_server = true, .handler = forward_vault_p4<kXR>},
  {.letter = 'X', .sub = 'U', .subfield = P1, .reply = Record, .handler = forward_vault_p4<kXU>},
  {.letter = 'O', .sub = 'S', .subfield = P1, .reply = Text, .needs_server = true, .handler = forward_vault_p4<kOS>},
  {.letter = 'Y', .sub = 'A', .subfield = P1, .reply = Text, .handler = forward_vault_p4<kYA>},
};
// clang-format on

}  // namespace

// The span points at a constant table that lives as long as the program, so callers may keep it
// without copying the rows.
std::span<const CommandRow> vault_rows() { return kRows; }

}  // namespace qorv::core
