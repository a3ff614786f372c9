// The command rows, family by family. A new command is one row in its family's table (a file
// of its own, `<family>_rows()`) and a handler beside it; a new family is one line in
// kFamilies. Requests the customer portal sends (version 98) are marked Access::Customer: S
// with a query text, N/A, N/B, O/B, X/D and X/Z/K (the last through a customer check on p2).
// The catch-all rows (sub '*') are looked at only when no family has the sub-letter.
#include "core/protocol/command_table.h"

#include <span>

#include "core/protocol/command_families.h"
#include "core/protocol/tsm_commands.h"
#include "core/wire/wire_format.h"

namespace qorv::core {

namespace {

using enum ReplyKind;

// clang-format off
constexpr CommandRow kTsmRows[] = {
  // C and S (identical), F, M: a TSM command on the F1 server with the request's administrator.
  {.letter = 'C', .reply = Rows, .needs_server = true, .no_server_code = kReplyNoServer, .audit = audit_param(1), .handler = command_c},
  {.letter = 'S', .reply = Rows, .needs_server = true, .no_server_code = kReplyNoServer, .access = Access::Customer, .customer_check = is_customer_query, .audit = audit_param(1), .handler = command_c},
  {.letter = 'F', .reply = Rows, .needs_server = true, .no_server_code = kReplyNoServer, .audit = audit_param(1), .handler = command_f},
  {.letter = 'M', .reply = Raw, .needs_server = true, .handler = command_m},
  // Q, read rows: D runs p3 with the stored administrator.
  {.letter = 'Q', .sub = 'D', .subfield = SubField::P1, .reply = Rows, .needs_server = true, .handler = command_qd},
  {.letter = 'Q', .sub = '*', .subfield = SubField::P1, .reply = Ok},
};
// clang-format on

}  // namespace

std::span<const CommandRow> tsm_rows() { return kTsmRows; }

namespace {

// Every family of rows, in lookup order.
using Family = std::span<const CommandRow> (*)();
constexpr Family kFamilies[] = {
    tsm_rows, db_rows, node_rows, collector_rows, download_rows, control_rows, console_rows, vault_rows, backup_set_rows, support_rows,
};

char upper_ascii(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }

const std::string& sub_field(const RequestFields& req, SubField f) {
  static const std::string none;
  switch (f) {
    case SubField::P1: return req.p(1);
    case SubField::P2: return req.p(2);
    case SubField::None: break;
  }
  return none;
}

}  // namespace

CommandLookup find_command(const RequestFields& req) {
  CommandLookup l;
  l.letter = req.cmd().empty() ? '\0' : upper_ascii(req.cmd()[0]);
  const CommandRow* other = nullptr;
  for (Family family : kFamilies) {
    for (const CommandRow& r : family()) {
      if (r.letter != l.letter) continue;
      l.letter_known = true;
      if (r.sub == 0) {
        l.row = &r;
        return l;
      }
      if (r.sub == '*') {
        if (!other) other = &r;
        continue;
      }
      const std::string& f = sub_field(req, r.subfield);
      if (f.empty()) continue;
      const char s = r.sub_upper_only ? f[0] : upper_ascii(f[0]);
      if (s == r.sub) {
        l.row = &r;
        return l;
      }
    }
  }
  l.row = other;
  return l;
}

bool customer_may_send(const CommandLookup& c, const RequestFields& req) {
  if (!c.row || c.row->access != Access::Customer) return false;
  return !c.row->customer_check || c.row->customer_check(req);
}

}  // namespace qorv::core
