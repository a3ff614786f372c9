/*
 * Runs real TcpServer instances on loopback and drives them with plain blocking client sockets.
 * Where a test talks to a server, the server asks for port 0 and the client learns the actual port
 * from bound(). Handlers run on the pool's worker threads, so what they record reaches the test
 * body through a mutex or atomics, and the client sees a handler finish when its socket is closed.
 */
#include "platform/net/tcp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace qorv::platform;

namespace {
// Gives a blocking IPv4 descriptor that the caller closes, or -1. Success only means the kernel
// completed the handshake; accept_loop may not have taken the connection yet.
int connect_to(const std::string& addr, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

TEST(TcpServer, EchoesAndReportsPeerThenRefusesAfterDeactivate) {
  TcpServer server;
  std::string err;
  ASSERT_TRUE(server.activate({{"127.0.0.1", 0, false}}, [](Connection& c) {
    char buf[4];
    if (c.read_exact(buf, 4, 2000)) {
      std::string reply = std::string(buf, 4) + " " + c.peer().address;
      c.write_all(reply.data(), reply.size());
    }
  }, &err)) << err;
  auto ports = server.bound();
  ASSERT_EQ(ports.size(), 1u);
  int fd = connect_to("127.0.0.1", ports[0].port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "ping", 4), 4);
  char buf[64] = {0};
  // The loop ends because the worker drops the connection once the handler returns, and that
  // closes the socket.
  ssize_t n = 0, r;
  while ((r = ::read(fd, buf + n, sizeof buf - 1 - n)) > 0) n += r;
  ::close(fd);
  EXPECT_EQ(std::string(buf, n), "ping 127.0.0.1");
  server.deactivate();
  EXPECT_LT(connect_to("127.0.0.1", ports[0].port), 0);
}

TEST(TcpServer, ActivationIsAllOrNothing) {
  TcpServer first;
  ASSERT_TRUE(first.activate({{"127.0.0.1", 0, false}}, [](Connection&) {}, nullptr));
  uint16_t taken = first.bound()[0].port;
  TcpServer second;
  std::string err;
  EXPECT_FALSE(second.activate({{"127.0.0.2", taken, false}, {"127.0.0.1", taken, false}},
                               [](Connection&) {}, &err));
  EXPECT_NE(err.find("127.0.0.1"), std::string::npos);
  EXPECT_TRUE(second.bound().empty());
  std::vector<Endpoint> eps;
  EXPECT_FALSE(parse_endpoints("127.0.0.1 not-an-address", 1, eps, &err));
  ASSERT_TRUE(parse_endpoints("127.0.0.1 ::1", 1954, eps, &err));
  EXPECT_TRUE(eps[1].v6);
}

namespace {
// True when the server closed fd within ms (a read sees the end, or a reset).
bool closed_within(int fd, int ms) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  char b;
  // 0 is an orderly end and -1 a reset; a byte of data gives 1 and counts as still open.
  return ::recv(fd, &b, 1, 0) <= 0;
}
}  // namespace

