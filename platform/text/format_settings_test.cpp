/*
 * Runs tables of format strings and typed texts through the formatting and parsing functions and
 * compares each result with a worked-out value. Every test but the last hands over FormatSettings
 * of its own, so it does not depend on the process-wide ones. The last test reads and replaces
 * those shared settings from several threads and puts the defaults back at its end.
 */
#include "platform/text/format_settings.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/clock.h"

using namespace qorv::platform;

namespace {

// A stamp is the sum of a date in whole days and a time of day as a fraction, so noon is the date
// plus 0.5.
TDateTime at(int y, int mo, int d, int h, int mi, int s, int ms = 0) {
  return encode_date(y, mo, d) + encode_time(h, mi, s, ms);
}

struct FormatCase {
  const char* fmt;
  TDateTime dt;
  const char* want;
};

}  // namespace

TEST(FormatDateTime, DelphiTokens) {
  // Single-digit hour, minute and second show whether a token pads: "h" gives 6 and "hh" gives 06.
  // The 89 milliseconds do the same for "z" and "zzz".
  const TDateTime morning = at(2026, 12, 16, 6, 5, 7, 89);  // a Wednesday
  const TDateTime evening = at(2026, 3, 4, 17, 8, 9, 12);
  const TDateTime midnight = at(2026, 12, 16, 0, 30, 0);
  const FormatCase cases[] = {
      {"yyyy-mm-dd", morning, "2026-12-16"},
      {"d/m/yy", evening, "4-3-26"},  // "/" is the date separator
      {"dd.mm.yyyy hh:nn:ss", morning, "16.12.2026 06:05:07"},
      {"yyyy_mm_dd hh:mm", morning, "2026_12_16 06:05"},  // mm after hh: minutes
      {"h:m:s", morning, "6:5:7"},
      {"hh 'x' mm", morning, "06 x 05"},  // a literal does not end the hour context
      {"hh dd mm", morning, "06 16 12"},  // another token does
      {"mm", morning, "12"},
      {"mmm mmmm", morning, "Dec December"},
      {"ddd dddd", morning, "Wed Wednesday"},
      {"ddddd", morning, "2026-12-16"},
      {"dddddd", morning, "Wednesday, 16 December 2026"},
      {"t|tt", morning, "06:05|06:05:07"},
      {"z zzz zzzz", morning, "89 089 089"},
      {"y yyy", morning, "26 2026"},
      {"c", morning, "2026-12-16 06:05:07"},
      {"c", at(2026, 12, 16, 0, 0, 0), "2026-12-16"},  // no time at midnight
      {"", morning, "2026-12-16 06:05:07"},            // empty is "c"
      {"HH:NN:SS YYYY-MM-DD", evening, "17:08:09 2026-03-04"},
      {"h:nn am/pm", morning, "6:05 am"},
      {"hh:nn AM/PM", evening, "05:08 PM"},
      {"h a/p", evening, "5 p"},
      {"h A/P", morning, "6 A"},
      {"h ampm", evening, "5 PM"},
      {"h am/pm", midnight, "12 am"},
      {"am/pm hh", evening, "pm 05"},           // an earlier am/pm also sets 12-hour
      {"hh 'am/pm'", evening, "17 am/pm"},      // quoted: no 12-hour
      {"hh:nn a", evening, "17:08 a"},          // a lone "a" is a character
      {"hh h:nn am/pm", evening, "17 5:08 pm"},  // the look-ahead stops at the next h
      {"'yyyy' \"dd\" yyyy", morning, "yyyy dd 2026"},
      {"yy'abc", morning, "26abc"},  // an open quote runs to the end
      {"yyyy#q", morning, "2026#q"},
  };
  FormatSettings fs;
  for (const auto& c : cases) EXPECT_EQ(format_datetime(c.fmt, c.dt, fs), c.want) << c.fmt;
}

