// Sessions on the fake clock: idle expiry, the expiry notice, logoff, the cap; and the logon
// throttle.
#include "portals/sessions.h"

#include <gtest/gtest.h>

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

TEST(LogonThrottle, PausesGrowAfterFiveFailures) {
  platform::ScopedFakeClock clock;
  LogonThrottle t;
  for (int i = 0; i < 4; ++i) t.failed("10.0.0.1", "bob");
  EXPECT_EQ(t.wait_ms("10.0.0.1", "bob"), 0);
  t.failed("10.0.0.1", "bob");
  EXPECT_EQ(t.wait_ms("10.0.0.1", "other"), 30000);  // by address
  EXPECT_EQ(t.wait_ms("10.0.0.2", "BOB"), 30000);    // by name, any case
  clock->advance_ms(30000);
  EXPECT_EQ(t.wait_ms("10.0.0.1", "bob"), 0);
  t.failed("10.0.0.1", "bob");
  EXPECT_EQ(t.wait_ms("10.0.0.1", "bob"), 60000);
  t.succeeded("10.0.0.1", "bob");
  EXPECT_EQ(t.wait_ms("10.0.0.1", "bob"), 0);
}

}  // namespace
}  // namespace qorv::portals