TEST(TcpServer, WorkersAreReusedAndOnePeerHoldsOnlyItsShare) {
  TcpServer server;
  server.set_max_connections(8);
  server.set_max_per_peer(2);
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::set<std::thread::id> workers;
  std::vector<std::optional<uid_t>> owners;
  ASSERT_TRUE(server.activate({{"127.0.0.1", 0, false}}, [&](Connection& c) {
    // The lock stays held through read_exact; only cv.wait_for lets go of it, which is how a
    // second held connection gets into the handler.
    std::unique_lock l(mu);
    workers.insert(std::this_thread::get_id());
    owners.push_back(c.peer_owner());
    char b;
    if (c.read_exact(&b, 1, 5000) && b == 'h') cv.wait_for(l, std::chrono::seconds(10), [&] { return release; });
  }, nullptr));
  const uint16_t port = server.bound()[0].port;
  // One connection after the other runs on the same ready worker.
  for (int i = 0; i < 4; ++i) {
    int fd = connect_to("127.0.0.1", port);
    ASSERT_EQ(::write(fd, "x", 1), 1);
    // Waiting for the close keeps this to one worker: the pool closes the socket under its lock
    // and counts the worker idle before releasing it, so the next accept finds 1 idle for 1 queued
    // job and starts no thread.
    EXPECT_TRUE(closed_within(fd, 5000));
    ::close(fd);
  }
  {
    std::lock_guard l(mu);
    EXPECT_EQ(workers.size(), 1u);
    ASSERT_EQ(owners.size(), 4u);
    EXPECT_EQ(owners[0], ::geteuid());  // taken at accept
  }
  // Two held connections of this user fill its share: the third is closed at once.
  int held[2];
  for (int& fd : held) {
    fd = connect_to("127.0.0.1", port);
    ASSERT_EQ(::write(fd, "h", 1), 1);
  }
  // A connection counts only once accept_loop has queued it, so this polls for up to about a
  // second.
  for (int i = 0; i < 200 && server.connections() < 2; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(server.connections(), 2);
  int third = connect_to("127.0.0.1", port);
  EXPECT_TRUE(closed_within(third, 2000));
  ::close(third);
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  for (int fd : held) {
    EXPECT_TRUE(closed_within(fd, 5000));
    ::close(fd);
  }
  // With the share free again the same user is served.
  for (int i = 0; i < 200 && server.connections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int again = connect_to("127.0.0.1", port);
  ASSERT_EQ(::write(again, "x", 1), 1);
  EXPECT_TRUE(closed_within(again, 5000));
  ::close(again);
  std::lock_guard l(mu);
  // 4 in turn, 2 held and 1 afterwards; the refused one never reached the handler.
  EXPECT_EQ(owners.size(), 7u);
}

TEST(TcpServer, TheDeadlineEndsSlowReadsAndWrites) {
  TcpServer server;
  // -1 means not measured yet. write_ms is stored after write_ok, so once it is non-negative the
  // other results are set as well.
  std::atomic<int64_t> read_ms{-1}, write_ms{-1};
  std::atomic<bool> read_ok{true}, write_ok{true};
  ASSERT_TRUE(server.activate({{"127.0.0.1", 0, false}}, [&](Connection& c) {
    c.set_deadline(300);
    auto t0 = std::chrono::steady_clock::now();
    char b[16];
    // The wait is the smaller of 60000 and what is left of the 300, and the byte that does arrive
    // does not extend it.
    read_ok = c.read_exact(b, sizeof b, 60000);  // the peer sends one byte only
    read_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    const std::string big(32 << 20, 'x');  // more than the socket buffers hold; the peer never reads
    // The first deadline has passed by now; without a new one the write would fail as soon as it
    // blocked, too early for the lower bound below.
    c.set_deadline(300);
    t0 = std::chrono::steady_clock::now();
    write_ok = c.write_all(big.data(), big.size());
    write_ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(c.deadline_left_ms(), 0);
  }, nullptr));
  int fd = connect_to("127.0.0.1", server.bound()[0].port);
  ASSERT_EQ(::write(fd, "x", 1), 1);
  for (int i = 0; i < 1000 && write_ms < 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ::close(fd);
  EXPECT_FALSE(read_ok);
  EXPECT_FALSE(write_ok);
  EXPECT_GE(read_ms, 250);
  EXPECT_LT(read_ms, 3000);
  EXPECT_GE(write_ms, 250);
  EXPECT_LT(write_ms, 3000);
}

TEST(TcpServer, ListensWithTheSystemsLargestBacklog) {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  int n = 0;
  if (!(in >> n)) GTEST_SKIP() << "no somaxconn here";
  EXPECT_EQ(listen_backlog(), n);
  EXPECT_GT(listen_backlog(), 30);
}