TEST(FormatDateTime, SettingsDriveNamesAndSeparators) {
  FormatSettings fs;
  fs.short_date_format = "dd/mm/yyyy";
  fs.long_time_format = "hh:nn:ss";
  // The "/" in the short date format stands for this separator, so "ddddd" gives 16.12.2026
  // although the format holds no dot.
  fs.date_separator = '.';
  fs.time_separator = '\0';  // no separator: nothing is written
  fs.time_pm = "nachm.";
  // The names are counted from 0, so index 11 is December.
  fs.short_month_names[11] = "Dez";
  const TDateTime dt = at(2026, 12, 16, 18, 5, 7);
  EXPECT_EQ(format_datetime("ddddd tt", dt, fs), "16.12.2026 180507");
  EXPECT_EQ(format_datetime("d-mmm h ampm", dt, fs), "16-Dez 6 nachm.");
  EXPECT_EQ(format_stamp(dt, FormatSettings{}), "2026-12-16 18:05:07");
  // The format now names itself. The expected empty result shows that the inner "ddddd" is dropped
  // instead of being expanded again without end.
  fs.short_date_format = "ddddd";  // nesting stops after one level
  EXPECT_EQ(format_datetime("ddddd", dt, fs), "");
}

TEST(ParseDate, DelphiStrToDate) {
  // A fixed clock keeps the cases with a short or missing year independent of the day the test
  // runs. From 2026, year 80 becomes 1980, 46 years back, since 2080 would be 54 ahead; year 75
  // becomes 2075, 49 ahead.
  ScopedFakeClock clock(at(2026, 12, 16, 6, 0, 0));
  FormatSettings ymd;  // yyyy-mm-dd, "-"
  FormatSettings dmy;
  dmy.short_date_format = "dd.mm.yyyy";
  dmy.date_separator = '.';
  FormatSettings mdy;
  mdy.short_date_format = "m/d/yyyy";
  mdy.date_separator = '/';
  struct Case {
    const FormatSettings* fs;
    const char* text;
    bool ok;
    TDateTime want;
  } cases[] = {
      {&ymd, "2026-12-16", true, encode_date(2026, 12, 16)},
      {&ymd, " 2026 - 1 - 2 ", true, encode_date(2026, 1, 2)},
      {&ymd, "26-12-16", true, encode_date(2026, 12, 16)},
      {&ymd, "80-01-02", true, encode_date(1980, 1, 2)},  // within 50 years back
      {&ymd, "75-01-02", true, encode_date(2075, 1, 2)},  // or ahead
      {&ymd, "12-16", true, encode_date(2026, 12, 16)},   // the current year
      {&ymd, "2026-12-16-", true, encode_date(2026, 12, 16)},
      {&dmy, "16.12.2026", true, encode_date(2026, 12, 16)},
      {&dmy, "16.12", true, encode_date(2026, 12, 16)},
      {&mdy, "12/16/2026", true, encode_date(2026, 12, 16)},
      {&ymd, "2026-02-29", false, 0},
      {&ymd, "2026/12/16", false, 0},
      {&ymd, "2026-12-16x", false, 0},
      {&ymd, "2026", false, 0},
      {&ymd, "", false, 0},
      {&dmy, "12/16/2026", false, 0},
  };
  for (const auto& c : cases) {
    // No case expects -1 from a good text, so finding it afterwards shows that a refused text
    // wrote nothing to out.
    TDateTime out = -1;
    EXPECT_EQ(parse_date_fs(c.text, *c.fs, out), c.ok) << c.text;
    EXPECT_EQ(out, c.ok ? c.want : -1) << c.text;  // untouched on failure
  }
}

