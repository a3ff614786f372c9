// Tests of decode1 over the six date orders, the 12- and 24-hour clock forms, a time without
// a date, and unreadable texts.
#include "core/text/tsm_dates.h"

#include <gtest/gtest.h>

#include "core/text/text_test_fixture.h"

namespace qorv::core {
namespace {

using platform::encode;
using platform::DateParts;

// Compares what decode1 returns with platform::encode of the expected parts, or takes it apart
// with platform::decode. Readable date texts must also leave the fixture's error lines empty. A
// text that cannot be read must give 0 and add one error line, with no exception reaching the
// caller.
class TsmDatesTest : public TextTest {};

// The hour cases fix the clock rules: 12:15 AM is hour 0, 12:15 PM stays 12, and 24:00:00 is
// midnight at the start of the same date, not of the next day.
TEST_F(TsmDatesTest, ReadsEveryDateOrderAndClockForm) {
  struct Case {
    const char* text;
    DateParts want;
  } cases[] = {
      {"12/31/2024 11:59:58 PM", {2024, 12, 31, 23, 59, 58}},
      {"12/31/2024 11:59:58", {2024, 12, 31, 11, 59, 58}},
      {"31-12-2024 07:08:09", {2024, 12, 31, 7, 8, 9}},
      {"2024-12-31 00:00:00", {2024, 12, 31, 0, 0, 0}},
      {"2024-12-31 13:02:03.000000", {2024, 12, 31, 13, 2, 3}},
      {"31.12.2024 00:00:00", {2024, 12, 31, 0, 0, 0}},
      {"2024.03.05 01:02:03", {2024, 3, 5, 1, 2, 3}},
      {"2024/03/05 01:02:03", {2024, 3, 5, 1, 2, 3}},
      {"03/05/2024 1:02:03 PM", {2024, 3, 5, 13, 2, 3}},
      {"03/05/2024 12:15:00 PM", {2024, 3, 5, 12, 15, 0}},
      {"03/05/2024 12:15:00 AM", {2024, 3, 5, 0, 15, 0}},
      {"03/05/2024 11:15:00 AM", {2024, 3, 5, 11, 15, 0}},
      {"03/05/2024 24:00:00", {2024, 3, 5, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(decode1(c.text), encode(c.want)) << c.text;
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(TsmDatesTest, TimeWithoutDateKeepsItsTimeOfDay) {
  const platform::TDateTime t = decode1("06:30:00");
  const DateParts p = platform::decode(t);
  EXPECT_EQ(p.year, 1);
  EXPECT_EQ(p.month, 1);
  EXPECT_EQ(p.day, 1);
  EXPECT_EQ(p.hour, 6);
  EXPECT_EQ(p.minute, 30);
}

TEST_F(TsmDatesTest, UnreadableTextsGiveZeroAndAnErrorLine) {
  const char* bad[] = {"31.12.2024", "12/31/2024 11:59", "", "02/30/2024 10:00:00",
                       "12/31/2024 25:00:00", "ab/cd/2024 10:00:00", "12/31/2024 1x:00:00"};
  for (const char* text : bad) EXPECT_EQ(decode1(text), 0) << text;
  const auto lines = error_lines();
  // One line per text in the same order, so lines[3] belongs to bad[3]; the count is asserted
  // first because the indexing below would otherwise read past the end.
  ASSERT_EQ(lines.size(), std::size(bad));
  EXPECT_EQ(lines[0], "decode1 exception processing : 31.12.2024 no time of day");
  EXPECT_EQ(lines[3], "decode1 exception processing : 02/30/2024 10:00:00 Invalid argument to date encode");
}

}  // namespace
}  // namespace qorv::core
