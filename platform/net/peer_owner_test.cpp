// The owner of a loopback peer's socket, from the kernel.
#include "platform/net/peer_owner.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/sys/local_user.h"

namespace qorv::platform {
namespace {

// A connected pair on loopback; false when the family has no loopback here.
bool loopback_pair(int family, int& client, int& server) {
  int l = socket(family, SOCK_STREAM, 0);
  sockaddr_storage ss{};
  socklen_t len;
  if (family == AF_INET) {
    auto& a = reinterpret_cast<sockaddr_in&>(ss);
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    len = sizeof a;
  } else {
    auto& a = reinterpret_cast<sockaddr_in6&>(ss);
    a.sin6_family = AF_INET6;
    a.sin6_addr = in6addr_loopback;
    len = sizeof a;
  }
  if (l < 0 || bind(l, reinterpret_cast<sockaddr*>(&ss), len) != 0 || listen(l, 1) != 0 ||
      getsockname(l, reinterpret_cast<sockaddr*>(&ss), &len) != 0) {
    if (l >= 0) close(l);
    return false;
  }
  client = socket(family, SOCK_STREAM, 0);
  bool ok = connect(client, reinterpret_cast<sockaddr*>(&ss), len) == 0;
  server = ok ? accept(l, nullptr, nullptr) : -1;
  close(l);
  return ok && server >= 0;
}

TEST(PeerOwner, TheKernelNamesTheOwnerOfTheOtherEnd) {
  for (int family : {AF_INET, AF_INET6}) {
    int c = -1, s = -1;
    if (!loopback_pair(family, c, s)) continue;
    EXPECT_EQ(peer_socket_owner(s), ::geteuid()) << family;
    EXPECT_EQ(peer_socket_owner(s), tcp_peer_uid_of_socket(s)) << family;
    // The same from the addresses the caller has; asked again and again on one thread.
    sockaddr_storage ours{}, theirs{};
    socklen_t ol = sizeof ours, tl = sizeof theirs;
    ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&ours), &ol), 0);
    ASSERT_EQ(getpeername(s, reinterpret_cast<sockaddr*>(&theirs), &tl), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(peer_socket_owner(s, ours, theirs), ::geteuid()) << family;
    // A peer address that no socket here has names nobody.
    sockaddr_storage elsewhere = theirs;
    if (family == AF_INET)
      reinterpret_cast<sockaddr_in&>(elsewhere).sin_port ^= 0x5a5a;
    else
      reinterpret_cast<sockaddr_in6&>(elsewhere).sin6_port ^= 0x5a5a;
    EXPECT_EQ(peer_socket_owner(s, ours, elsewhere), std::nullopt) << family;
    EXPECT_EQ(peer_socket_owner(s, ours, theirs), ::geteuid()) << family;
    // Closed by its owner, the peer's socket lingers as an orphan or in time-wait, which the
    // kernel shows with uid 0: that is no owner, also not root.
    const char frame[] = "whole frame";
    ASSERT_EQ(write(c, frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    close(c);
    EXPECT_EQ(peer_socket_owner(s), std::nullopt) << family;
    EXPECT_EQ(tcp_peer_uid_of_socket(s), std::nullopt) << family;
    close(s);
  }
  EXPECT_EQ(peer_socket_owner(-1), std::nullopt);
}

}  // namespace
}  // namespace qorv::platform
