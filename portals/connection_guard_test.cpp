// The connection guard on socket pairs and the fake clock: a peer's share, the bound of a head,
// and idle connections closed when the workers run short.
#include "portals/connection_guard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <vector>

#include "platform/clock.h"

namespace qorv::portals {
namespace {

struct Pair {
  int served = -1, peer = -1;
  Pair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    served = fds[0];
    peer = fds[1];
  }
  ~Pair() {
    ::close(served);
    ::close(peer);
  }
  // The guard closed the served side: the peer reads its end.
  bool cut(int wait_ms = 2000) const {
    pollfd p{peer, POLLIN, 0};
    if (::poll(&p, 1, wait_ms) <= 0) return false;
    char c;
    return ::recv(peer, &c, 1, MSG_DONTWAIT) == 0;
  }
};

TEST(ConnectionGuard, APeerHoldsItsShare) {
  platform::ScopedFakeClock clock;
  ConnectionGuard g(64, {10000, 1000, 2});
  Pair a, b, c;
  EXPECT_TRUE(g.enter(a.served));
  EXPECT_TRUE(g.enter(b.served));
  EXPECT_FALSE(g.enter(c.served));  // one address (here: none) at its share
  g.leave(a.served);
  EXPECT_TRUE(g.enter(c.served));
  EXPECT_EQ(g.connections(), 2u);
}

TEST(ConnectionGuard, HeadsAreBoundAndIdlingEndsWhenWorkersRunShort) {
  platform::ScopedFakeClock clock;
  ConnectionGuard g(4, {10000, 1000, 100});
  Pair head, busy;
  ASSERT_TRUE(g.enter(head.served));
  ASSERT_TRUE(g.enter(busy.served));
  g.request_read(busy.served);
  clock->advance_ms(9000);
  EXPECT_FALSE(head.cut(200));
  clock->advance_ms(2000);
  EXPECT_TRUE(head.cut());           // ten seconds for a head, however it drips
  EXPECT_FALSE(busy.cut(200));       // a page being made has no bound here
  g.leave(head.served);

  // Three of four workers taken: a head gets a second, an idle connection none.
  Pair idle, slow, third;
  ASSERT_TRUE(g.enter(idle.served));
  ASSERT_TRUE(g.enter(slow.served));
  g.answered(idle.served);
  EXPECT_TRUE(idle.cut());
  clock->advance_ms(1500);
  EXPECT_TRUE(slow.cut());
  EXPECT_FALSE(busy.cut(200));
  EXPECT_GE(g.cut(), 3u);
}

}  // namespace
}  // namespace qorv::portals
