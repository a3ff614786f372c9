// The relay path against a server of the test's own, with the test in the place of the console-
// mode client: the relay listens on loopback only, with its stanza in dsm.sys, serves only the
// first connection, relays four (or two) sign-on verbs unchanged, loses nothing the server sends
// right after them, reads the console verbs (malformed ones passed over) until a verb too long
// ends it, and ends and reaps its client.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "console/console_test_fixture.h"
#include "core/registry/client_folder.h"
#include "platform/net/tcp_server.h"

namespace qorv::console {
namespace {

using testenv::ConsoleTest;

std::string verb(const std::string& body) {
  std::string v(2, '\0');
  v[0] = static_cast<char>(((body.size() + 2) >> 8) & 0xff);
  v[1] = static_cast<char>((body.size() + 2) & 0xff);
  return v + body;
}
std::string console_verb(const std::string& text) {
  std::string b(13, 'h');
  b += static_cast<char>(((text.size() + 1) >> 8) & 0xff);
  b += static_cast<char>((text.size() + 1) & 0xff);
  return verb(b + text + "~");
}

int connect_to(const std::string& addr, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Whether this process listens on the TCP port. Once the relay gives its port up, another
// program of a parallel test run may take it, so a connect that succeeds proves nothing.
bool listening_here(int port) {
  std::set<std::string> inodes;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the titles
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      f >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      const size_t colon = local.rfind(':');
      if (state == "0A" && colon != std::string::npos && std::stoi(local.substr(colon + 1), nullptr, 16) == port)
        inodes.insert(inode);
    }
  }
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    const std::string target = std::filesystem::read_symlink(e.path(), ec).string();
    if (!ec && target.starts_with("socket:[") && inodes.count(target.substr(8, target.size() - 9))) return true;
  }
  return false;
}

bool read_verb(platform::Connection& c, std::string& body) {
  unsigned char h[2];
  if (!c.read_exact(h, 2, 10000)) return false;
  const size_t n = static_cast<size_t>(h[0] * 256 + h[1]);
  body.assign(n - 2, '\0');
  return n == 2 || c.read_exact(body.data(), n - 2, 10000);
}

// The server: answers each sign-on verb with "ANSWER <n> <verb>"; after the last one it sends, in
// the same write, the first console verb, then the rest.
class FakeServer {
 public:
  FakeServer(int signon, std::vector<std::string> stream) : signon_(signon), stream_(std::move(stream)) {
    std::string err;
    ok_ = server_.activate({{"127.0.0.1", 0, false}}, [this](platform::Connection& c) { serve(c); }, &err);
    port_ = ok_ ? server_.bound()[0].port : 0;
  }
  ~FakeServer() {
    done_ = true;
    server_.deactivate(5000);
  }
  int port() const { return port_; }
  std::vector<std::string> received() {
    std::lock_guard l(mu_);
    return got_;
  }

