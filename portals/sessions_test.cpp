// Sessions on the fake clock: idle expiry, the expiry notice, logoff, the cap; and the logon
// throttle.
#include "portals/sessions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/clock.h"
#include "portals/logon_throttle.h"

namespace qorv::portals {
namespace {

TEST(Sessions, IdleTimeLogoffAndCap) {
  platform::ScopedFakeClock clock;
  SessionStore store(2);
  auto a = store.create();
  auto b = store.create();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->id.size(), 32u);
  EXPECT_NE(a->id, b->id);
  EXPECT_NE(a->token, a->id);
  EXPECT_FALSE(store.create());  // the cap

  clock->advance_ms(9 * 60 * 1000);
  EXPECT_TRUE(store.find(a->id));  // a request at 9 minutes keeps it
  clock->advance_ms(2 * 60 * 1000);
  SessionStore::Found why;
  EXPECT_TRUE(store.find(a->id, &why));
  EXPECT_FALSE(store.find(b->id, &why));  // 11 minutes idle
  EXPECT_EQ(why, SessionStore::Found::Expired);
  EXPECT_FALSE(store.find("0123456789abcdef0123456789abcdef", &why));
  EXPECT_EQ(why, SessionStore::Found::Unknown);

  store.remove(a->id);
  EXPECT_FALSE(store.find(a->id, &why));
  EXPECT_EQ(why, SessionStore::Found::Unknown);
  EXPECT_TRUE(store.create());
}

TEST(Sessions, SweeperEndsIdleSessions) {
  platform::ScopedFakeClock clock;
  SessionStore store;
  auto a = store.create();
  clock->advance_ms(5 * 60 * 1000);
  auto b = store.create();
  clock->advance_ms(6 * 60 * 1000);
  EXPECT_EQ(store.sweep(), 1u);
  SessionStore::Found why;
  EXPECT_FALSE(store.find(a->id, &why));
  EXPECT_EQ(why, SessionStore::Found::Expired);
  EXPECT_TRUE(store.find(b->id));
}

TEST(Sessions, OneUserCannotTakeTheTable) {
  platform::ScopedFakeClock clock;
  SessionStore store(10, 3);
  std::vector<std::shared_ptr<Session>> mine;
  for (int i = 0; i < 25; ++i) {
    mine.push_back(store.create("customer ACME"));
    ASSERT_TRUE(mine.back()) << i;
    clock->advance_ms(10);
  }
  EXPECT_EQ(store.size(), 3u);
  // The oldest went first; the newest three live.
  EXPECT_FALSE(store.find(mine[21]->id));
  for (int i = 22; i < 25; ++i) EXPECT_TRUE(store.find(mine[i]->id)) << i;
  // Everyone else still finds room.
  for (int i = 0; i < 7; ++i) EXPECT_TRUE(store.create("customer OTHER" + std::to_string(i))) << i;
}

TEST(LogonThrottle, NamePausesGrowAfterFiveFailures) {
  platform::ScopedFakeClock clock;
  LogonThrottle t;
  for (int i = 0; i < 4; ++i) t.failed("10.0.0.1", "bob");
  EXPECT_EQ(t.wait_ms("bob"), 0);
  t.failed("10.0.0.1", "bob");
  EXPECT_EQ(t.wait_ms("BOB"), 30000);  // any case
  EXPECT_EQ(t.wait_ms("alice"), 0);    // the address locks out no other name
  clock->advance_ms(30000);
  EXPECT_EQ(t.wait_ms("bob"), 0);
  t.failed("10.0.0.1", "bob");
  EXPECT_EQ(t.wait_ms("bob"), 60000);
  // Alice's logon from the same address clears nothing of Bob's.
  t.succeeded("alice");
  EXPECT_EQ(t.wait_ms("bob"), 60000);
  t.succeeded("bob");
  EXPECT_EQ(t.wait_ms("bob"), 0);
}

TEST(LogonThrottle, OriginsAndTheirPace) {
  struct Case {
    const char* address;
    const char* origin;
  };
  const Case cases[] = {
      {"127.0.0.1", "loopback"},       {"127.45.6.7", "loopback"},   {"::1", "loopback"},
      {"::ffff:127.0.0.9", "loopback"}, {"10.1.2.3", "10.1.2.3"},     {"::ffff:10.1.2.3", "10.1.2.3"},
      {"2001:db8:1:2::5", "2001:0db8:0001:0002::/64"}, {"2001:db8:1:2:ffff::9", "2001:0db8:0001:0002::/64"},
  };
  for (const auto& c : cases) EXPECT_EQ(LogonThrottle::origin_of(c.address), c.origin) << c.address;

  platform::ScopedFakeClock clock;
  LogonThrottle t;
  // A sprayer on loopback: a new source address and a new name for every guess.
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(t.pace_ms("127.0.0." + std::to_string(i + 1)), 0);
    t.failed("127.0.0." + std::to_string(i + 1), "name" + std::to_string(i));
  }
  // Now every check of the origin waits its turn, attempts at once behind each other.
  EXPECT_EQ(t.pace_ms("127.9.9.9"), 0);
  EXPECT_EQ(t.pace_ms("::1"), 1000);
  EXPECT_EQ(t.pace_ms("127.0.0.77"), 2000);
  for (int i = 0; i < 20; ++i) t.pace_ms("127.0.0.1");
  EXPECT_EQ(t.pace_ms("127.0.0.1"), LogonThrottle::kMaxPaceMs);  // slowed, never refused
  EXPECT_EQ(t.pace_ms("10.0.0.1"), 0);                             // another origin
  // The names guessed are not paused: each failed once.
  EXPECT_EQ(t.wait_ms("name0"), 0);
  // A quiet origin starts afresh.
  clock->advance_ms(16 * 60 * 1000);
  EXPECT_EQ(t.pace_ms("127.0.0.1"), 0);
}

TEST(LogonThrottle, MemoryIsBounded) {
  platform::ScopedFakeClock clock;
  LogonThrottle t;
  for (int i = 0; i < 7; ++i) t.failed("10.0.0.1", "victim");
  for (int i = 0; i < 30000; ++i) {
    t.failed("10." + std::to_string(i / 65536 % 256) + "." + std::to_string(i / 256 % 256) + "." + std::to_string(i % 256),
             "u" + std::to_string(i));
    clock->advance_ms(1);
  }
  EXPECT_LE(t.entries(), 2 * LogonThrottle::kMaxEntries);
  // A paused name outlives the flood of names whose pause is over.
  EXPECT_GT(t.wait_ms("victim"), 0);
}

}  // namespace
}  // namespace qorv::portals
