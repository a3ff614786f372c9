// Starts the real qorvmgr_serv on an empty data folder with the test clock and checks its
// start-up and stop from the outside.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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
  std::getline(f, line);
  char want[8];
  snprintf(want, sizeof want, ":%04X", port);
  while (std::getline(f, line)) {
    std::istringstream in(line);
    std::string sl, local, remote, st;
    in >> sl >> local >> remote >> st;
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
  EXPECT_FALSE(fs::exists(d / "settings.dat"));

  EXPECT_TRUE(can_connect(AF_INET, "127.0.0.1", 1954));
  EXPECT_FALSE(can_connect(AF_INET, "127.0.0.2", 1954));
  std::vector<std::string> v4 = listeners("/proc/net/tcp", 1954);
  ASSERT_EQ(v4.size(), 1u);
  EXPECT_EQ(v4[0], "0100007F");  // 127.0.0.1
  std::vector<std::string> v6 = listeners("/proc/net/tcp6", 1954);
  if (has_ipv6_loopback()) {
    ASSERT_EQ(v6.size(), 1u);
    EXPECT_EQ(v6[0], "00000000000000000000000001000000");  // ::1
    EXPECT_TRUE(can_connect(AF_INET6, "::1", 1954));
  } else {
    EXPECT_TRUE(v6.empty());
  }

  ASSERT_TRUE(c.signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(c.wait_exit(20s, &status)) << "collector did not stop";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  t = read_all(tr);
  EXPECT_NE(t.find(">>> servicestop begin"), std::string::npos);
  EXPECT_NE(t.find(">>> servicestop end"), std::string::npos);
  EXPECT_FALSE(can_connect(AF_INET, "127.0.0.1", 1954));
}

TEST(CollectorEndToEnd, RefusesAnUnknownInstanceAndAnUnwritableDataFolder) {
  fs::path exe = qorv::testing::build_dir() / "apps" / "qorvmgr_serv";
  qorv::testing::TempDir d;
  EXPECT_EQ(qorv::testing::run_to_end({exe.string(), "7", "--data-dir", d.path().string()}, d / "out.txt"), 2);
  EXPECT_NE(read_all(d / "out.txt").find("7"), std::string::npos);

  // A data folder below a plain file cannot be created.
  qorv::testing::write_all(d / "file", "x");
  EXPECT_EQ(qorv::testing::run_to_end({exe.string(), "1", "--data-dir", (d / "file" / "data").string()}, d / "out2.txt"),
            1);
  EXPECT_NE(read_all(d / "out2.txt").find("cannot create folder"), std::string::npos);
}
