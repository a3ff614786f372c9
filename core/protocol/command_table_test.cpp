// Dispatch-table look-ups and the version-98 rule per request.
#include "core/protocol/command_table.h"

#include <gtest/gtest.h>

#include "core/protocol/tsm_commands.h"

namespace qorv::core {
namespace {

// Fills F0 and p1 to p3 (f[2] to f[4]). F1, the server, stays empty, because find_command reads
// just the letter and the sub-letter's field; whether a server is needed is only recorded in the
// row.
RequestFields req(std::string cmd, std::string p1 = "", std::string p2 = "", std::string p3 = "") {
  RequestFields r;
  r.f[0] = std::move(cmd);
  r.f[2] = std::move(p1);
  r.f[3] = std::move(p2);
  r.f[4] = std::move(p3);
  return r;
}

// Covers the ways a lookup can end: a row that takes no sub-letter, a row whose sub-letter matches
// in either case, and the catch-all. For Q with p1 "Z" the D row does not match, the '*' row is
// remembered and returned after the remaining families have been searched. An empty p1 skips the D
// row and ends at the same catch-all.
TEST(CommandTable, LettersAndSubLetters) {
  struct Case {
    RequestFields r;
    char letter;
    bool known;
    CommandHandler handler;  // nullptr: no row, or a row without handler
    ReplyKind kind;
  } cases[] = {
      {req("C", "q st"), 'C', true, command_c, ReplyKind::Rows},
      {req("c"), 'C', true, command_c, ReplyKind::Rows},
      {req("s"), 'S', true, command_c, ReplyKind::Rows},
      {req("F"), 'F', true, command_f, ReplyKind::Rows},
      {req("M"), 'M', true, command_m, ReplyKind::Raw},
      {req("Q", "D"), 'Q', true, command_qd, ReplyKind::Rows},
      {req("q", "d"), 'Q', true, command_qd, ReplyKind::Rows},
      {req("Q", "Z"), 'Q', true, nullptr, ReplyKind::Ok},  // any other sub-letter: "OK"
      {req("Q"), 'Q', true, nullptr, ReplyKind::Ok},
      {req("Cxyz"), 'C', true, command_c, ReplyKind::Rows},  // only the first character counts
  };
  for (const auto& c : cases) {
    CommandLookup l = find_command(c.r);
    EXPECT_EQ(l.letter, c.letter) << c.r.cmd();
    EXPECT_EQ(l.letter_known, c.known) << c.r.cmd();
    // The row is dereferenced below, so a missing one has to end the test here; EXPECT_NE would
    // carry on into a null pointer.
    ASSERT_NE(l.row, nullptr) << c.r.cmd() << c.r.p(1);
    EXPECT_EQ(l.row->handler, c.handler) << c.r.cmd() << c.r.p(1);
    EXPECT_EQ(l.row->reply, c.kind) << c.r.cmd() << c.r.p(1);
  }
  // An empty command becomes letter '\0', and bytes outside a..z pass through upper_ascii
  // unchanged, so neither matches a row. With no row there is no catch-all either: row stays null.
  for (const char* unknown : {"G", "g", "I", "i", "#", "", "\xe9"}) {
    CommandLookup l = find_command(req(unknown));
    EXPECT_FALSE(l.letter_known) << unknown;
    EXPECT_EQ(l.row, nullptr) << unknown;
  }
}

TEST(CommandTable, CServerRulesAndAudit) {
  // The CommandLookup is a temporary, but its row points into the static table, so the pointer
  // stays valid after this statement.
  const CommandRow* c = find_command(req("C")).row;
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->needs_server);
  EXPECT_EQ(c->no_server_code, 9995);
  EXPECT_EQ(c->audit.kind, AuditKind::Param);
  EXPECT_EQ(c->audit.param, 1);
  const CommandRow* m = find_command(req("M")).row;
  EXPECT_EQ(m->audit.kind, AuditKind::None);  // M writes no audit entry
  EXPECT_EQ(m->no_server_code, 0);
}

// S and C run the same handler, yet just the S row has Access::Customer: a select that passes
// under S is refused under C. The S refusals come from the row's customer check, which also has to
// reject words that merely begin like an allowed one ("selectx", "q evx").
TEST(CommandTable, WhatVersion98MaySend) {
  struct Case {
    RequestFields r;
    bool allowed;
  } cases[] = {
      {req("S", "select node_name from nodes"), true},
      {req("s", "  SELECT * from summary"), true},
      {req("S", "q ev DOM * begint=now"), true},
      {req("S", "q act begind=-1 msgno=4987"), true},
      {req("S", "delete filespace n *"), false},
      {req("S", "selectx"), false},
      {req("S", "q evx"), false},
      {req("C", "select 1 from nodes"), false},
      {req("F", "select 1"), false},
      {req("M", "select 1"), false},
      {req("Q", "D", "", "select 1"), false},
      {req("G"), false},
      {req("N", "A"), true},
      {req("n", "b"), true},
      {req("N", "Z"), true},  // an unknown sub-letter answers empty rows, as to the administrator portal
      {req("N"), true},
  };
  // A lookup without a row, as for G, is passed on as it is; customer_may_send answers false for
  // it.
  for (const auto& c : cases)
    EXPECT_EQ(customer_may_send(find_command(c.r), c.r), c.allowed) << c.r.cmd() << " " << c.r.p(1);
}

}  // namespace
}  // namespace qorv::core
