// Starts the real qorvmgr_serv on an empty data folder with the test clock and checks its
// start-up and stop from the outside.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qorv::testing::ChildProcess;
using qorv::testing::read_all;
using qorv::testing::wait_for_text;

// Makes a real TCP connection and drops it at once, so true means that something is listening on
// exactly this address and port. A family other than AF_INET is treated as IPv6. Where the host
// has no IPv6, socket() gives -1, connect fails on it and the answer is false.
bool can_connect(int family, const std::string& addr, uint16_t port) {
  int fd = socket(family, SOCK_STREAM, 0);
  bool ok;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
    ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    inet_pton(AF_INET6, addr.c_str(), &a.sin6_addr);
    ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  close(fd);
  return ok;
}

// Local addresses (hex, as the kernel writes them) of the listening sockets on a port.
std::vector<std::string> listeners(const char* table, uint16_t port) {
  std::ifstream f(table);
  std::string line;
  std::vector<std::string> out;
  // Skips the table's heading line. A table that cannot be opened gives an empty list.
  std::getline(f, line);
  char want[8];
  // The kernel writes the port as four upper-case hex digits: 1954 is 7 * 256 + 162, so the text
  // is ":07A2".
  snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, st;
    in >> sl >> local >> remote >> st;
    // 0A is the kernel's code for the listening state, so connections on the same port are left
    // out. The last five characters are the colon and the port; what stands before them is the
    // address.
    if (st == "0A" && local.size() > 5 && local.substr(local.size() - 5) == want)
      out.push_back(local.substr(0, local.size() - 5));
  }
  return out;
}

bool has_ipv6_loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  // Binding shows that ::1 is really configured, which a successful socket() alone would not. The
  // port stays 0, so the system picks a free one and the probe cannot collide with a listener.
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

}  // namespace

