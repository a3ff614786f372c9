// The stand-in's console paths: the pipe console's banner and LF lines with its silent and drop
// switches; the server daemon's sign-on (with and without authentication), console verbs,
// malformed verbs and drop; the client's relay mode against a listener of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "standin/console_server.h"
#include "standin/console_wire.h"
#include "standin/generator.h"
#include "standin/sim_server.h"
#include "standin/test_client.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

using testing::Child;
using testing::program;

// Runs the console client and the server daemon as child processes and checks what they print and
// what they exchange over loopback TCP. The fixture builds one server database; the tests set its
// console switches through server() while the children run, and TearDown sets them back. stanzas()
// has to write the client's option file before a client starts. Most waits are for an expected
// text, so a later message can prove that an earlier one was dealt with.
const SimSeconds kRelayNow = civil_to_seconds(2026, 12, 16, 6, 0, 0);

// A loopback listener on a free port.
struct Listener {
  int fd = -1;
  int port = 0;
  // Port 0 in the zeroed address lets the kernel choose a free port, and getsockname reads back
  // which. If a step fails, port stays 0, which the relay test checks for.
  Listener() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port = ntohs(a.sin_port);
  }
  ~Listener() { ::close(fd); }
  // Blocks without a limit until a client connects. The caller owns the returned descriptor; the
  // relay test hands it to an FdStream, which closes it.
  int accept_one() { return ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC); }
};

class StandinConsole : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qorv::testing::TempDir();
    std::filesystem::create_directories(dir_->path() / "sim");
    std::filesystem::create_directories(dir_->path() / "client");
    GenOptions o;
    o.name = "SRV1";
    o.nodes = 5;
    o.days = 2;
    {
      Listener probe;  // a port nobody listens on once it is closed
      // Only the number is kept: the socket closes at the end of the block, so that the daemon can
      // bind the port later.
      port_ = probe.port;
    }
    o.port = port_;
    o.admins = {{"ADMIN", "SECRET"}};
    create_server((dir_->path() / "sim" / "SRV1.db").string(), o, kRelayNow);
  }
  static void TearDownTestSuite() { delete dir_; }
  void TearDown() override {
    auto s = server();
    // A test that fails half-way would otherwise leave a switch set in the database.
    // Authentication goes back on below because the relay test turns it off.
    for (const char* k : {"console_silent", "console_drop", "console_malformed", "console_anr2017"})
      s->set_meta(k, "0");
    s->exec("UPDATE status SET authentication='On'");
  }

  static std::unique_ptr<SimServer> server() {
    std::string err;
    auto s = SimServer::open((dir_->path() / "sim" / "SRV1.db").string(), err);
    EXPECT_TRUE(s) << err;
    return s;
  }
  static std::map<std::string, std::string> env() {
    return {{"QORV_SIM_DIR", (dir_->path() / "sim").string()},
            {"DSM_DIR", (dir_->path() / "client").string()},
            {"QORV_CLOCK", "2026-12-16T06:00:00"}};
  }
  static void stanzas(int relay_port) {
    qorv::testing::write_all(dir_->path() / "client" / "dsm.sys",
                             "SErvername  SRV1\n   TCPPort  " + std::to_string(port_) +
                                 "\n   TCPServeraddress  127.0.0.1\n"
                                 "SErvername  RELAY_0\n   TCPPort  " +
                                 std::to_string(relay_port) + "\n   TCPServeraddress  127.0.0.1\n");
  }
  // A failed ASSERT here leaves only this helper: the failure is recorded, but the calling test
  // goes on.
  static void run_command(const std::string& cmd) {
    auto r = testing::run(program("dsmadmc"), {"-se=SRV1", "-id=admin", "-pa=secret", cmd}, env());
    ASSERT_EQ(r.exit_code, 0) << r.out;
  }
  // Reads console verbs until one holds `text`; the texts seen go to *seen.
  static bool read_until(FdStream& s, const std::string& text, std::vector<std::string>* raw = nullptr) {
    std::string body;
    // The time limit starts anew with each verb, so other messages coming in prolong the whole
    // wait.
    while (read_verb(s, body, 20000)) {
      // read_verb strips the length, so the verb is framed again to compare byte for byte with
      // malformed_console_verbs().
      if (raw) raw->push_back(frame_verb(body));
      if (body.find(text) != std::string::npos) return true;
    }
    return false;
  }

  static inline qorv::testing::TempDir* dir_ = nullptr;
  static inline int port_ = 0;
};

TEST_F(StandinConsole, PipeConsoleStartsItsMessagesOnTheTenthLineAndObeysItsSwitches) {
  stanzas(1);
  server()->set_meta("console_anr2017", "1");
  Child console(program("dsmadmc"), {"-se=SRV1", "-id=admin", "-pa=secret", "-consolemode"}, env(), "", false);
  ASSERT_TRUE(console.read_until("messages follow.\n", 10000)) << console.output();
  run_command("q status");
  ASSERT_TRUE(console.read_until("issued command: q status\n", 15000)) << console.output();
  auto lines = testing::lines_of(console.output());
  // Indexes count from 0: lines[8] is the ninth line, so the first message is the tenth, and the
  // lines must exist before the checks below index into them.
  ASSERT_GE(lines.size(), 10u);
  EXPECT_EQ(lines[4].rfind("Session established with server SRV1", 0), 0u);
  EXPECT_EQ(lines[8], "Console mode session: messages follow.");
  EXPECT_EQ(console.output().find('\r'), std::string::npos);

  // Silent: what happens meanwhile never shows; later messages do.
  server()->set_meta("console_silent", "1");
  run_command("select node_name from nodes");
  // The console needs time to poll while the switch is on; if it were cleared at once, the select
  // could still show.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  server()->set_meta("console_silent", "0");
  // This command is the marker: once its message is out, the silenced one before it can no longer
  // be merely late, so the check for its absence means something.
  run_command("select server_name from status");
  ASSERT_TRUE(console.read_until("issued command: select server_name from status\n", 15000)) << console.output();
  EXPECT_EQ(console.output().find("from nodes"), std::string::npos);

  // Drop: the session ends with an error, once.
  server()->set_meta("console_drop", "1");
  auto r = console.finish(15000);
  EXPECT_FALSE(r.timed_out);
  EXPECT_NE(r.exit_code, 0);
  EXPECT_NE(r.out.find("ANS1017E"), std::string::npos);
  EXPECT_EQ(server()->meta_int("console_drop"), 0);
}

