// The console family of command rows: the process and mount lists and the message store
// batches (X/J, X/K, X/V, X/Q, X/Y). The files behind the lookup tables are stored by the
// control family, which then reloads the tables.
#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/protocol/command_families.h"
#include "core/protocol/control_files.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/scheduler/minute_jobs.h"
#include "core/text/folders.h"
#include "core/text/tsm_numbers.h"

namespace qorv::core {

namespace {

using Store = ConsoleEntry::MessageStore;

// Clients receive this text as a batch line, and the leading blanks are part of it; the tests
// compare it byte for byte.
constexpr const char* kNotActive = "             Server is not active";

// Reads the pointer anew at each call, so a console entry exchanged in entries() is used from the
// next call on. It is not checked for null: the entry must be set before a handler of this family
// runs.
ConsoleEntry& console() { return *entries().console; }

// The result is not looked at: when the slot has no console and no rows were added, the client
// gets an empty Rows reply, not an error.
void command_qh(CommandContext& c) { console().process_list(c.slot, c.list); }
void command_qj(CommandContext& c) { console().mount_list(c.slot, c.list); }

// Works on a snapshot of the server table, so changes made meanwhile do not affect the loop. Rows
// come in slot order, with a server's processes before its mounts; servers that are not ready or
// have no console are left out.
void command_qn(CommandContext& c) {
  const tservtable t = servarr().snapshot();
  for (int s = 0; s < kSlots; ++s) {
    if (!server_ready(t[s]) || !console().has_console(s)) continue;
    // A list of its own for each call, because an implementation may assign to it instead of
    // appending; handing over c.list could then lose the rows of earlier servers.
    std::vector<std::string> rows;
    if (console().process_list(s, rows)) c.list.insert(c.list.end(), rows.begin(), rows.end());
    rows.clear();
    if (console().mount_list(s, rows)) c.list.insert(c.list.end(), rows.begin(), rows.end());
  }
}

// Limits the 64-bit number to the int range before the cast. 3000000000 becomes 2147483647, where
// a bare cast would give a negative number.
int int_field(const std::string& text) {
  const int64_t v = mystrtoint(text);
  return v < INT_MIN ? INT_MIN : v > INT_MAX ? INT_MAX : static_cast<int>(v);
}

// The batch text: the newest id, #7, the lines each with CR LF; the not-active text when the
// server's console does not exist.
void batch_reply(CommandContext& c, Store store, const std::string& server = {}) {
  std::vector<std::string> lines;
  int newest = 0;
  // p2 is the last id the client already has and p4 the most lines it wants. The slot is passed
  // for the global stores too, although their rows do not require a server.
  if (!console().message_batch(c.slot, store, int_field(c.req.p(2)), int_field(c.req.p(4)), server, lines, newest)) {
    // Keeps the layout of a normal batch, with id 0 before the delimiter, so the client can split
    // both replies the same way.
    c.data = std::string("0") + delimit + kNotActive + "\r\n";
    return;
  }
  c.data = std::to_string(newest);
  c.data += delimit;
  // Adds up the exact length so that the text is allocated once; the 2 stands for CR LF. "3", #7
  // and two lines of 8 characters need 2 + 10 + 10 = 22 bytes. A change to what the loop below
  // appends belongs here too.
  size_t size = c.data.size();
  for (const std::string& l : lines) size += l.size() + 2;
  c.data.reserve(size);
  for (const std::string& l : lines) {
    c.data += l;
    c.data += "\r\n";
  }
}

void x_normal(CommandContext& c) { batch_reply(c, Store::Normal); }
void x_errors(CommandContext& c) { batch_reply(c, Store::Errors); }
void x_schedules(CommandContext& c) { batch_reply(c, Store::Schedules); }

// Works on a copy of p3 and upper-cases a..z in it, so "server1" is asked for as "SERVER1"; an
// empty p3 stays empty.
void x_special(CommandContext& c) {
  std::string server = c.req.p(3);
  for (char& ch : server)
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  batch_reply(c, Store::GlobalSpecial, server);
}

// The first character of p3 picks the store, in either case. Anything else, an empty p3 included,
// is answered "OK" instead of with a batch, although the row's reply kind is Text.
void x_global(CommandContext& c) {
  const std::string& p3 = c.req.p(3);
  const char k = p3.empty() ? '\0' : p3[0];
  if (k == 'E' || k == 'e') batch_reply(c, Store::GlobalErrors);
  else if (k == 'S' || k == 's') batch_reply(c, Store::GlobalSchedules);
  else c.answer_ok = true;
}

using enum ReplyKind;
constexpr SubField P1 = SubField::P1;

// clang-format off
constexpr CommandRow kRows[] = {
  {.letter = 'Q', .sub = 'H', .subfield = P1, .reply = Rows, .needs_server = true, .handler = command_qh},
  {.letter = 'Q', .sub = 'J', .subfield = P1, .reply = Rows, .needs_server = true, .handler = command_qj},
  {.letter = 'Q', .sub = 'N', .subfield = P1, .reply = Rows, .handler = command_qn},
  {.letter = 'X', .sub = 'J', .subfield = P1, .reply = Text, .needs_server = true, .handler = x_normal},
  {.letter = 'X', .sub = 'K', .subfield = P1, .reply = Text, .needs_server = true, .handler = x_errors},
  {.letter = 'X', .sub = 'V', .subfield = P1, .reply = Text, .needs_server = true, .handler = x_schedules},
  {.letter = 'X', .sub = 'Q', .subfield = P1, .reply = Text, .handler = x_special},
  {.letter = 'X', .sub = 'Y', .subfield = P1, .reply = Text, .handler = x_global},
};
// clang-format on

}  // namespace

// find_command returns pointers to these rows, so the table must have static storage; a span over
// a local array would leave them dangling.
std::span<const CommandRow> console_rows() { return kRows; }

}  // namespace qorv::core