TEST(CollectorEndToEnd, StartsListensOnLoopbackAndStopsOnSigterm) {
  // The default addresses and port are checked here: in a network of this test's own where that
  // is permitted, else once another run's collector has left the port.
  if (!qorv::testing::enter_private_network())
    for (auto until = std::chrono::steady_clock::now() + 120s;
         can_connect(AF_INET, "127.0.0.1", 1954) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(500ms);
  qorv::testing::TempDir d;
  qorv::testing::write_all(d / "trace", "");
  fs::path exe = qorv::testing::build_dir() / "apps" / "qorvmgr_serv";
  ASSERT_TRUE(fs::exists(exe)) << exe;
  ChildProcess c;
  ASSERT_TRUE(c.start({exe.string(), "2", "--data-dir", d.path().string()}, {"QORV_CLOCK=2026-12-16T05:59:00 x200"},
                      d / "stdout.txt"));
  fs::path tr = d / "qorv_trace.txt";
  // This line marks the end of the start-up, so the files, ports and trace lines checked below
  // must be there by then.
  ASSERT_TRUE(wait_for_text(tr, ">>> consolestarttimer end", 20s)) << read_all(tr) << read_all(d / "stdout.txt");

  std::string t = read_all(tr);
  EXPECT_NE(t.find(std::string(35, '-') + "\r\n"), std::string::npos);
  EXPECT_NE(t.find("  Starting trace from initial startup\r\n"), std::string::npos);
  EXPECT_NE(t.find("  Instance : 2\r\n"), std::string::npos);
  EXPECT_NE(t.find("  Data path : " + d.str() + "\r\n"), std::string::npos);
  EXPECT_NE(t.find("  Collector version : 6.3."), std::string::npos);
  EXPECT_NE(t.find(">>> delayedstart end"), std::string::npos);
  for (const char* sub : {"tsmsupport", "deploypackages", "schedules"}) EXPECT_TRUE(fs::is_directory(d / sub)) << sub;
  EXPECT_EQ(fs::file_size(d / "dreprec.dat"), 12060u);
  EXPECT_EQ(fs::file_size(d / "dreprecc.dat"), 12060u);
  // A plain start must not save settings of its own accord.
  EXPECT_FALSE(fs::exists(d / "settings.dat"));

  EXPECT_TRUE(can_connect(AF_INET, "127.0.0.1", 1954));
  EXPECT_FALSE(can_connect(AF_INET, "127.0.0.2", 1954));
  std::vector<std::string> v4 = listeners("/proc/net/tcp", 1954);
  ASSERT_EQ(v4.size(), 1u);
  // The kernel prints the address as one 32-bit number in host byte order: the bytes 7F 00 00 01
  // read as 0100007F on a little-endian machine.
  EXPECT_EQ(v4[0], "0100007F");  // 127.0.0.1
  std::vector<std::string> v6 = listeners("/proc/net/tcp6", 1954);
  if (has_ipv6_loopback()) {
    ASSERT_EQ(v6.size(), 1u);
    // Written as four such 32-bit words; the last one holds the bytes 00 00 00 01 and so reads
    // 01000000.
    EXPECT_EQ(v6[0], "00000000000000000000000001000000");  // ::1
    EXPECT_TRUE(can_connect(AF_INET6, "::1", 1954));
  } else {
    // Without ::1 the collector must still have started, with its IPv4 listener alone.
    EXPECT_TRUE(v6.empty());
  }

  ASSERT_TRUE(c.signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(c.wait_exit(20s, &status)) << "collector did not stop";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Read again, because the earlier copy was taken before the stop.
  t = read_all(tr);
  EXPECT_NE(t.find(">>> servicestop begin"), std::string::npos);
  EXPECT_NE(t.find(">>> servicestop end"), std::string::npos);
  EXPECT_FALSE(can_connect(AF_INET, "127.0.0.1", 1954));
}

TEST(CollectorEndToEnd, RefusesAnUnknownInstanceAndAnUnwritableDataFolder) {
  fs::path exe = qorv::testing::build_dir() / "apps" / "qorvmgr_serv";
  qorv::testing::TempDir d;
  // The two refusals differ in their exit code: 2 for a wrong command line, 1 for a data folder
  // that cannot be used.
  EXPECT_EQ(qorv::testing::run_to_end({exe.string(), "7", "--data-dir", d.path().string()}, d / "out.txt"), 2);
  EXPECT_NE(read_all(d / "out.txt").find("7"), std::string::npos);

  // A data folder below a plain file cannot be created.
  qorv::testing::write_all(d / "file", "x");
  EXPECT_EQ(qorv::testing::run_to_end({exe.string(), "1", "--data-dir", (d / "file" / "data").string()}, d / "out2.txt"),
            1);
  EXPECT_NE(read_all(d / "out2.txt").find("cannot create folder"), std::string::npos);
}

namespace {

fs::path collector_exe() { return qorv::testing::build_dir() / "apps" / "qorvmgr_serv"; }

// The service manager's end of the notify protocol: a datagram socket the collector is pointed at.
class NotifySocket {
 public:
  // Has to be built before the collector starts, since the socket must exist when the first
  // message is sent.
  explicit NotifySocket(const fs::path& path) : path_(path.string()) {
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // At most one byte less than sun_path holds is copied, so the zeroed structure still ends the
    // path with a NUL. A longer path would be cut.
    path_.copy(a.sun_path, std::min(path_.size(), sizeof a.sun_path - 1));
    bound_ = bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  // Closing leaves the socket's file in place; the tests put it in a fresh temporary folder, where
  // bind meets no old one.
  ~NotifySocket() { close(fd_); }
  bool bound() const { return bound_; }
  std::string env() const { return "NOTIFY_SOCKET=" + path_; }
  // The next message within `limit`, or "".
  std::string next(std::chrono::milliseconds limit) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      char buf[1024];
      // One recv takes one datagram, so messages stay apart and come out in the order they were
      // sent. MSG_DONTWAIT returns at once when none is queued, which lets the loop keep to its
      // limit.
      ssize_t n = recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) return std::string(buf, static_cast<size_t>(n));
      std::this_thread::sleep_for(10ms);
    }
    return "";
  }

 private:
  std::string path_;
  int fd_ = -1;
  bool bound_ = false;
};

// Holds a loopback port the way another program would.
int hold_port(int family, uint16_t port) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets the bind succeed while old connections on the port are still in TIME_WAIT; it does not
  // allow sharing the port with a listening socket.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  int rc;
  if (family == AF_INET) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    a.sin6_addr = in6addr_loopback;
    rc = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  // Listening is what really occupies the port: on Linux two sockets with SO_REUSEADDR may both be
  // bound to it as long as neither listens. The caller owns the returned descriptor; on failure it
  // is closed here and -1 returned.
  if (rc != 0 || listen(fd, 1) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

TEST(CollectorEndToEnd, HelpVersionAndUnknownOptionsTouchNoFolder) {
  qorv::testing::TempDir d;
  fs::path data = d / "data";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* shown;
  } cases[] = {
      {{"--help"}, 0, "usage: qorvmgr_serv [1|2|3] [--data-dir DIR]"},
      {{"2", "--version"}, 0, "qorvmgr_serv 6.3."},
      {{"--frobnicate"}, 2, "qorvmgr_serv: unknown option --frobnicate\nusage: qorvmgr_serv"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv{collector_exe().string()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    // The folder is named in every case, so a collector that went on in spite of the option would
    // create it and be noticed.
    argv.insert(argv.end(), {"--data-dir", data.string()});
    // Removed so that the output of the previous case cannot satisfy this one.
    fs::remove(d / "out.txt");
    EXPECT_EQ(qorv::testing::run_to_end(argv, d / "out.txt"), c.code) << c.args.back();
    EXPECT_NE(read_all(d / "out.txt").find(c.shown), std::string::npos) << read_all(d / "out.txt");
    EXPECT_FALSE(fs::exists(data)) << c.args.back();
  }
}

TEST(CollectorEndToEnd, ReadyOnlyWithThePortAndOneCollectorPerFolder) {
  // Port 1954 of a network of its own where it may, so parallel tests never meet there.
  qorv::testing::enter_private_network();
  qorv::testing::TempDir d;
  fs::path data = d / "data";
  fs::create_directory(data);
  qorv::testing::write_all(data / "trace", "");
  // Leavings of an earlier run: a trace, and half-written temporaries both in the data folder and
  // in a server's subfolder. The configuration adds one unknown key and one bad value, and neither
  // may keep the collector from starting.
  qorv::testing::write_all(data / "qorv_trace.txt", "the run before\r\n");
  qorv::testing::write_all(data / "servrec.dat.tmpX1y2Z3", "cut short");
  fs::create_directory(data / "SRV1");
  qorv::testing::write_all(data / "SRV1" / "min15.da3.tmpAbC123", "cut short");
  qorv::testing::write_all(data / "platform.conf", "admin_client_level = 8.1.10.0\nmail_tls = maybe\n");
  NotifySocket manager(d / "notify");
  ASSERT_TRUE(manager.bound());

  ChildProcess c;
  ASSERT_TRUE(c.start({collector_exe().string(), "2", "--data-dir", data.string()},
                      {"QORV_CLOCK=2026-12-16T05:59:00 x200", manager.env()}, d / "first.txt"));
  // Readiness comes once the port answers.
  ASSERT_EQ(manager.next(20s), "READY=1") << read_all(d / "first.txt");
  EXPECT_TRUE(can_connect(AF_INET, "127.0.0.1", 1954));

  // The previous trace is kept, the temporaries of cut saves are gone, and the configuration's
  // faults reach stderr with their lines as well as the error log.
  EXPECT_EQ(read_all(data / "qorv_trace.old.txt"), "the run before\r\n");
  EXPECT_FALSE(fs::exists(data / "servrec.dat.tmpX1y2Z3"));
  EXPECT_FALSE(fs::exists(data / "SRV1" / "min15.da3.tmpAbC123"));
  std::string out = read_all(d / "first.txt");
  EXPECT_NE(out.find("qorvmgr_serv: >>> platform.conf : platform.conf line 1: unknown key \"admin_client_level\""),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("platform.conf line 2: bad mail_tls \"maybe\""), std::string::npos) << out;
  EXPECT_NE(read_all(data / "errorlog.txt").find("line 1: unknown key"), std::string::npos);

  // A second collector on the same folder is refused and leaves the first one's files alone.
  std::string trace_before = read_all(data / "qorv_trace.txt");
  // Started as instance 3 while the first runs as instance 2: the refusal goes by the folder and
  // not by the instance number.
  EXPECT_EQ(qorv::testing::run_to_end({collector_exe().string(), "3", "--data-dir", data.string()}, d / "second.txt"),
            1);
  EXPECT_NE(read_all(d / "second.txt").find("another collector already runs on data folder"), std::string::npos)
      << read_all(d / "second.txt");
  // Had the second collector put the trace aside at its start, this file would now hold the first
  // one's trace.
  EXPECT_EQ(read_all(data / "qorv_trace.old.txt"), "the run before\r\n");
  EXPECT_EQ(read_all(data / "qorv_trace.txt").substr(0, trace_before.size()), trace_before);
  EXPECT_FALSE(can_connect(AF_INET, "127.0.0.1", 1953));

  ASSERT_TRUE(c.signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(c.wait_exit(20s, &status));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  // Messages are queued in order, so this also shows that nothing else was sent between READY=1
  // and the stop.
  EXPECT_EQ(manager.next(1s), "STOPPING=1");
}

TEST(CollectorEndToEnd, APortAlreadyTakenIsToldAndNotReady) {
  // Port 1954 of a network of its own where it may, so parallel tests never meet there.
  qorv::testing::enter_private_network();
  qorv::testing::TempDir d;
  // Taken before the collector starts and held until it has exited, so the port is busy for the
  // whole run.
  int v4 = hold_port(AF_INET, 1954);
  ASSERT_GE(v4, 0) << "port 1954 is in use";
  int v6 = hold_port(AF_INET6, 1954);  // -1 where the host has no IPv6 loopback
  NotifySocket manager(d / "notify");
  ChildProcess c;
  ASSERT_TRUE(c.start({collector_exe().string(), "2", "--data-dir", (d / "data").string()},
                      {"QORV_CLOCK=2026-12-16T05:59:00 x200", manager.env()}, d / "out.txt"));
  fs::path tr = d / "data" / "errorlog.txt";
  // A taken port does not end the process: it reports the fault and goes on, which is why it still
  // has to be stopped by a signal below.
  ASSERT_TRUE(wait_for_text(tr, "the collector runs without clients", 20s)) << read_all(d / "out.txt");
  EXPECT_TRUE(wait_for_text(d / "out.txt", "qorvmgr_serv: >>> command port 1954 could not be opened", 5s))
      << read_all(d / "out.txt");
  std::string msg = manager.next(2s);
  // Compares the beginning of the message; the text after it is free.
  EXPECT_EQ(msg.rfind("STATUS=command port 1954 could not be opened", 0), 0u) << msg;
  EXPECT_EQ(manager.next(300ms), "");  // never READY=1
  c.signal(SIGTERM);
  EXPECT_TRUE(c.wait_exit(20s));
  close(v4);
  if (v6 >= 0) close(v6);
}