TEST(ParseTime, DelphiStrToTime) {
  FormatSettings fs;
  struct Case {
    const char* text;
    bool ok;
    TDateTime want;
  } cases[] = {
      {"06:05:07", true, encode_time(6, 5, 7)},
      {"6:05", true, encode_time(6, 5, 0)},
      {"6", true, encode_time(6, 0, 0)},
      {"06:05:07.089", true, encode_time(6, 5, 7, 89)},
      {"5:08 PM", true, encode_time(17, 8, 0)},
      {"pm 5:08", true, encode_time(17, 8, 0)},
      {"12:00 am", true, encode_time(0, 0, 0)},
      {"12:30 pm", true, encode_time(12, 30, 0)},
      {"13:00 pm", false, 0},
      {"0:10 am", false, 0},
      {"24:00", false, 0},
      {"06:61", false, 0},
      {"06:05:", false, 0},
      {"06.05", false, 0},
      {"", false, 0},
  };
  for (const auto& c : cases) {
    TDateTime out = -1;
    EXPECT_EQ(parse_time_fs(c.text, fs, out), c.ok) << c.text;
    // A refused time leaves out unchecked here, unlike in the date test. The tolerance of 1e-10
    // days is about 9 microseconds, far finer than the milliseconds in the cases.
    if (c.ok) {
      EXPECT_NEAR(out, c.want, 1e-10) << c.text;
    }
  }
}

TEST(ParseDateTime, DateThenTimeOrTimeAlone) {
  FormatSettings fs;
  TDateTime out = 0;
  // ASSERT ends the test on a failed parse, so the comparison after it does not look at a value
  // left in out by an earlier call.
  ASSERT_TRUE(parse_datetime_fs("2026-12-16 06:05:07", fs, out));
  EXPECT_NEAR(out, at(2026, 12, 16, 6, 5, 7), 1e-9);
  ASSERT_TRUE(parse_datetime_fs("2026-12-16", fs, out));
  EXPECT_EQ(out, encode_date(2026, 12, 16));
  ASSERT_TRUE(parse_datetime_fs("06:05:07", fs, out));
  EXPECT_NEAR(out, encode_time(6, 5, 7), 1e-10);
  EXPECT_FALSE(parse_datetime_fs("2026-12-16 junk", fs, out));
  EXPECT_FALSE(parse_datetime_fs("2026-12-16 06:05:07 x", fs, out));
  // What the stamp writes reads back.
  const TDateTime t = at(2025, 7, 1, 23, 59, 58);
  // The stamp is written in whole seconds, so t has no milliseconds that the round trip would
  // lose.
  ASSERT_TRUE(parse_datetime_fs(format_stamp(t, fs), fs, out));
  EXPECT_NEAR(out, t, 1e-9);
}

TEST(ProcessFormatSettings, DefaultsSetAndStableReferences) {
  // These defaults hold only while nothing earlier in the process has replaced the settings. The
  // reference is kept so that it can be read again after several replacements.
  const FormatSettings& first = format_settings();
  EXPECT_EQ(first.short_date_format, "yyyy-mm-dd");
  EXPECT_EQ(first.long_time_format, "hh:nn:ss");
  EXPECT_EQ(first.date_separator, '-');
  EXPECT_EQ(first.time_separator, ':');

  FormatSettings other;
  other.short_date_format = "dd.mm.yyyy";
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; ++k) {
    // k is captured by value because the loop goes on changing it while the thread runs. The rest
    // is captured by reference, which works because other outlives the joins below.
    threads.emplace_back([&, k] {
      for (int i = 0; i < 200; ++i) {
        // Thread 0 alone writes: i of 0 and 100 sets the defaults, 50 and 150 sets other. The
        // three remaining threads only read, and may meet either setting but no mixture.
        if (k == 0 && i % 50 == 0) set_format_settings(i % 100 ? other : FormatSettings{});
        const std::string f = format_settings().short_date_format;
        EXPECT_TRUE(f == "yyyy-mm-dd" || f == "dd.mm.yyyy");
      }
    });
  }
  for (auto& t : threads) t.join();
  set_format_settings(other);
  EXPECT_EQ(format_settings().short_date_format, "dd.mm.yyyy");
  EXPECT_EQ(first.short_date_format, "yyyy-mm-dd");  // an older reference stays valid
  // The settings belong to the whole process, so tests that run afterwards would otherwise see the
  // dotted date format.
  set_format_settings(FormatSettings{});
}
