// Tests of the client's command line, the dsm.sys stanzas and the choice of server.
#include "standin/client_options.h"

#include <cstdlib>
#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

// Checks option parsing, the reading of dsm.sys text and the choice of server that joins them. The
// parsing tests work on literal words and text. The target test writes real option files to a
// temporary folder and points the environment there, so it changes state shared by the whole test
// process and has to undo it.
TEST(ClientOptions, RealClientAbbreviations) {
  ClientOptions o = parse_client_options({"-id=admin", "-pa=secret", "-tab", "-se=SRV1", "-tcps=10.0.0.1",
                                          "-tcpadmin=1502", "-commmethod=tcpip", "-ssl=yes", "-dataonly=yes",
                                          "-optfile=/x/dsm.opt", "-out=/tmp/o", "select", "a", "from", "b"});
  EXPECT_TRUE(o.error.empty()) << o.error;
  EXPECT_EQ(*o.id, "admin");
  EXPECT_EQ(*o.password, "secret");
  EXPECT_TRUE(o.tab);
  EXPECT_EQ(*o.servername, "SRV1");
  EXPECT_EQ(*o.tcp_address, "10.0.0.1");
  EXPECT_EQ(*o.tcp_admin_port, "1502");
  EXPECT_EQ(*o.ssl, "yes");
  EXPECT_EQ(*o.outfile, "/tmp/o");
  EXPECT_EQ(o.command, (std::vector<std::string>{"select", "a", "from", "b"}));

  // Full spellings must work as well as short ones, and flags need no value.
  ClientOptions full = parse_client_options({"-password=p", "-tcpserveraddress=h", "-tcpport=1600",
                                             "-commadelimited", "-consolemode", "-servername=S"});
  EXPECT_TRUE(full.error.empty());
  EXPECT_EQ(*full.tcp_port, "1600");
  EXPECT_TRUE(full.comma);
  EXPECT_TRUE(full.consolemode);
}

TEST(ClientOptions, RefusesUnknownOrIncompleteOptions) {
  EXPECT_EQ(parse_client_options({"-bogus=1", "q", "status"}).error, "-bogus=1");
  // "q" is not taken as the value of "-id", because a value has to follow "=".
  EXPECT_EQ(parse_client_options({"-id", "q"}).error, "-id");
  EXPECT_EQ(parse_client_options({"-t=1"}).error, "-t=1");  // too short to be an abbreviation
}

// The second stanza differs on purpose in letter case, abbreviations and line ends: its carriage
// returns must not end up in the values, or "yes" would not compare equal.
TEST(DsmSys, StanzasEndAtTheNextServername) {
  SystemOptions so = parse_dsm_sys(
      "* collector's client folder\n"
      "DEFAULTServer SRV2\n"
      "SErvername  SRV1\n"
      "   COMMMethod         TCPip\n"
      "   TCPPort            1500\n"
      "   TCPServeraddress   127.0.0.1\n"
      "servername srv2\r\n"
      "   tcpp 1510\r\n"
      "   tcpadminport 1511\r\n"
      "   tcps ::1\r\n"
      "   ssl yes\r\n");
  ASSERT_EQ(so.stanzas.size(), 2u);
  EXPECT_EQ(so.default_server, "SRV2");
  EXPECT_EQ(so.stanzas[0].name, "SRV1");
  EXPECT_EQ(so.stanzas[0].port, "1500");
  EXPECT_EQ(so.stanzas[0].address, "127.0.0.1");
  // Both tcpp and tcpadminport occur in this stanza, and each must reach its own field.
  EXPECT_EQ(so.stanzas[1].admin_port, "1511");
  EXPECT_EQ(so.stanzas[1].address, "::1");
  EXPECT_EQ(so.stanzas[1].ssl, "yes");
}

TEST(DsmSys, TargetFromStanzaOptFileOrCommandLine) {
  qorv::testing::TempDir dir;
  qorv::testing::write_all(dir / "dsm.sys",
                           "SErvername A\n TCPPort 1500\n TCPServeraddress 127.0.0.1\n"
                           "SErvername B\n TCPPort 1510\n TCPADMINPort 1511\n TCPServeraddress 10.1.1.1\n");
  qorv::testing::write_all(dir / "dsm.opt", "SErvername B\n");
  // The program folder passed below does not matter while DSM_DIR is set. DSM_CONFIG has to be
  // unset, since it would be preferred to the dsm.opt written here.
  setenv("DSM_DIR", dir.path().c_str(), 1);
  unsetenv("DSM_CONFIG");
  // A lower case name finds stanza A, and overrides the B that dsm.opt names.
  ServerTarget t = resolve_target(parse_client_options({"-se=a"}), "/nowhere");
  EXPECT_EQ(t.address, "127.0.0.1");
  EXPECT_EQ(t.port, 1500);
  t = resolve_target(parse_client_options({}), "/nowhere");  // dsm.opt names B; its admin port wins
  EXPECT_EQ(t.stanza, "B");
  EXPECT_EQ(t.port, 1511);
  // The stanza is found, yet the address and port of the command line replace its own: 1700
  // instead of 1500.
  t = resolve_target(parse_client_options({"-se=A", "-tcps=localhost", "-tcpadmin=1700"}), "/nowhere");
  EXPECT_EQ(t.address, "localhost");
  EXPECT_EQ(t.port, 1700);
  // No stanza C and no address or port option, so there is nowhere to connect to.
  t = resolve_target(parse_client_options({"-se=C"}), "/nowhere");
  EXPECT_EQ(t.error, "ANS1217E Server name not found in System Options File");
  // Later tests in the same process must not inherit this folder.
  unsetenv("DSM_DIR");
}

}  // namespace
}  // namespace qorv::standin
