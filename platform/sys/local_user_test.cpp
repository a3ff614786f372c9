/*
 * Checks the socket look-ups in two ways. Live tests open loopback connections, so the rows come
 * from the running kernel and the expected uid is that of this process or of a forked child. The
 * table test writes its own tcp and tcp6 files and passes their folder in, which fixes uids and
 * socket states that are hard to bring about live. Tests that need IPv6, root or a little-endian
 * host skip themselves elsewhere. The last test asks the host's password database.
 */
#include "platform/sys/local_user.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "testsupport/temp_dir.h"

using qorv::platform::tcp_peer_uid;
using qorv::platform::tcp_peer_uid_of_socket;
using qorv::testing::TempDir;
using qorv::testing::write_all;

namespace {

// One accepted loopback connection; every socket closed at the end.
struct Connection {
  // -1 means not open. A test that closes one of these itself must set it back to -1, or the
  // destructor closes that number again.
  int listener = -1, client = -1, server = -1;
  // The listener's port in host order, as tcp_peer_uid takes it.
  uint16_t port = 0;
  ~Connection() {
    for (int fd : {listener, client, server})
      if (fd >= 0) close(fd);
  }
};

// Listens on `listen_addr` (family `lf`, port 0), connects from family `cf` to `connect_addr`
// and accepts. False when the host has no such address (IPv6 turned off).
bool connect_loopback(Connection& c, int lf, const char* listen_addr, int cf, const char* connect_addr,
                      bool v6only = true) {
  // Each descriptor goes into c at once, so the destructor also closes it after an early return.
  c.listener = socket(lf, SOCK_STREAM, 0);
  if (c.listener < 0) return false;
  sockaddr_storage ss{};
  socklen_t len;
  if (lf == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&ss);
    a->sin_family = AF_INET;
    inet_pton(AF_INET, listen_addr, &a->sin_addr);
    len = sizeof *a;
  } else {
    int v = v6only ? 1 : 0;
    // Must be set before bind. With 0 the IPv6 listener also takes IPv4 clients, which the
    // dual-stack test needs.
    setsockopt(c.listener, IPPROTO_IPV6, IPV6_V6ONLY, &v, sizeof v);
    auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
    a->sin6_family = AF_INET6;
    inet_pton(AF_INET6, listen_addr, &a->sin6_addr);
    len = sizeof *a;
  }
  if (bind(c.listener, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(c.listener, 1) != 0) return false;
  // Port 0 let the kernel choose a free port; this reads back which one it took.
  getsockname(c.listener, reinterpret_cast<sockaddr*>(&ss), &len);
  c.port = ntohs(lf == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                               : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);

  sockaddr_storage to{};
  if (cf == AF_INET) {
    auto* a = reinterpret_cast<sockaddr_in*>(&to);
    a->sin_family = AF_INET;
    a->sin_port = htons(c.port);
    inet_pton(AF_INET, connect_addr, &a->sin_addr);
    len = sizeof *a;
  } else {
    auto* a = reinterpret_cast<sockaddr_in6*>(&to);
    a->sin6_family = AF_INET6;
    a->sin6_port = htons(c.port);
    inet_pton(AF_INET6, connect_addr, &a->sin6_addr);
    len = sizeof *a;
  }
  c.client = socket(cf, SOCK_STREAM, 0);
  // connect completes once the kernel has queued the connection on the listener, so one thread can
  // connect first and accept afterwards.
  if (c.client < 0 || connect(c.client, reinterpret_cast<sockaddr*>(&to), len) != 0) return false;
  c.server = accept(c.listener, nullptr, nullptr);
  return c.server >= 0;
}

// For the client socket this is the port the kernel gave it on connect, which is the peer's port
// in a look-up from the server's end.
uint16_t local_port_of(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
  return ntohs(ss.ss_family == AF_INET ? reinterpret_cast<sockaddr_in*>(&ss)->sin_port
                                       : reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
}

}  // namespace

TEST(LocalUser, FindsTheOwnerOfAnIpv4LoopbackPeer) {
  Connection c;
  ASSERT_TRUE(connect_loopback(c, AF_INET, "127.0.0.1", AF_INET, "127.0.0.1"));
  // This process made both sockets, so the peer's owner is its own uid.
  EXPECT_EQ(tcp_peer_uid_of_socket(c.server), getuid());
  uint16_t peer_port = local_port_of(c.client);
  EXPECT_EQ(tcp_peer_uid("127.0.0.1", c.port, "127.0.0.1", peer_port), getuid());
  // Ends swapped, a wrong port or an address of no connection find nothing.
  EXPECT_EQ(tcp_peer_uid("127.0.0.1", c.port, "127.0.0.1", c.port), std::nullopt);
  EXPECT_EQ(tcp_peer_uid("127.0.0.1", c.port, "127.0.0.2", peer_port), std::nullopt);
  EXPECT_EQ(tcp_peer_uid("127.0.0.1", c.port, "no address", peer_port), std::nullopt);
  // Once the peer has closed its socket, its row names no owner.
  close(c.client);
  c.client = -1;
  // The server's end is still open here and still knows its peer's address, so the nullopt comes
  // from the table search.
  EXPECT_EQ(tcp_peer_uid_of_socket(c.server), std::nullopt);
}

TEST(LocalUser, FindsTheOwnerOfAnIpv6LoopbackPeer) {
  Connection c;
  if (!connect_loopback(c, AF_INET6, "::1", AF_INET6, "::1")) GTEST_SKIP() << "no ::1 here";
  EXPECT_EQ(tcp_peer_uid_of_socket(c.server), getuid());
  EXPECT_EQ(tcp_peer_uid("::1", c.port, "::1", local_port_of(c.client)), getuid());
  // Both ends have the listener's port here, and no connection joins it to itself.
  EXPECT_EQ(tcp_peer_uid("::1", c.port, "::1", c.port), std::nullopt);
}

TEST(LocalUser, FindsAnIpv4PeerOfADualStackListener) {
  Connection c;  // our end sees ::ffff:127.0.0.1, the peer's socket is a plain IPv4 one
  if (!connect_loopback(c, AF_INET6, "::ffff:127.0.0.1", AF_INET, "127.0.0.1", false))
    GTEST_SKIP() << "no dual stack here";
  EXPECT_EQ(tcp_peer_uid_of_socket(c.server), getuid());
  EXPECT_EQ(tcp_peer_uid("::ffff:127.0.0.1", c.port, "127.0.0.1", local_port_of(c.client)), getuid());
}

TEST(LocalUser, TellsAnotherUsersPeerApart) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
  const uid_t other = 65534;  // nobody
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Fills in the chosen port before the fork, so the child's copy of the address is ready to
  // connect to.
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  int done[2];
  ASSERT_EQ(pipe(done), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {  // connects as the other user and holds the socket until told
    // The child must drop its copy of the write end, or its read below would never see the end of
    // the pipe.
    close(done[1]);
    // The group goes first: after setuid the child no longer has the right to change it. _exit
    // leaves without running the exit handlers and buffers inherited from the test runner.
    if (setgid(other) != 0 || setuid(other) != 0) _exit(2);
    int s = socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0 || connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(3);
    char b;
    // Blocks until the parent closes its write end; read then returns 0, which counts as success.
    // Until then the socket stays open and its row keeps its owner.
    if (read(done[0], &b, 1) < 0) _exit(4);
    _exit(0);
  }
  close(done[0]);
  pollfd p{listener, POLLIN, 0};  // a child that failed before connecting must not hang the test
  ASSERT_EQ(poll(&p, 1, 10000), 1);
  int server = accept(listener, nullptr, nullptr);
  ASSERT_GE(server, 0);
  // The test itself runs as root, so a look-up that took our own end's row would give 0 instead.
  EXPECT_EQ(tcp_peer_uid_of_socket(server), other);
  // Releases the child. This has to come before waitpid, which would otherwise wait for a child
  // that waits for us.
  close(done[1]);
  int st = 0;
  waitpid(child, &st, 0);
  // Exit codes 2, 3 and 4 tell a failed change of user, connect and read apart.
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  close(server);
  close(listener);
}

TEST(LocalUser, ReadsTheKernelTablesWordOrder) {
  // Rows as a little-endian kernel writes them: 127.0.0.1:40000 -> 127.0.0.1:1955 for uid 1234,
  // and [::1]:40001 -> [::1]:1955 for uid 4321, beside a listening row.
  if (htonl(1) == 1) GTEST_SKIP() << "rows are written for a little-endian host";
  TempDir dir;
  // In hex 07A3 is 1955 and 9C40 is 40000. Local addresses in rows 1, 3 and 4 are the peer's, so a
  // look-up passes 1955 as our port.
  write_all(dir / "tcp",
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 0100007F:07A3 00000000:0000 0A 00000000:00000000 00:00000000 00000000   999        0 1 1 0 100 0 0 10 0\n"
            "   1: 0100007F:9C40 0100007F:07A3 01 00000000:00000000 00:00000000 00000000  1234        0 2 1 0 20 4 30 10 -1\n"
            "   2: garbled\n"
            // 127.0.0.1:40002 closed by its owner (no inode) and 40003 in time-wait: uid 0 is no owner.
            "   3: 0100007F:9C42 0100007F:07A3 04 00000000:00000000 00:00000000 00000000     0        0 0 1 0 20 4 30 10 -1\n"
            "   4: 0100007F:9C43 0100007F:07A3 06 00000000:00000000 03:00000F9F 00000000     0        0 0 3 0000000000000000\n");
  // ::1 ends in the bytes 00 00 00 01, which a little-endian host reads as the number 01000000;
  // hence the 1 isn't the last digit.
  write_all(dir / "tcp6",
            "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
            "   0: 00000000000000000000000001000000:9C41 00000000000000000000000001000000:07A3 01 00000000:00000000 00:00000000 00000000  4321        0 3 1 0 20 4 30 10 -1\n");
  std::string net = dir.path().string();
  EXPECT_EQ(tcp_peer_uid("127.0.0.1", 1955, "127.0.0.1", 40000, net), 1234u);
  // Mapped text on both ends folds to IPv4 and finds the same row in tcp.
  EXPECT_EQ(tcp_peer_uid("::ffff:127.0.0.1", 1955, "::ffff:127.0.0.1", 40000, net), 1234u);
  EXPECT_EQ(tcp_peer_uid("::1", 1955, "::1", 40001, net), 4321u);
  // Port 40000 stands only in the tcp table, and an IPv6 look-up reads tcp6 alone.
  EXPECT_EQ(tcp_peer_uid("::1", 1955, "::1", 40000, net), std::nullopt);
  // One IPv4 and one IPv6 end can't belong to one connection, so this ends before a table is
  // opened.
  EXPECT_EQ(tcp_peer_uid("127.0.0.1", 1955, "::1", 40001, net), std::nullopt);
  // Rows 3 and 4 match both ends and show uid 0. The answer must be nullopt, since 0 would pass
  // the peer off as root.
  EXPECT_EQ(tcp_peer_uid("127.0.0.1", 1955, "127.0.0.1", 40002, net), std::nullopt);
  EXPECT_EQ(tcp_peer_uid("127.0.0.1", 1955, "127.0.0.1", 40003, net), std::nullopt);
}

TEST(LocalUser, NamesAndIdsFromThePasswordDatabase) {
  EXPECT_EQ(qorv::platform::user_name(0), "root");
  EXPECT_EQ(qorv::platform::uid_of("root"), 0u);
  auto me = qorv::platform::user_name(getuid());
  // Needs a password entry for the user running the test.
  ASSERT_TRUE(me.has_value());
  EXPECT_EQ(qorv::platform::uid_of(*me), getuid());
  EXPECT_EQ(qorv::platform::uid_of("qorv-no-such-user"), std::nullopt);
  EXPECT_EQ(qorv::platform::uid_of(""), std::nullopt);
  // 4000000000 still fits an unsigned 32-bit uid; the test counts on no account having it.
  EXPECT_EQ(qorv::platform::user_name(static_cast<uid_t>(4000000000u)), std::nullopt);
}
