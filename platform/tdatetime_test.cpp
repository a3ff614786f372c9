#include "platform/tdatetime.h"

#include <gtest/gtest.h>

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