 private:
  void serve(platform::Connection& c) {
    for (int i = 1; i <= signon_; ++i) {
      std::string body;
      if (!read_verb(c, body)) return;
      {
        std::lock_guard l(mu_);
        got_.push_back(body);
      }
      std::string out = verb("ANSWER " + std::to_string(i) + " " + body);
      if (i == signon_ && !stream_.empty()) out += stream_.front();
      if (!c.write_all(out.data(), out.size())) return;
    }
    for (size_t k = 1; k < stream_.size(); ++k)
      if (!c.write_all(stream_[k].data(), stream_[k].size())) return;
    while (!done_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  platform::TcpServer server_;
  int signon_;
  std::vector<std::string> stream_;
  bool ok_ = false;
  int port_ = 0;
  std::atomic<bool> done_{false};
  std::mutex mu_;
  std::vector<std::string> got_;
};

class RelayTest : public ConsoleTest {
 protected:
  void use_server(FakeServer& s) {
    probe.version = {"7", "1", "7", "Linux/x86_64"};
    update([&](core::tservrec& r) { r.port = std::to_string(s.port()); });
    // The client ends by itself a little after the test has signed on in its place.
    use_client_script("exec sleep 2\n");
  }
  // The relay port once the client has been started.
  int relay_port() {
    EXPECT_TRUE(eventually([&] { return traced("connect initiated on port"); })) << trace_text();
    return module->relay_port();
  }
};

TEST_F(RelayTest, RelaysTheSignOnThenReadsTheConsoleStream) {
  std::string body;
  std::string big(13, 'h');
  big += std::string("\x00\x05", 2) + std::string(5001 - 15, 'x');
  FakeServer server(4, {console_verb("ANR0406I first line, sent with the last answer"),
                        verb(std::string(13, 'h') + std::string("\x07\xD0", 2) + "ANR0001I too long~"),
                        verb("short"), console_verb("ANR0407I second line"), verb(big)});
  use_server(server);
  module->start(0);
  const int port = relay_port();
  ASSERT_GT(port, 0);
  EXPECT_TRUE(listening_here(port));
  // 1956 + slot 0, or a random port when another program has that one.
  if (port != 1956) {
    EXPECT_TRUE(traced("109 console SRV1 Port 1956 was taken"));
    EXPECT_TRUE(port >= 2000 && port <= 4999) << port;
  }
  EXPECT_NE(testing::read_all(dir / "client/dsm.sys").find("SErvername  RELAY_0\n   COMMMethod         TCPip\n"
                                                           "   TCPServeraddress   127.0.0.1\n   TCPPort            " +
                                                           std::to_string(port)),
            std::string::npos);
  EXPECT_LT(connect_to("127.0.0.2", port), 0);  // loopback 127.0.0.1 only

  platform::Connection client(connect_to("127.0.0.1", port));
  ASSERT_GE(client.fd(), 0);
  const std::string verbs[] = {"HELLO", std::string("AUTH \0ADMIN", 11), "PROOF 00ff", "CONSOLE"};
  for (int i = 0; i < 4; ++i) {
    const std::string v = verb(verbs[i]);
    ASSERT_TRUE(client.write_all(v.data(), v.size()));
    ASSERT_TRUE(read_verb(client, body)) << i << trace_text();
    EXPECT_EQ(body, "ANSWER " + std::to_string(i + 1) + " " + verbs[i]);
    if (i == 0) {
      // A second connection is not served. It connects once the first is answered: two
      // connections made back to back may reach the relay's accept in either order.
      platform::Connection other(connect_to("127.0.0.1", port));
      char b;
      EXPECT_LE(other.read_some(&b, 1, 5000), 0);
    }
  }
  // The sign-on is over: the relay lets its client go and relays nothing more.
  char b;
  EXPECT_EQ(client.read_some(&b, 1, 5000), 0);
  EXPECT_EQ(server.received(), (std::vector<std::string>(std::begin(verbs), std::end(verbs))));

  ASSERT_TRUE(eventually([&] { return traced("messagethread stop"); })) << trace_text();
  EXPECT_EQ(entry.lines(0), (std::vector<std::string>{"ANR0406I first line, sent with the last answer",
                                                       "ANR0407I second line"}));
  const std::string t = trace_text();
  EXPECT_NE(t.find("109 console SRV1 Admsock execute start, comcount=3"), std::string::npos);
  EXPECT_NE(t.find("109 console SRV1 creating message thread"), std::string::npos);
  EXPECT_NE(t.find("109 console SRV1 tsmsock connect, mark server online"), std::string::npos);
  EXPECT_NE(t.find("109 console SRV1 messagethread read3 exception skipping message due to invalid message, len=1999"),
            std::string::npos);
  EXPECT_NE(t.find("109 console SRV1 messagethread skipping a verb too short for a message, length=5"),
            std::string::npos);
  EXPECT_NE(t.find("109 console SRV1 messagethread length>5000 : 5001"), std::string::npos);
  EXPECT_NE(t.find("109 console SRV1 being marked offline"), std::string::npos);
  EXPECT_NE(t.find("109 console SRV1 connectthread calling: " + dir.str() +
                   "client.sh -se=" + core::relay_stanza_name(0) + " -id=ADMIN -pa=xxx -consolemode\r\n"),
            std::string::npos);
  EXPECT_EQ(rec().temp, 1);
  ASSERT_TRUE(eventually([&] { return module->threads_running() == 0; })) << trace_text();
  // The client was ended and reaped, the relay closed, its stanza dropped.
  const auto pids = pids_in(trace_text(), "connect initiated on port");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(reaped(pids[0]));
  EXPECT_TRUE(traced(" PID=" + std::to_string(pids[0]) + " console client ended"));
  EXPECT_FALSE(listening_here(port));
  EXPECT_EQ(testing::read_all(dir / "client/dsm.sys").find("RELAY_0"), std::string::npos);
  EXPECT_FALSE(module->connectrunning());
}

TEST_F(RelayTest, WithoutAuthenticationTwoVerbsAndABadClientVerbEndsTheAttempt) {
  FakeServer server(2, {console_verb("ANR0406I after two")});
  use_server(server);
  probe.auth = "Off";
  module->start(0);
  int port = relay_port();
  {
    platform::Connection client(connect_to("127.0.0.1", port));
    std::string body;
    for (const char* v : {"HELLO", "CONSOLE ADMIN"}) {
      const std::string w = verb(v);
      ASSERT_TRUE(client.write_all(w.data(), w.size()));
      ASSERT_TRUE(read_verb(client, body));
    }
    char b;
    EXPECT_EQ(client.read_some(&b, 1, 5000), 0);
  }
  ASSERT_TRUE(eventually([&] { return entry.lines(0).size() == 1; })) << trace_text();
  module->stop();
  ASSERT_TRUE(eventually([&] { return module->threads_running() == 0; })) << trace_text();
  EXPECT_FALSE(traced("being marked offline"));  // a stop is no outage

  // A client whose first verb's length is below 2: the attempt ends, and so does the client.
  module->start(0);
  ASSERT_TRUE(eventually([&] { return pids_in(trace_text(), "connect initiated on port").size() == 2; }));
  port = module->relay_port();
  platform::Connection bad(connect_to("127.0.0.1", port));
  ASSERT_TRUE(bad.write_all("\x00\x01", 2));
  ASSERT_TRUE(eventually([&] { return module->threads_running() == 0 && !module->connectrunning(); })) << trace_text();
  EXPECT_TRUE(traced("109 console SRV1 admsockexecute-1 exception : invalid verb length 1"));
  EXPECT_TRUE(reaped(pids_in(trace_text(), "connect initiated on port")[1]));
  EXPECT_EQ(module->relay_port(), 0);
}

TEST_F(RelayTest, AServerPortThatDoesNotAnswerLeavesTheConsoleNotOnline) {
  int port_without_server = 0;
  {
    platform::TcpServer gone;
    std::string err;
    ASSERT_TRUE(gone.activate({{"127.0.0.1", 0, false}}, [](platform::Connection&) {}, &err)) << err;
    port_without_server = gone.bound()[0].port;
    gone.deactivate(1000);
  }
  probe.version = {"7", "1", "7", "Linux/x86_64"};
  probe.auth = "Off";
  update([&](core::tservrec& r) { r.port = std::to_string(port_without_server); });
  use_client_script("exec sleep 2\n");
  module->start(0);
  int port = relay_port();
  EXPECT_TRUE(module->tsmonline());  // the attempt's selects answered
  platform::Connection client(connect_to("127.0.0.1", port));
  const std::string w = verb("HELLO");
  ASSERT_TRUE(client.write_all(w.data(), w.size()));
  ASSERT_TRUE(eventually([&] { return traced("admsockexecute-2 exception on tsmsock connect"); })) << trace_text();
  EXPECT_TRUE(eventually([&] { return !module->tsmonline(); }));
  module->stop();
  ASSERT_TRUE(eventually([&] { return module->threads_running() == 0; })) << trace_text();
}

}  // namespace
}  // namespace qorv::console
