// The command server over loopback: header checks and abnormal ends, versions, the peer and
// version-98 rules, the TSM command letters, reply kinds and the reply limit.
#include "core/protocol/command_server.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include "core/protocol/command_server_test_env.h"
#include "core/wire/scrambler.h"
#include "core/wire/wire_socket.h"

namespace qorv::core {
namespace {

using testenv::client_output;
using testenv::kPassword;
using testenv::kSecret;
using testenv::nul_text;

// Drives a live command server over a loopback socket and checks each request from both ends: the
// reply the client gets, and the trace, error and audit text plus the scripted client runs left
// behind. The fixture starts a server in its constructor. Options, peer rules and the secret are
// handed over in start(), so a test that changes one of them has to call start() again, while
// env().shortversion takes effect without a restart. The trace and error helpers first wait until
// no connection is open, so log checks do not race the handler's last lines.
class CommandServerTest : public testenv::ServerTest {};

// Builds a header by hand so that a test can announce a length that differs from what it sends.
// The defaults describe an unscrambled frame of version 99, which is accepted at either
// shortversion tried here, so a refusal comes from the field under test.
tsockhead head_of(int32_t len, int8_t servnum = 0, int8_t encode = 0, int16_t version = 99) {
  tsockhead h;
  h.len = len;
  h.servnum = servnum;
  h.encode = encode;
  h.clientvers = version;
  return h;
}

// Length and servnum are judged separately: the length must be 1 to 250000 and servnum -1 to 30,
// and the cases sit on and just past each border. Both abnormal ends close without a reply, which
// the client reports as an unreadable header.
TEST_F(CommandServerTest, HeaderLimitsAndAbnormalEnds) {
  struct Case {
    int32_t len;
    int8_t servnum;
    size_t sent;      // payload bytes actually sent
    bool answered;
  } cases[] = {
      {250000, 0, 250000, true},    // the largest request
      {250001, 0, 250001, false},   // end A: no reply
      {-1, 0, 0, false},            // end A
      {0, 0, 0, false},             // no command byte: end A too
      {3, -1, 3, true},
      {3, 30, 3, true},
      {3, 31, 3, false},            // end B
      {3, -2, 3, false},            // end B
  };
  for (const auto& c : cases) {
    std::string payload = "G";
    // The first byte stays the command letter G and the rest is filler, so an accepted frame is
    // answered "OK" without running anything.
    payload.resize(c.sent, 'x');
    if (c.sent == 0) payload.clear();
    ClientReply r = client(2000).send(head_of(c.len, c.servnum), payload);
    if (c.answered) {
      EXPECT_EQ(r.retcode(), 0) << c.len << " " << int{c.servnum};
      EXPECT_EQ(r.payload, nul_text("OK")) << c.len;
      // The reply echoes servnum and the version from the request header.
      EXPECT_EQ(r.head.servnum, c.servnum);
      EXPECT_EQ(r.head.clientvers, 99);
    } else {
      EXPECT_EQ(r.retcode(), kClientHeaderUnreadable) << c.len << " " << int{c.servnum};
    }
  }
  std::string t = trace_text();
  // i=12 shows that the whole 12-byte header had arrived before its length was rejected; a header
  // that stops early is traced with i=0 instead.
  EXPECT_NE(t.find(" abnormal end-A starting to clear connection, i=12"), std::string::npos);
  // Only the 250001-byte case can produce this line, since the other end-A cases send no payload.
  // The count stops at 250000, one short of what was sent.
  EXPECT_NE(t.find(" abnormally ended-A s=250000"), std::string::npos);
  EXPECT_NE(t.find(" abnormal end-B starting to clear connection"), std::string::npos);
  EXPECT_NE(t.find(" abnormally ended-B s=3"), std::string::npos);
  EXPECT_NE(t.find(" sockhead : len=250001 retcode=0 servnum=0 encode=0 clientvers=99"), std::string::npos);
}

// A version is served when it is 99 or equals the server's shortversion. So 63 passes at 63 but is
// refused at 64, while 64 passes at 64. A refusal carries code 9994 and the server's version text.
TEST_F(CommandServerTest, ClientVersions) {
  struct Case {
    int16_t version;
    int shortversion;
    bool refused;
  } cases[] = {
      {99, 63, false}, {63, 63, false}, {63, 64, true}, {64, 64, false}, {70, 63, true},
      {71, 63, true},  {42, 63, true},  {0, 63, true},  {-1, 63, true},  {97, 63, true},
  };
  for (const auto& c : cases) {
    // Set for each case without a restart, because the running server looks the value up per
    // request. The fixture's destructor puts the old value back.
    env().shortversion = c.shortversion;
    ClientReply r = client().request("G\a\a", c.version, 0);
    if (c.refused) {
      EXPECT_EQ(r.retcode(), 9994) << c.version;
      EXPECT_EQ(r.payload, nul_text("6.3.0.1")) << c.version;
    } else {
      EXPECT_EQ(r.retcode(), 0) << c.version;
      EXPECT_EQ(r.payload, nul_text("OK")) << c.version;
    }
    EXPECT_EQ(r.head.clientvers, c.version);
  }
  std::string t = trace_text();
  EXPECT_NE(t.find(" abnormal end-C starting to clear connection"), std::string::npos);
  // The refused payload "G\a\a" is 3 bytes long, and all of them are read off before the
  // connection ends.
  EXPECT_NE(t.find(" abnormally ended-C i=3"), std::string::npos);
}

// The length is legal, so only version 71 causes the refusal. Closing a TCP socket with unread
// input can reset the connection and destroy a reply still on its way, hence the check that all
// 250000 bytes were drained.
TEST_F(CommandServerTest, RefusedLargeFrameIsDrainedSoTheReplyArrives) {
  std::string payload(250000, 'q');
  ClientReply r = client().send(head_of(250000, 0, 0, 71), payload);
  EXPECT_EQ(r.retcode(), 9994);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.text(), "6.3.0.1");
  EXPECT_NE(trace_text().find(" abnormally ended-C i=250000"), std::string::npos);
}

// An unknown letter is not an error for the client: it gets code 0 and "OK", and only the trace
// tells the difference. A known letter with an unknown sub-letter, such as Q with Z, does not
// leave even that trace line.
TEST_F(CommandServerTest, UnknownLettersAnswerOk) {
  for (const char* letter : {"g", "I", "#", "G"}) {
    ClientReply r = ask(letter, "SERVER1");
    EXPECT_EQ(r.retcode(), 0) << letter;
    EXPECT_EQ(r.payload, nul_text("OK")) << letter;
  }
  ClientReply q = ask("Q", "SERVER1", "Z");  // a letter's other sub-letters answer "OK" too
  EXPECT_EQ(q.payload, nul_text("OK"));
  std::string t = trace_text();
  EXPECT_NE(t.find(" unknown command : g\r\n"), std::string::npos);
  EXPECT_NE(t.find(" unknown command : I\r\n"), std::string::npos);
  EXPECT_NE(t.find(" unknown command : #\r\n"), std::string::npos);
  EXPECT_EQ(t.find(" unknown command : Q"), std::string::npos);
}

// Letter and server name are accepted in lower case, and the server name reaches the command line
// as SERVER1. The request text is passed as one argument, so its spaces do not split it.
TEST_F(CommandServerTest, CommandCRunsTheRequestOnTheNamedServer) {
  runner.push({client_output("cancel process 5", "N1\tX\nN2\t\n"), 0});
  ClientReply r = ask("c", "server1", "cancel process 5");
  EXPECT_EQ(r.retcode(), 0);
  // A tab becomes \a and a line end becomes \a\x06. "N1\tX\n" gives 6 bytes and "N2\t\n" gives 5,
  // the empty column being kept, which makes the 11 bytes in the socksend trace line below.
  EXPECT_EQ(r.payload, "N1\aX\a\x06N2\a\a\x06");
  EXPECT_EQ(r.head.encode, 5);
  EXPECT_EQ(r.head.clientvers, 63);
  ASSERT_EQ(runner.runs(), 1u);
  EXPECT_EQ(runner.specs[0].argv, (std::vector<std::string>{"/opt/client/dsmadmc", "-se=SERVER1", "-id=ADMIN",
                                                            std::string("-pa=") + kPassword, "-tab",
                                                            "cancel process 5"}));
  std::vector<std::string> audit = audit_lines();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_NE(audit[0].find("\aADMIN\aSERVER1\acancel process 5\a"), std::string::npos);
  std::string t = trace_text();
  // The traced request stops at field 5. Fields 6 and 7 hold the credentials and must stay out of
  // the log, as the last check of this test confirms for the password.
  EXPECT_NE(t.find(" received text : 0:c 1:server1 2:cancel process 5 3: 4: 5:\r\n"), std::string::npos);
  EXPECT_NE(t.find(" doing server SERVER1"), std::string::npos);
  EXPECT_NE(t.find(" socksend sent  : 11"), std::string::npos);
  EXPECT_EQ(t.find(kPassword), std::string::npos);
}

// A nonzero result of the client program is passed on as the retcode with an empty payload, so the
// ANR2034E message itself does not reach the caller.
TEST_F(CommandServerTest, ResultCodesAndEmptyRows) {
  runner.push({client_output("select x from nodes", "ANR2034E SELECT: No match found using this criteria.\n", 11), 11});
  ClientReply r = ask("S", "SERVER1", "select x from nodes");
  EXPECT_EQ(r.retcode(), 11);
  EXPECT_EQ(r.head.len, 0);
  EXPECT_TRUE(r.payload.empty());

  // F1 names no server: 9995 and "OK", nothing run, no audit.
  for (const char* letter : {"C", "S", "F"}) {
    r = ask(letter, "NOSUCH", "cancel process 1");
    EXPECT_EQ(r.retcode(), 9995) << letter;
    EXPECT_EQ(r.payload, nul_text("OK")) << letter;
  }
  r = ask("C", " ", "cancel process 1");
  EXPECT_EQ(r.retcode(), 9995);
  // M and Q/D without a server: their own kind, empty.
  r = ask("M", "NOSUCH", "q st");
  EXPECT_EQ(r.retcode(), 0);
  EXPECT_EQ(r.head.len, 0);
  r = ask("Q", "", "D", "", "select 1");
  EXPECT_EQ(r.head.len, 0);
  // Still the single run from the start of the test: none of the requests without a valid server
  // launched the client program. That one select left no audit entry either.
  EXPECT_EQ(runner.runs(), 1u);
  EXPECT_TRUE(audit_lines().empty());
  EXPECT_NE(trace_text().find(" Unknown server, exiting NOSUCH"), std::string::npos);
}

TEST_F(CommandServerTest, TextThatIsNotHexLeavesTheLetterAlone) {
  // "C" and a scrambled-looking text whose second pair is no hex: the letter alone, no server.
  tsockhead h = head_of(5, 0, 9, 63);
  ClientReply r = client().send(h, "C07ZZ");
  // 9995 is what C answers when its server is missing. Had the letter been lost with the text, the
  // answer would have been code 0, as for an unknown letter.
  EXPECT_EQ(r.retcode(), 9995);
  EXPECT_EQ(r.payload, nul_text("OK"));
  EXPECT_EQ(runner.runs(), 0u);
}

// M sends several commands, one per line, in a single run. Q with sub-letter D, here in lower
// case, takes its statement from the fifth field instead of the third.
TEST_F(CommandServerTest, MacroAndStoredAdministratorQuery) {
  runner.push({client_output("macro", "A\tB\n"), 0});
  ClientReply m = ask("M", "SERVER1", "q st\nq db");
  EXPECT_EQ(m.retcode(), 0);
  EXPECT_EQ(m.payload, "A\aB\a\x06");

  chan.program = "/opt/client/dsmadmc";
  runner.push({client_output("select 1 from db", "1\n"), 0});
  ClientReply q = ask("Q", "SERVER1", "d", "", "select 1 from db");
  EXPECT_EQ(q.retcode(), 0);
  EXPECT_EQ(q.payload, "1\a\x06");
  ASSERT_EQ(runner.runs(), 2u);
  const auto& argv = runner.specs[1].argv;
  EXPECT_EQ(argv.back(), "select 1 from db");
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-id=ADMIN"), argv.end());
  EXPECT_NE(trace_text().find(" remote query binary end (M)"), std::string::npos);
  EXPECT_TRUE(audit_lines().empty());  // neither M nor Q/D writes an audit entry
}

// Each output line is 8 letters plus \a\x06, so 10 bytes: the first row fills the limit exactly
// and the second is dropped. The header announces the shortened length, otherwise the client would
// wait for bytes that never come.
TEST_F(CommandServerTest, ReplyIsCutAtTheLimit) {
  CommandServerOptions o = quick_options();
  o.reply_limit = 10;
  start(o);
  runner.push({client_output("cancel process 1", "AAAAAAAA\nBBBBBBBB\n"), 0});
  ClientReply r = ask("C", "SERVER1", "cancel process 1");
  EXPECT_EQ(r.head.len, 10);
  EXPECT_EQ(r.payload, "AAAAAAAA\a\x06");
  EXPECT_TRUE(r.complete);
}

// Version 98 puts the secret where other versions put coded credentials, so the administrator and
// password on the command line must come from the server's own settings. Both conditions are
// needed: the right secret, and a request of the kind the portal sends.
TEST_F(CommandServerTest, Version98UsesTheStoredAdministratorOnlyWithTheSecret) {
  runner.push({client_output("select node_name from nodes", "N1\n"), 0});
  ClientReply r = ask98("S", "SERVER1", "select node_name from nodes");
  EXPECT_EQ(r.retcode(), 0);
  EXPECT_EQ(r.payload, "N1\a\x06");
  ASSERT_EQ(runner.runs(), 1u);
  const auto& argv = runner.specs[0].argv;
  EXPECT_NE(std::find(argv.begin(), argv.end(), "-id=ADMIN"), argv.end());
  EXPECT_NE(std::find(argv.begin(), argv.end(), std::string("-pa=") + kPassword), argv.end());

  struct Refused {
    const char* cmd;
    const char* p1;
    const char* secret;
  } refused[] = {
      {"S", "select node_name from nodes", "zqj"},           // the old fixed word
      {"S", "select node_name from nodes", ""},
      {"S", "select node_name from nodes", "Q7v2Lx9Rk3Tz8Wm1Yp4Hn6Bc0Ds5Fg2K"},  // one character off
      {"S", "delete filespace n1 *", kSecret},               // not a query
      {"C", "select node_name from nodes", kSecret},         // a letter the portal does not send
      {"Q", "D", kSecret},
      {"G", "", kSecret},
  };
  for (const auto& c : refused) {
    ClientReply x = ask98(c.cmd, "SERVER1", c.p1, "", c.secret);
    // A refused version-98 request gets the same code and text as an outdated client, so the reply
    // does not reveal which check failed; only the trace does.
    EXPECT_EQ(x.retcode(), 9994) << c.cmd << " " << c.p1 << " " << c.secret;
    EXPECT_EQ(x.text(), "6.3.0.1");
  }
  EXPECT_EQ(runner.runs(), 1u);
  std::string t = trace_text();
  EXPECT_NE(t.find(" version 98 request refused : no portal secret"), std::string::npos);
  EXPECT_NE(t.find(" version 98 request refused : not a request of the customer portal"), std::string::npos);
  EXPECT_EQ(t.find(kSecret), std::string::npos);
  EXPECT_EQ(t.find(kPassword), std::string::npos);
}

// Server and request hold the same secret value here, so the refusal does not come from a
// mismatch: with no secret installed, version 98 is closed altogether.
TEST_F(CommandServerTest, Version98IsRefusedWithoutAnInstalledSecret) {
  start(quick_options(), "");
  ClientReply r = ask98("S", "SERVER1", "select 1 from nodes", "", "");
  EXPECT_EQ(r.retcode(), 9994);
  EXPECT_EQ(runner.runs(), 0u);
}

// Version 63 and command C would normally be served, so 9994 comes from the peer rule alone. The
// echoed version shows that the header is still read before the refusal is sent.
TEST_F(CommandServerTest, PeerOfAnotherUserIsRefused) {
  rules.users = {};  // nobody: the test's own user is now a stranger
  start();
  ClientReply r = ask("C", "SERVER1", "cancel process 1");
  EXPECT_EQ(r.retcode(), 9994);
  EXPECT_EQ(r.text(), "6.3.0.1");
  EXPECT_EQ(r.head.clientvers, 63);
  EXPECT_EQ(runner.runs(), 0u);
  EXPECT_NE(error_text().find(" peer refused : 127.0.0.1 : user "), std::string::npos);
}

TEST_F(CommandServerTest, PeerOutsideTheAllowListIsRefused) {
  rules.allow = {"127.0.0.1"};
  start();
  ClientOptions o;
  o.port = port;
  // Both addresses are loopback and belong to the same user, so only the source address separates
  // this client from the accepted one below.
  o.bind_address = "127.0.0.2";
  ClientReply r = ProtocolClient(o).request("G\a", 99, 0);
  EXPECT_EQ(r.retcode(), 9994);
  EXPECT_EQ(client().request("G\a", 99, 0).retcode(), 0);
  EXPECT_NE(error_text().find(" peer refused : 127.0.0.2 : address not in the allow-list"), std::string::npos);
}

// The server gives up after 200 ms while the client waits 3 s, so the unreadable header reflects
// the server closing and not the client running out of patience.
TEST_F(CommandServerTest, SlowOrShortFramesEndWithoutAReply) {
  CommandServerOptions o = quick_options();
  o.header_timeout_ms = 200;
  o.body_timeout_ms = 200;
  start(o);
  // Half a header, then silence.
  EXPECT_EQ(client(3000).send_raw(std::string("\x05\x00\x00", 3)).retcode(), kClientHeaderUnreadable);
  // A text frame that announces 100 bytes and sends 10.
  std::string part = head_of(100).to_bytes() + "C" + std::string(9, 'x');
  EXPECT_EQ(client(3000).send_raw(part).retcode(), kClientHeaderUnreadable);
  std::string t = trace_text();
  // Three header bytes did arrive, yet the trace says i=0: an incomplete header counts as nothing
  // read.
  EXPECT_NE(t.find(" abnormal end-A starting to clear connection, i=0"), std::string::npos);
  EXPECT_NE(t.find(" ended by sockget2"), std::string::npos);
  EXPECT_NE(error_text().find(" sockget2 exception : "), std::string::npos);
}

// Sends `first`, then one byte every 50 ms (when `drip`), until the server closes; the real
// milliseconds that took (-1: not within 10 s).
int64_t ms_until_closed(uint16_t port, const std::string& first, bool drip) {
  std::string err;
  const int fd = wire_connect("127.0.0.1", port, "", 2000, &err);
  if (fd < 0) return -1;
  const auto t0 = std::chrono::steady_clock::now();
  // MSG_NOSIGNAL turns a send to a closed connection into an error return; without it SIGPIPE
  // would end the whole test program.
  if (!first.empty() && ::send(fd, first.data(), first.size(), MSG_NOSIGNAL) < 0) return -1;
  int64_t took = -1;
  while (std::chrono::steady_clock::now() - t0 < std::chrono::seconds(10)) {
    pollfd p{fd, POLLIN, 0};
    // The 50 ms wait also sets the pace of the drip, since a byte is sent only when the wait
    // passes with nothing to read.
    if (::poll(&p, 1, 50) == 1) {
      char b[4096];
      // Both an orderly close (0) and a reset (-1) count as closed, because a server that closes
      // with unread input may cause either.
      if (::recv(fd, b, sizeof b, 0) <= 0) {
        took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
        break;
      }
      continue;  // a reply: read on to the end
    }
    // The result is ignored on purpose: if the server has gone, the next poll and recv notice it.
    if (drip) ::send(fd, "x", 1, MSG_NOSIGNAL);
  }
  ::close(fd);
  return took;
}

// A byte every 50 ms keeps each single read and the 100 ms idle limit satisfied, so only the
// overall deadlines can end these connections. In the first case about 16 bytes arrive in 800 ms,
// far too few for the announced 100. The lower bounds lie 100 ms under the deadline concerned, and
// the upper ones leave room for a slow machine.
TEST_F(CommandServerTest, SlowPeersHoldNoSlotPastTheirDeadlines) {
  CommandServerOptions o = quick_options();  // 3 s for every single read
  o.total_timeout_ms = 800;
  o.drain_timeout_ms = 400;
  o.refused_timeout_ms = 300;
  const std::string text_head = head_of(100).to_bytes() + "G";                  // a text frame of 100 bytes
  const std::string old_client = head_of(200000, 0, 0, 71).to_bytes();          // drained byte-wise
  struct Case {
    const char* what;
    bool refused_user;
    std::string first;
    bool drip;
    int64_t at_least, below;  // real milliseconds until the collector closed
  } cases[] = {
      {"served, the body dripping", false, text_head, true, 700, 2500},
      {"served, a refused version's frame dripping", false, old_client, true, 300, 2000},
      {"refused user, idle", true, "", false, 200, 1500},
      {"refused user, a frame dripping", true, text_head, true, 200, 1500},
      {"refused user, a whole frame", true, head_of(2).to_bytes() + "G\a", false, 0, 1000},
  };
  for (const auto& c : cases) {
    // An empty user set makes the test's own user a stranger; the other set is the fixture's
    // normal one. It must be assigned before start(), which copies the rules into the new server.
    rules.users = c.refused_user ? std::set<uid_t>{} : std::set<uid_t>{::geteuid(), 0};
    start(o);
    const int64_t took = ms_until_closed(port, c.first, c.drip);
    EXPECT_GE(took, c.at_least) << c.what;
    EXPECT_LT(took, c.below) << c.what;
    EXPECT_LT(took, 3000) << c.what;  // before any single read's time-out
  }
  EXPECT_NE(error_text().find(" peer refused : 127.0.0.1 : user "), std::string::npos);
}

TEST_F(CommandServerTest, ConnectionsAreCountedAndEachRunEnds) {
  client_connections() = 0;
  for (int i = 0; i < 3; ++i) ask("G", "");
  // Fetched before the counter is read, because this call waits for the connections to finish and
  // so for their last " ended" lines.
  std::string t = trace_text();
  EXPECT_EQ(client_connections().load(), 3);
  size_t started = 0, ended = 0;
  for (size_t p = t.find(" started\r\n"); p != std::string::npos; p = t.find(" started\r\n", p + 1)) ++started;
  for (size_t p = t.find(" ended\r\n"); p != std::string::npos; p = t.find(" ended\r\n", p + 1)) ++ended;
  EXPECT_EQ(started, 3u);
  EXPECT_EQ(ended, 3u);
  // At the largest int another increment would overflow, so the counter has to stay where it is.
  client_connections() = INT_MAX;
  count_client_connection();
  EXPECT_EQ(client_connections().load(), INT_MAX);
}

}  // namespace
}  // namespace qorv::core
