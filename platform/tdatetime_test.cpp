#include "platform/tdatetime.h"

#include <gtest/gtest.h>

#include <sys/time.h>

#include <cstdlib>
#include <thread>

#include "platform/clock.h"

using namespace qorv::platform;

TEST(TDateTime, KnownDaysAndRoundTrip) {
  EXPECT_EQ(encode_date(1899, 12, 30), 0);
  EXPECT_EQ(encode_date(1900, 1, 1), 2);
  EXPECT_EQ(encode_date(2026, 12, 16), 46372);
  EXPECT_EQ(encode_date(2026, 2, 29), 0);  // invalid
  DateParts p = decode(encode_date(2024, 2, 29) + encode_time(23, 59, 59, 999));
  EXPECT_EQ(p.year, 2024);
  EXPECT_EQ(p.month, 2);
  EXPECT_EQ(p.day, 29);
  EXPECT_EQ(p.hour, 23);
  EXPECT_EQ(p.second, 59);
  EXPECT_EQ(p.msec, 999);
  EXPECT_EQ(day_of_week(encode_date(2026, 12, 16)), 4);  // a Wednesday
  EXPECT_EQ(day_of_week(encode_date(2026, 12, 13)), 1);  // a Sunday
}

// The real clock keeps the local date and time of a second per thread and adds the
// milliseconds: the same value to the bit as the local time of that moment, worked out whole,
// in this thread and in a new one.
TEST(Clock, TheRealClockReadsTheLocalTimeOfItsMoment) {
  auto check = [] {
    const SystemClock c;
    int same = 0;
    for (int i = 0; i < 100000 && same < 200; ++i) {
      timeval before{}, after{};
      gettimeofday(&before, nullptr);
      const TDateTime t = c.now();
      gettimeofday(&after, nullptr);
      if (before.tv_sec != after.tv_sec || before.tv_usec / 1000 != after.tv_usec / 1000) continue;
      ++same;
      ASSERT_EQ(t, from_unix_local(before.tv_sec, static_cast<int>(before.tv_usec / 1000)));
    }
    EXPECT_EQ(same, 200);
  };
  check();
  std::thread other(check);
  other.join();
}

// The cheaper reading is never ahead of the exact one and at most a tick behind it (a second
// here, for a loaded machine); a fake clock's, and a clock's in test mode, is the exact time.
TEST(Clock, TheCoarseReadingTrailsTheExactOneByATickAtMost) {
  const SystemClock c;
  for (int i = 0; i < 1000; ++i) {
    const TDateTime coarse = c.now_coarse();
    const TDateTime exact = c.now();
    ASSERT_LE(coarse, exact);
    ASSERT_LT(exact - coarse, 1.0 / 86400);
  }
  FakeClock fake;
  EXPECT_EQ(fake.now_coarse(), fake.now());
  const SystemClock test_mode(46372.25, 60);
  const TDateTime before = test_mode.now();
  EXPECT_GE(test_mode.now_coarse(), before);
  EXPECT_LT(test_mode.now_coarse() - before, 60.0 / 86400);
}

TEST(Clock, TestModeTextAndFake) {
  TDateTime start;
  double speed;
  ASSERT_TRUE(parse_test_clock("2026-12-16T05:59:00 x60", start, speed));
  EXPECT_DOUBLE_EQ(speed, 60);
  EXPECT_NEAR(start, encode_date(2026, 12, 16) + encode_time(5, 59, 0), 1e-9);
  EXPECT_FALSE(parse_test_clock("yesterday", start, speed));
  EXPECT_FALSE(parse_test_clock("2026-12-16T05:59:00 x0", start, speed));
  ScopedFakeClock fake(start);
  sys_sleeper().sleep_ms(60000);
  EXPECT_EQ(decode(now()).hour, 6);
  EXPECT_EQ(fake->slept_ms(), 60000);
}

TEST(Clock, TestModeOriginPutsProcessesOnOneTimeLine) {
  const TDateTime t0 = encode_date(2026, 12, 16) + encode_time(5, 59, 0);
  struct Case {
    const char* text;
    bool ok;
    int64_t origin;
  };
  for (const Case& c : {Case{"2026-12-16T05:59:00 x60", true, -1},
                        Case{"2026-12-16T05:59:00 x60 @123456", true, 123456},
                        Case{"2026-12-16T05:59:00 x60 @", false, 0}, Case{"2026-12-16T05:59:00 x60 @-5", false, 0},
                        Case{"2026-12-16T05:59:00 x60 @12 more", false, 0},
                        Case{"2026-12-16T05:59:00 @12", false, 0}}) {
    TDateTime start = 0;
    double speed = 0;
    int64_t origin = 7;
    ASSERT_EQ(parse_test_clock(c.text, start, speed, &origin), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(origin, c.origin) << c.text;
    }
  }

  // Set 30 real seconds back, the clock reads 30 clock minutes on; a clock made from its text
  // reads the same.
  const double second = 1.0 / 86400;
  SystemClock c(t0, 60, monotonic_now_ms() - 30000);
  EXPECT_NEAR(c.now(), t0 + 30.0 / 1440, 5 * second);
  TDateTime start = 0;
  double speed = 0;
  int64_t origin = -1;
  ASSERT_TRUE(parse_test_clock(c.test_clock_text(), start, speed, &origin)) << c.test_clock_text();
  EXPECT_NEAR(SystemClock(start, speed, origin).now(), c.now(), second);

  // A child process is given the same time line, not the time of its start.
  ASSERT_EQ(setenv("QORV_CLOCK", c.test_clock_text().c_str(), 1), 0);
  ASSERT_TRUE(init_clock_from_env());
  const std::string child = child_clock_env();
  unsetenv("QORV_CLOCK");
  ASSERT_TRUE(init_clock_from_env());
  ASSERT_EQ(child.rfind("QORV_CLOCK=", 0), 0u) << child;
  ASSERT_TRUE(parse_test_clock(child.substr(11), start, speed, &origin)) << child;
  EXPECT_GE(origin, 0) << child;
  EXPECT_NEAR(SystemClock(start, speed, origin).now(), c.now(), second);
}