TEST_F(StandinConsole, DaemonSignsOnStreamsVerbsSurvivesMalformedOnesAndDrops) {
  stanzas(1);  // the client's stanza for run_command; each test runs in a process of its own
  Child daemon(program("qorvsimserver"), {"--dir", (dir_->path() / "sim").string(), "SRV1"}, env(), "", false);
  ASSERT_TRUE(daemon.read_until("listening on 127.0.0.1 port " + std::to_string(port_), 10000)) << daemon.output();
  {
    std::string err;
    FdStream s(tcp_connect("127.0.0.1", port_, &err));
    ASSERT_GE(s.fd(), 0) << err;
    EXPECT_EQ(client_signon(s, "ADMIN", "wrong", 10000), "DENIED authentication failure");
  }
  std::string err;
  FdStream s(tcp_connect("127.0.0.1", port_, &err));
  ASSERT_GE(s.fd(), 0) << err;
  // An empty string means that the session is open. The lower-case name passes too, as
  // credential_of upper-cases it before the look-up.
  ASSERT_EQ(client_signon(s, "admin", "secret", 10000), "");  // case of the password does not count
  server()->set_meta("console_anr2017", "1");
  run_command("q status");
  ASSERT_TRUE(read_until(s, "ANR2017I Administrator ADMIN issued command: q status"));
  // N follows the 13 header bytes: the text has 10 characters, so N is 11, or 00 0B.
  EXPECT_EQ(console_verb_body("ANR0406I x").substr(13, 2), std::string("\x00\x0B", 2));

  server()->set_meta("console_malformed", "1");
  std::vector<std::string> raw;
  ASSERT_TRUE(read_until(s, "malformed verbs sent", &raw));
  const auto bad = malformed_console_verbs();
  // The last entry of raw is the closing message, with the eight malformed verbs right before it;
  // ordinary messages may precede them. The size check keeps the iterator arithmetic below inside
  // the vector.
  ASSERT_GE(raw.size(), bad.size() + 1);
  EXPECT_TRUE(std::equal(bad.begin(), bad.end(), raw.end() - 1 - static_cast<long>(bad.size())));
  EXPECT_EQ(server()->meta_int("console_malformed"), 0);

  server()->set_meta("console_drop", "1");
  std::string body;
  // Reads off whatever is still on its way. The loop also ends on a time-out, so peer_closed()
  // below is what proves the drop.
  while (read_verb(s, body, 20000)) {
  }
  EXPECT_TRUE(s.peer_closed());
  EXPECT_EQ(server()->meta_int("console_drop"), 0);
  daemon.terminate();
  auto r = daemon.finish(15000);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(StandinConsole, ClientRelayModeSignsOnInTwoOrFourExchangesAndEndsWithTheRelay) {
  for (bool auth : {false, true}) {
    SCOPED_TRACE(auth ? "authentication on" : "authentication off");
    server()->exec(std::string("UPDATE status SET authentication='") + (auth ? "On" : "Off") + "'");
    Listener relay;
    ASSERT_GT(relay.port, 0);
    stanzas(relay.port);
    Child client(program("dsmadmc"), {"-se=RELAY_0", "-id=admin", "-pa=secret", "-consolemode"}, env(), "", false);
    FdStream s(relay.accept_one());
    ASSERT_GE(s.fd(), 0);
    std::string body;
    if (!auth) {
      // The exchanges written out by hand: hello, then the console request.
      ASSERT_TRUE(read_verb(s, body, 10000));
      EXPECT_EQ(body, "HELLO");
      ASSERT_TRUE(s.write_all(frame_verb("HELLO AUTH=OFF SERVER=SRV1")));
      ASSERT_TRUE(read_verb(s, body, 10000));
      EXPECT_EQ(body, "CONSOLE admin");
      ASSERT_TRUE(s.write_all(frame_verb("CONSOLE OK")));
    } else {
      // The server's own answers: they check the proof against the stored credential.
      auto srv = server();
      std::string admin, why;
      ASSERT_TRUE(server_signon(s, *srv, &admin, &why, 10000)) << why;
      EXPECT_EQ(admin, "ADMIN");
    }
    ASSERT_TRUE(s.write_all(frame_verb(console_verb_body("ANR0406I relayed line"))));
    ASSERT_TRUE(client.read_until("ANR0406I relayed line", 10000)) << client.output();
    ::shutdown(s.fd(), SHUT_RDWR);
    // The client must leave by itself once the connection is shut down, and with exit code 0,
    // while the pipe console's drop ends in an error.
    auto r = client.finish(10000);
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0) << r.out;
  }
}

}  // namespace
}  // namespace qorv::standin
