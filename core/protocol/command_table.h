// The dispatch table of the text commands: one row per letter and sub-letter with its reply
// kind, whether it needs a server, who may send it, its audit rule and its handler.
#pragma once
#include <cstdint>
#include <string>

#include "core/protocol/command_context.h"
#include "core/wire/request_fields.h"

namespace qorv::core {

enum class ReplyKind {
  Text,    // data and a NUL
  Rows,    // the work list's lines joined; an empty list gives len 0
  Raw,     // data as it is
  Record,  // data, a record image of fixed size
  Ok,      // "OK" and a NUL (no reply of its own)
};

// Where a letter's sub-letter is read.
enum class SubField { None, P1, P2 };

// Who may send the command. Version 98 (the customer portal) may send only Customer rows, and
// of those only requests that pass the row's customer check when it has one.
enum class Access { Administrator, Customer };

// The audit entry written before the handler runs: admin F6, a server (the slot's name, F1 or
// p1) and a text (a parameter or a fixed text).
enum class AuditKind { None, Param, Text };
enum class AuditServer { SlotName, F1, P1 };
struct AuditRule {
  AuditKind kind = AuditKind::None;
  int param = 1;               // Param: p1..p4
  const char* text = nullptr;  // Text
  AuditServer server = AuditServer::SlotName;
};
constexpr AuditRule audit_param(int p) { return {AuditKind::Param, p, nullptr, AuditServer::SlotName}; }
constexpr AuditRule audit_text(const char* t, AuditServer s) { return {AuditKind::Text, 1, t, s}; }

// How the received-text trace shows p1..p4: the text with passwords masked, or only lengths
// (for commands whose parameters are secrets, such as account lists).
enum class TraceParams { Masked, Lengths };

using CommandHandler = void (*)(CommandContext&);
using CustomerCheck = bool (*)(const RequestFields&);

struct CommandRow {
  char letter = 0;              // 'A'..'Y'
  char sub = 0;                 // 0: the letter takes none; '*': any sub-letter without a row
  SubField subfield = SubField::None;
  bool sub_upper_only = false;  // the sub-letter counts only in upper case
  ReplyKind reply = ReplyKind::Ok;
  bool needs_server = false;    // F1 must name a server in use
  int32_t no_server_code = 0;   // without it: non-zero answers "OK" with this code, else an empty reply
  Access access = Access::Administrator;
  CustomerCheck customer_check = nullptr;
  AuditRule audit{};
  TraceParams trace = TraceParams::Masked;
  CommandHandler handler = nullptr;
};

struct CommandLookup {
  char letter = 0;                 // the command letter, upper-cased (a..z only)
  bool letter_known = false;       // the table has rows for the letter
  const CommandRow* row = nullptr; // nullptr: no row (unknown letter, or a sub-letter without one)
};

// The row for a request: letter from F0 (a..z upper-cased), sub-letter from the letter's field.
CommandLookup find_command(const RequestFields& req);

// True when a version-98 request may run this command.
bool customer_may_send(const CommandLookup& c, const RequestFields& req);

}  // namespace qorv::core
