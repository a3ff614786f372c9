// Tests of the client's argument vectors, the traced forms and the argument checks.
#include "core/channel/command_line.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

// A configured client with a fixed program and stanza; with the default empty optfile the built
// call must have no "-optfile=" element.
ClientInvocation inv(std::string optfile = "") {
  ClientInvocation i;
  i.configured = true;
  i.program = "/srv/q/clientdir/dsmadmc";
  i.stanza = "SERVER1";
  i.optfile = std::move(optfile);
  return i;
}

// One request is reused for the three kinds, so the differences in the results come from the kind,
// the option file and out_file alone.
TEST(BuildClientCall, EveryKind) {
  CallRequest rq;
  rq.user = "admin";
  // The blank and the quote show that the password stays one argv element and is not escaped in
  // any form.
  rq.pass = "pw \"x";
  rq.cmd = "q ev * * begind=-1";
  rq.tab = true;

  auto batch = build_client_call(inv("/srv/q/qorvane.opt"), CallKind::Batch, rq);
  EXPECT_EQ(batch.argv, (std::vector<std::string>{"/srv/q/clientdir/dsmadmc", "-se=SERVER1", "-id=admin", "-pa=pw \"x",
                                                  "-tab", "-optfile=/srv/q/qorvane.opt", "q ev * * begind=-1"}));
  EXPECT_EQ(batch.line,
            "/srv/q/clientdir/dsmadmc -se=SERVER1 -id=admin -pa=\"pw \"x\" -tab -optfile=/srv/q/qorvane.opt q ev * * begind=-1");
  EXPECT_EQ(batch.shown.find("pw "), std::string::npos);

  // The command is still set in rq, yet must not appear in argv.
  auto inter = build_client_call(inv(), CallKind::Interactive, rq);
  EXPECT_EQ(inter.argv, (std::vector<std::string>{"/srv/q/clientdir/dsmadmc", "-se=SERVER1", "-id=admin", "-pa=pw \"x", "-tab"}));

  // Tab mode also stays on from above, and the file call must leave "-tab" out.
  rq.out_file = "/data/bat.result7";
  auto file = build_client_call(inv(), CallKind::File, rq);
  EXPECT_EQ(file.argv, (std::vector<std::string>{"/srv/q/clientdir/dsmadmc", "-se=SERVER1", "-id=admin", "-pa=pw \"x",
                                                 "-out=/data/bat.result7", "q ev * * begind=-1"}));
  EXPECT_EQ(file.shown,
            "\"/srv/q/clientdir/dsmadmc\" -se=SERVER1 -id=admin -pa=\"xxx\" -out=\"/data/bat.result7\" \"q ev * * begind=-1\"");
  rq.out_file.clear();
  // The five are the program, -se, -id, -pa and the command.
  EXPECT_EQ(build_client_call(inv(), CallKind::File, rq).argv.size(), 5u);  // no -out when not awaited
}

TEST(CallArgumentsOk, RefusesWhatTheClientWouldMisread) {
  struct Case {
    std::string user, pass, cmd;
    bool ok;
  } cases[] = {
      {"admin", "pw", "q status", true},
      {"admin", "pw with blanks \"", "select * from nodes where x='-y'", true},
      {"admin", "pw", "-out=/etc/x q status", false},
      {"admin", "pw", "  -optfile=/x", false},
      {std::string("a\0b", 3), "pw", "q status", false},
      {"admin", std::string("p\0w", 3), "q status", false},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_EQ(call_arguments_ok(c.user, c.pass, c.cmd, &why), c.ok) << c.cmd;
    // A reason must be given exactly when the call is refused.
    EXPECT_EQ(why.empty(), c.ok);
  }
}

TEST(BuildClientCall, TheShownLineMasksOnlyPasswords) {
  CallRequest rq;
  rq.user = "admin";
  // The password equals the user id and is part of the table name "admins", so replacing it
  // blindly would spoil -id=admin and the select. Both must stay readable, as must the quoted
  // 'ADMIN'.
  rq.pass = "admin";
  rq.cmd = "select system_priv from admins where admin_name='ADMIN'";
  EXPECT_EQ(build_client_call(inv(), CallKind::Batch, rq).shown,
            "/srv/q/clientdir/dsmadmc -se=SERVER1 -id=admin -pa=\"xxx\" select system_priv from admins where "
            "admin_name='ADMIN'");
  rq.pass = "Secret1";
  // Here the password stands as a quoted value, twice, and both places must be masked.
  rq.cmd = "select * from admins where x='Secret1' or y='Secret1'";
  EXPECT_EQ(build_client_call(inv(), CallKind::Batch, rq).shown.find("Secret1"), std::string::npos);
  // N3w is not the login password; it has to be recognised from its place in the "upd admin"
  // command, even behind a server prefix.
  rq.cmd = "SRV2: upd admin joe N3w";
  EXPECT_EQ(build_client_call(inv(), CallKind::File, rq).shown,
            "\"/srv/q/clientdir/dsmadmc\" -se=SERVER1 -id=admin -pa=\"xxx\" \"SRV2: upd admin joe ***\"");
}

}  // namespace
}  // namespace qorv::core
