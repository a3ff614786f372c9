// The day-series database commands: H/A growth lines, H/B storage accounting, U/I keys, test value, delete and compact,
// U/K one ring value, U/U the backup test value, Y/F key rename, on the F1 server's database.
#include <fmt/format.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/subsystem_entries.h"
#include "core/daydb/database_slots.h"
#include "core/daydb/day_commands.h"
#include "core/daydb/day_files.h"
#include "core/log/trace.h"
#include "core/nodes/node_selector.h"
#include "core/protocol/command_families.h"

namespace qorv::core {

namespace {

using enum ReplyKind;

constexpr size_t kKeyMaxChars = 150;  // a key's string[150]
constexpr int kLastRingItem = 729;

char upper_first(const std::string& s) {
  if (s.empty()) return '\0';
  const char c = s[0];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

bool has_control_char(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Why a key a client wants stored cannot be one (a key ends up in row text and key lists, so
// it may hold no control character); nullopt when it can.
std::optional<std::string> key_refusal(std::string_view key) {
  if (key.empty()) return "no key was given";
  if (key.size() > kKeyMaxChars)
    return fmt::format("the key has {} characters, at most {} fit", key.size(), kKeyMaxChars);
  if (has_control_char(key)) return "the key holds control characters";
  return std::nullopt;
}

void refused(const CommandContext& c, const std::string& what, const std::string& why) {
  trace(c.tag + " " + what + " refused : " + why, true);
}

std::shared_ptr<tdatabase> db_of(const CommandContext& c) { return databases().get(c.slot); }

// H/A: the growth lines of the server's database; "N" prefixes take their nodes from the
// server (the node list helper, without domains).
void command_ha(CommandContext& c) {
  const int slot = c.slot;
  NodeListSource nodes = [slot](const std::string& selector) {
    std::vector<std::string> list;
    getnodelist(slot, selector, list, false);
    return list;
  };
  auto db = db_of(c);
  c.list = db_average_rows(db.get(), c.req.p(2), c.req.p(3), c.req.p(4), nodes);
}

// H/B: the storage accounting lines of the server's nodes of selection p2 for month offset p3.
void command_hb(CommandContext& c) { c.list = entries().reporting->storage_accounting(c.slot, c.req.p(2), c.req.p(3)); }

// U/I: by p2, A the keys beginning with p3, B the test value 123 on key p3 in a day of its
// own, C delete key p3, D compact.
void command_ui(CommandContext& c) {
  auto db = db_of(c);
  const std::string& key = c.req.p(3);
  switch (upper_first(c.req.p(2))) {
    case 'A':
      c.data = db_keys_text(db.get(), key);
      return;
    case 'B':
      if (auto why = key_refusal(key)) {
        refused(c, "U/I/B", *why);
        c.data = "key not added : " + *why;
        return;
      }
      c.data = db_add_test_value(db.get(), key);
      return;
    case 'C':
      db_delete_key(db.get(), key);
      break;
    case 'D':
      db_compact(db.get());
      break;
    default:
      break;
  }
  c.answer_ok = true;
}

// U/K: key p2's ring slot p3 := p4, when both are numbers of 0 or more and the slot lies in
// the ring.
void command_uk(CommandContext& c) {
  const int32_t item = parse_int32(c.req.p(3)).value_or(-1);
  const int32_t value = parse_int32(c.req.p(4)).value_or(-1);
  if (item > kLastRingItem) {
    refused(c, "U/K", fmt::format("item {} lies outside the ring (0..{})", item, kLastRingItem));
    return;
  }
  if (item < 0 || value < 0) return;  // not numbers, or negative: nothing changes
  auto db = db_of(c);
  db_replace_value(db.get(), c.req.p(2), c.req.p(3), c.req.p(4));
}

// U/U: the test value 123 on "t_backup", without a day of its own.
void command_uu(CommandContext& c) {
  auto db = db_of(c);
  db_add_backup_test(db.get());
}

// Y/F: every key ending with p2 ends with p3 instead; the result text.
void command_yf(CommandContext& c) {
  const std::string& to = c.req.p(3);
  if (has_control_char(to)) {
    refused(c, "Y/F", "the new ending holds control characters");
    c.data = "No entries changed : the new ending holds control characters";
    return;
  }
  auto db = db_of(c);
  c.data = db_rename_keys(db.get(), c.req.p(2), to);
}

// clang-format off
constexpr CommandRow kRows[] = {
  {.letter = 'H', .sub = 'A', .subfield = SubField::P1, .reply = Rows, .needs_server = true, .handler = command_ha},
  {.letter = 'H', .sub = 'B', .subfield = SubField::P1, .reply = Rows, .needs_server = true, .handler = command_hb},
  {.letter = 'U', .sub = 'I', .subfield = SubField::P1, .reply = Text, .needs_server = true, .handler = command_ui},
  {.letter = 'U', .sub = 'K', .subfield = SubField::P1, .reply = Ok, .needs_server = true, .handler = command_uk},
  {.letter = 'U', .sub = 'U', .subfield = SubField::P1, .reply = Ok, .needs_server = true, .handler = command_uu},
  {.letter = 'Y', .sub = 'F', .subfield = SubField::P1, .reply = Text, .needs_server = true, .handler = command_yf},
};
// clang-format on

}  // namespace

std::span<const CommandRow> db_rows() { return kRows; }

}  // namespace qorv::core
