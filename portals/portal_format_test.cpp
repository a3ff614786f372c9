// The portal's own display helpers: decode1's forms, mystrtoint's cut, elapsed times and the
// two extra cell codes.
#include "portals/portal_format.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "platform/clock.h"
#include "platform/text/format_settings.h"
#include "portals/portal_trace.h"
#include "testsupport/temp_dir.h"

namespace qorv::portals {
namespace {

// Comparing text down to the second avoids comparing floating-point dates, and default settings
// keep the result independent of the platform's current ones.
std::string stamp(platform::TDateTime t) {
  return platform::format_datetime("yyyy-mm-dd hh:nn:ss", t, platform::FormatSettings{});
}

TEST(PortalDecode1, Forms) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"05-03-24 01:02:03", "2024-03-05 01:02:03"},      // dd-mm-yy in the 2000s
      {"2024-03-05 13:02:03", "2024-03-05 13:02:03"},
      {"2024-03-05 13:02:03.000000", "2024-03-05 13:02:03"},
      {"03/05/2024 1:02:03 PM", "2024-03-05 13:02:03"},
      {"03/05/2024 12:02:03 PM", "2024-03-05 12:02:03"},  // 12 stays 12 in the afternoon
      {"03/05/2024 12:02:03 AM", "2024-03-05 00:02:03"},  // and is midnight in the morning
      {"2024-03-05 24:00:00", "2024-03-05 00:00:00"},     // hour 24 only in the "-" forms
      {"05.03.2024 01:02:03", "2024-03-05 01:02:03"},
      {"", "0001-01-01 01:01:01"},
      {"no date", "0001-01-01 01:01:01"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(stamp(decode1(in)), want) << in;
  // One text for each reason to throw: hour 24 outside the "-" forms, a month that is no number,
  // and a day that February does not have.
  for (const char* bad : {"05.03.2024 24:00:00", "2024-xx-05 01:02:03", "2024-02-30 01:02:03"})
    EXPECT_THROW(decode1(bad), DecodeError) << bad;
}

TEST(PortalNumbers, MystrtointAndElapsedTimes) {
  // Both marks act alike: "12,5" and "7.5" are cut because one character follows, while the dots
  // in "1.234.567" have seven and three behind them and are dropped.
  const std::vector<std::pair<std::string, int64_t>> cases = {
      {"1.234.567", 1234567}, {"12,5", 12}, {"1,234.56", 1234}, {"abc", 0}, {"", 0}, {"-42", -42}, {"7.5", 7},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(mystrtoint(in), want) << in;
  EXPECT_EQ(adjustelapsetime("60", "1"), "02:00");
  EXPECT_EQ(adjustelapsetime("125", "0"), "02:05");
  // Hours that are no number count as 0, and the minutes are still shown.
  EXPECT_EQ(adjustelapsetime("5", "x"), "00:05");
}

TEST(PortalFormatcell, CodesAndFailures) {
  // Today is fixed at noon on 6 March 2024, so the first case, 23:59 the day before, must give 1
  // although barely twelve hours have passed.
  platform::ScopedFakeClock clock(platform::encode_date(2024, 3, 6) + 0.5);
  qorv::testing::TempDir dir;
  PortalTrace trace;
  ASSERT_TRUE(trace.open((dir / "t.txt").string(), true));
  const std::vector<std::tuple<int, std::string, std::string>> cases = {
      {kCellDaysSince, "2024-03-05 23:59:00", "1"},
      {kCellDateOnly, "2024-03-05", "5 Mar 2024"},
      {-16, "2024-03-05 13:02:03", "5 Mar 2024  13:02:03"},
      {-9, "05-03-24 01:02:03", "5 Mar   01:02:03"},
      {-16, "", ""},                                  // an empty date is an empty cell
      {-5, "1234567", "1.234.567"},
      {-1, "<as is>", "<as is>"},
      {-16, "05.03.2024 24:00:00", "05.03.2024 24:00:00"},  // fails: the data stays
  };
  // All cases share one trace, so the line of the failing last case can be looked for afterwards.
  for (const auto& [typ, in, want] : cases) EXPECT_EQ(formatcell(typ, in, &trace), want) << typ << " " << in;
  const std::string t = qorv::testing::read_all(dir / "t.txt");
  EXPECT_NE(t.find("formatcell exception : "), std::string::npos);
  // The trace line must name both the data and the code, which is what leads back to the cell.
  EXPECT_NE(t.find(" data=05.03.2024 24:00:00 typ=-16"), std::string::npos);
}

TEST(PortalFormatcell, KeptCodesShowTheDataAsItIs) {
  int changing = 0;
  // The range runs past the known codes on both sides, so unknown ones are checked as kept too.
  for (int typ = -30; typ <= 10; ++typ) {
    for (const char* data : {"2024-03-05 13:02:03", "1536", "", " x "}) {
      if (formatcell_keeps(typ)) {
        // The blanks in " x " and the empty text must come back as they are, without trimming.
        EXPECT_EQ(formatcell(typ, data, nullptr), data) << typ;
      }
    }
    changing += !formatcell_keeps(typ);
  }
  // The exact count makes the test fail when a code is added to or dropped from the list in
  // formatcell_keeps.
  EXPECT_EQ(changing, 14);  // -22, -21 and the collector's twelve
  EXPECT_FALSE(formatcell_keeps(-3));
  EXPECT_TRUE(formatcell_keeps(-1));
}

}  // namespace
}  // namespace qorv::portals
