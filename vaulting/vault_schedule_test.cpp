/*
 * Checks next_run and parse_holidays against fixed moments, so no result depends on the clock.
 * Tables of cases build a VaultJob from key=value lines and compare the run found with the one
 * wanted, or check that none is found. The text in why separates the two kinds of refusal: it
 * stays empty for a type that is not scheduled and is filled for a value out of range. Holidays
 * are passed as day numbers in decimal text, the form next_run looks up.
 */
#include "vaulting/vault_schedule.h"

#include <gtest/gtest.h>

namespace qorv::vaulting {
namespace {

// A moment is a whole day number plus the time as a fraction of a day, so the two encoded parts
// can be added.
platform::TDateTime at(int y, int mo, int d, int h, int mi) {
  return platform::encode_date(y, mo, d) + platform::encode_time(h, mi, 0);
}

// The day as a line of holidays.txt would give it: 16 December 2026 is "46372".
std::string day_of(int y, int mo, int d) {
  return std::to_string(static_cast<long long>(platform::encode_date(y, mo, d)));
}

// In the two cases with day 31, February clips the day to 28. Once that run has passed, the next
// is 28 March and not the 31st, because next_run carries the clipped day on.
TEST(VaultSchedule, NextRunByType) {
  // 2026-12-14 is a Monday.
  struct Case {
    const char* what;
    std::vector<std::string> job;
    platform::TDateTime now;
    std::set<std::string> holidays;
    platform::TDateTime want;
  } cases[] = {
      {"weekly, before the hour on the day", {"SCHTYPE=2", "SCHWDAY=0", "SCHHTIME=10", "SCHMTIME=0"},
       at(2026, 12, 14, 9, 0), {}, at(2026, 12, 14, 10, 0)},
      {"weekly, after the hour on the day", {"SCHTYPE=2", "SCHWDAY=0", "SCHHTIME=10", "SCHMTIME=0"},
       at(2026, 12, 14, 11, 0), {}, at(2026, 12, 21, 10, 0)},
      {"weekly, Sunday from a Wednesday", {"SCHTYPE=2", "SCHWDAY=6", "SCHHTIME=3", "SCHMTIME=30"},
       at(2026, 12, 16, 6, 0), {}, at(2026, 12, 20, 3, 30)},
      {"weekly, a holiday moves it a week", {"SCHTYPE=2", "SCHWDAY=0", "SCHHTIME=10", "SCHMTIME=0"},
       at(2026, 12, 14, 9, 0), {day_of(2026, 12, 14)}, at(2026, 12, 21, 10, 0)},
      {"monthly 31 in February", {"SCHTYPE=1", "SCHMDAY=31", "SCHHTIME=10", "SCHMTIME=0"},
       at(2027, 2, 10, 8, 0), {}, at(2027, 2, 28, 10, 0)},
      {"monthly 31 once February's day passed", {"SCHTYPE=1", "SCHMDAY=31", "SCHHTIME=10", "SCHMTIME=0"},
       at(2027, 2, 28, 12, 0), {}, at(2027, 3, 28, 10, 0)},
      {"monthly, December to January", {"SCHTYPE=1", "SCHMDAY=5", "SCHHTIME=1", "SCHMTIME=1"},
       at(2026, 12, 16, 6, 0), {}, at(2027, 1, 5, 1, 1)},
      {"monthly, a holiday moves it a month", {"SCHTYPE=1", "SCHMDAY=20"}, at(2026, 12, 16, 6, 0),
       {day_of(2026, 12, 20)}, at(2027, 1, 20, 1, 1)},
      {"daily, tomorrow a holiday", {"SCHTYPE=3", "SCHHTIME=10", "SCHMTIME=0"}, at(2026, 12, 16, 11, 0),
       {day_of(2026, 12, 17)}, at(2026, 12, 18, 10, 0)},
      {"daily, later today", {"SCHTYPE=3", "SCHHTIME=10", "SCHMTIME=15"}, at(2026, 12, 16, 6, 0), {},
       at(2026, 12, 16, 10, 15)},
      {"Monday to Friday, a holiday Friday", {"SCHTYPE=4", "SCHHTIME=10", "SCHMTIME=0"}, at(2026, 12, 18, 8, 0),
       {day_of(2026, 12, 18)}, at(2026, 12, 21, 10, 0)},
      {"Monday to Friday, the Monday after the weekend a holiday too", {"SCHTYPE=4", "SCHHTIME=10", "SCHMTIME=0"},
       at(2026, 12, 18, 11, 0), {day_of(2026, 12, 21)}, at(2026, 12, 22, 10, 0)},
      {"defaults: 01:01", {"SCHTYPE=3"}, at(2026, 12, 16, 6, 0), {}, at(2026, 12, 17, 1, 1)},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto t = next_run(VaultJob(c.job), c.now, c.holidays, &why);
    ASSERT_TRUE(t) << c.what << ": " << why;
    // The times are sums of fractions, so they are compared within a millionth of a day, about
    // 0.09 seconds.
    EXPECT_NEAR(*t, c.want, 1e-6) << c.what;
  }
}

// traced says whether why must be filled: a job with no valid type is left alone without a word,
// while a bad hour, minute or day is explained.
TEST(VaultSchedule, JobsWithoutATimeThatCanBeFormed) {
  struct Case {
    const char* what;
    std::vector<std::string> job;
    bool traced;
  } cases[] = {
      {"no SCHTYPE: script controlled", {"JOB=1"}, false},
      {"SCHTYPE 5", {"SCHTYPE=5"}, false},
      {"SCHTYPE not a number", {"SCHTYPE=x"}, false},
      {"hour 24", {"SCHTYPE=3", "SCHHTIME=24"}, true},
      {"negative minute", {"SCHTYPE=3", "SCHMTIME=-1"}, true},
      {"minute not a number", {"SCHTYPE=3", "SCHMTIME=1x"}, true},
      {"weekday 7", {"SCHTYPE=2", "SCHWDAY=7"}, true},
      {"month day 0", {"SCHTYPE=1", "SCHMDAY=0"}, true},
  };
  for (const auto& c : cases) {
    std::string why;
    EXPECT_FALSE(next_run(VaultJob(c.job), at(2026, 12, 16, 6, 0), {}, &why)) << c.what;
    EXPECT_EQ(!why.empty(), c.traced) << c.what << ": " << why;
  }
}

TEST(VaultSchedule, AHolidayFileThatListsEveryDaySchedulesNothing) {
  std::string file;
  const auto first = static_cast<long long>(platform::encode_date(2026, 12, 1));
  // The list must outlast the steps next_run takes. The monthly type goes furthest, 3660 months or
  // 305 years; 120000 days are about 328 years.
  for (long long d = first; d < first + 120000; ++d) file += std::to_string(d) + "\r\n";
  const auto holidays = parse_holidays(file);
  for (const char* type : {"SCHTYPE=1", "SCHTYPE=2", "SCHTYPE=3", "SCHTYPE=4"}) {
    std::string why;
    EXPECT_FALSE(next_run(VaultJob({type}), at(2026, 12, 16, 6, 0), holidays, &why)) << type;
    EXPECT_EQ(why, "holidays.txt leaves no day to run on") << type;
  }
}

TEST(VaultSchedule, HolidayLinesAreTrimmedText) {
  // Covers a CR LF ending, blanks on both sides and an empty line, which is dropped. 46374.5 is
  // kept as text, since nothing is parsed here.
  const auto h = parse_holidays("46372\r\n 46373 \n\n46374.5\n");
  EXPECT_EQ(h, (std::set<std::string>{"46372", "46373", "46374.5"}));
  // A line that is not a plain day number matches no day.
  std::string why;
  const auto t = next_run(VaultJob({"SCHTYPE=3"}), at(2026, 12, 16, 6, 0), {"46374.5"}, &why);
  ASSERT_TRUE(t);
  // 06:00 is past the default time of 01:01, so the run falls on the next day.
  EXPECT_NEAR(*t, at(2026, 12, 17, 1, 1), 1e-6);
}

}  // namespace
}  // namespace qorv::vaulting
