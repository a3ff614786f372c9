// Tests of the cell display formats (separators, sizes, seconds, elapsed times) and of
// formatcell over every display code.
#include "core/text/formatting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "core/text/text_test_fixture.h"
#include "core/text/tsm_numbers.h"
#include "platform/text/format_settings.h"

namespace qorv::core {
namespace {

class FormattingTest : public TextTest {};

TEST_F(FormattingTest, InsertsepGroupsByThree) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"0001234567", "1.234.567"}, {"123", "123"},     {"1234", "1.234"},     {"000", "0"},
      {"", ""},                    {"-1234", "-1.234"}, {"-123", "-123"},      {"12345678901", "12.345.678.901"},
      // At most four separators.
      {"1234567890123456", "1234.567.890.123.456"},
  };
  for (const Case& c : cases) EXPECT_EQ(insertsep(c.text), c.want) << c.text;
}

TEST_F(FormattingTest, SizesWalkTheUnitsAbove1024) {
  struct Case {
    const char* text;
    bool onedecimal;
    const char* want;
  } bytes[] = {
      {"1024", true, "1024.0 B"},
      {"1536", true, " 1.5 KB"},
      {"1025", false, "   1 KB"},
      {"1,234,567", true, " 1.2 MB"},  // thousands separators do not cut the count
      {"1073741824", true, "1024.0 MB"},
      {"1536.9", true, " 1.5 KB"},
      {"", true, "0"},
      {"none", true, "0"},
      {"2305843009213693952", true, "2048.0 PB"},  // beyond PB the count stays in PB
  };
  for (const Case& c : bytes) EXPECT_EQ(encodebytesstr(c.text, c.onedecimal), c.want) << c.text;

  EXPECT_EQ(encodeMBbytesstr("2048", true), " 2.0 GB");
  EXPECT_EQ(encodeMBbytesstr("512", false), " 512 MB");
  EXPECT_EQ(encodeGBbytesstr("-2048", true), "- 2.0 TB");
  EXPECT_EQ(encodeGBbytesstr("1,536", true), " 1.5 TB");
  EXPECT_EQ(mbfloattostr(1.5), " 1.5 MB");
  EXPECT_EQ(mbfloattostr(0), " 0.0 B");
  EXPECT_TRUE(error_lines().empty());
}

// The number of a size is written without fmt where it can be: rounded half to even on the
// exact value, padded to 4, as printf and fmt write "%4.1f" and "%4.0f".
TEST_F(FormattingTest, SizesRoundAsPrintfDoes) {
  struct Case {
    const char* text;
    bool onedecimal;
    const char* want;
  } ties[] = {
      {"1280", true, " 1.2 KB"},   // 1.25: the even digit
      {"1792", true, " 1.8 KB"},   // 1.75
      {"2560", false, "   2 KB"},  // 2.5
      {"3584", false, "   4 KB"},  // 3.5
      {"0", true, " 0.0 B"},
      {"-1", true, "-1.0 B"},
      {"-0.4", true, "-0.0 B"},    // truncated to -0, which keeps its sign
      {"-0.4", false, "  -0 B"},
  };
  for (const Case& c : ties) EXPECT_EQ(encodebytesstr(c.text, c.onedecimal), c.want) << c.text;
  EXPECT_EQ(encodeGBbytesstr("-0.4", true), "-0.0 GB");  // -0 is not below 0: no sign in front
  EXPECT_EQ(encodeGBbytesstr("-3", false), "-   3 GB");

  // Against snprintf over the units: small counts, powers of two and their neighbours, and
  // random 64-bit counts (those past 2^53 read as doubles, as the cells do).
  // From the unit `first` on; sign_in_front puts a negative count's sign before the width.
  auto printf_size = [](double v, bool onedecimal, int first = 0, bool sign_in_front = false) {
    const char* units[] = {"B", "KB", "MB", "GB", "TB", "PB"};
    const bool negative = sign_in_front && v < 0;
    if (negative) v = -v;
    int unit = first;
    while (v > 1024.0 && unit < 5) {
      v /= 1024.0;
      ++unit;
    }
    char buf[400];
    std::snprintf(buf, sizeof buf, onedecimal ? "%s%4.1f %s" : "%s%4.0f %s", negative ? "-" : "", v, units[unit]);
    return std::string(buf);
  };
  std::vector<double> counts;
  for (double n = 0; n < 300000; n += 7) counts.push_back(n);
  for (int e = 1; e < 64; ++e) {
    const double p = std::ldexp(1.0, e);
    counts.insert(counts.end(), {p - 1, p, p + 1, p * 1.25, p * 1.75});
  }
  std::mt19937_64 rng(11);
  for (int i = 0; i < 5000; ++i) counts.push_back(static_cast<double>(rng() >> (rng() % 64)));
  counts.push_back(1e300);  // beyond the integer path: fmt
  for (const double n : counts) {
    char text[400];
    std::snprintf(text, sizeof text, "%.0f", std::trunc(n));
    for (const bool one : {true, false})
      ASSERT_EQ(encodebytesstr(text, one), printf_size(std::strtod(text, nullptr), one)) << text << " " << one;
  }
  // Cells with fractions and signs, up to 15 digits and past them, in each size's first unit:
  // the whole part of the number read, as the collector reads it.
  for (int i = 0; i < 20000; ++i) {
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::string t;
    for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + rng() % 10);
    if (const int point = static_cast<int>(rng() % static_cast<uint64_t>(digits + 1)); point > 0 && point < digits)
      t.insert(static_cast<size_t>(point), 1, '.');
    if (rng() % 4 == 0) t.insert(0, 1, rng() % 2 ? '-' : '+');
    const auto v = read_tsm_float(t);
    ASSERT_TRUE(v) << t;
    const double whole = std::trunc(*v);
    for (const bool one : {true, false}) {
      ASSERT_EQ(encodebytesstr(t, one), printf_size(whole, one)) << t;
      ASSERT_EQ(encodeMBbytesstr(t, one), printf_size(whole, one, 2)) << t;
      ASSERT_EQ(encodeGBbytesstr(t, one), printf_size(whole, one, 3, true)) << t;
    }
  }
  for (const char* t : {"-0", "-0.4", "+0.9", " 1023.99 ", "1024", "1024.5", "1025", "-1025", "1048576.0", "0.0"})
    for (const bool one : {true, false}) {
      const double whole = std::trunc(*read_tsm_float(t));
      EXPECT_EQ(encodebytesstr(t, one), printf_size(whole, one)) << t;
      EXPECT_EQ(encodeGBbytesstr(t, one), printf_size(whole, one, 3, true)) << t;
    }
  EXPECT_TRUE(error_lines().empty());
}

// The in-place size text is the string form's for every text it takes, and leaves every other
// text (and every other code) to the string forms.
TEST_F(FormattingTest, SizeCellTextIsTheStringForm) {
  std::vector<std::string> texts = {
      "0", "1", "1023", "1024", "1025", "2048", "2048.0", "1536.5", "0.5", "0.500", "1.234", "1234.567", "12.5",
      "12.55", "00012", "999999999999999", "9999999999999999", "99999999999999.9", "1048576", "1099511627776",
      "1125899906842624", "-0", "-1", "-1025", "+5", " 42 ", "1,234", "1.234.567", "1e10", "5.", ".5", "1..2",
      "1.2.3", "abc", "", "12a", "nan", "1152921504606846976"};
  std::mt19937_64 rng(5);
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    const int n = 1 + static_cast<int>(rng() % 18);
    for (int d = 0; d < n; ++d) t += "0123456789012345678.-"[rng() % 21];
    texts.push_back(t);
  }
  const struct {
    int code;
    std::string (*form)(std::string_view, bool);
  } codes[] = {{kCellBytes, encodebytesstr}, {kCellMB, encodeMBbytesstr}, {kCellGB, encodeGBbytesstr}};
  for (const auto& t : texts) {
    for (const auto& c : codes) {
      char room[kSizeCellRoom];
      const std::string_view got = size_cell_text(room, c.code, t);
      if (got.empty()) continue;
      ASSERT_EQ(got, c.form(t, true)) << t << " code " << c.code;
      ASSERT_GE(got.data(), room);
      ASSERT_EQ(got.data() + got.size(), room + kSizeCellRoom);
    }
    char room[kSizeCellRoom];
    for (const int other : {int{kCellText}, int{kCellThousands}, int{kCellKBPerSec}, int{kCellSeconds}, 0})
      EXPECT_TRUE(size_cell_text(room, other, t).empty()) << t;
  }
  char room[kSizeCellRoom];
  for (const char* t : {"0", "2048", "1000.0", "0.500", " 42 ", "-1025", "+5", "999999999999999"})
    EXPECT_FALSE(size_cell_text(room, kCellMB, t).empty()) << t;
  for (const char* t : {"", "1,234", "1e3", "abc", "5.", "1.234", "9999999999999999"})
    EXPECT_TRUE(size_cell_text(room, kCellMB, t).empty()) << t;
}

TEST_F(FormattingTest, SizesUseTheCollectorsDecimalSeparator) {
  const platform::FormatSettings saved = platform::format_settings();
  platform::FormatSettings fs = saved;
  fs.decimal_separator = ',';
  platform::set_format_settings(fs);
  EXPECT_EQ(encodebytesstr("1536", true), " 1,5 KB");
  char room[kSizeCellRoom];
  EXPECT_EQ(size_cell_text(room, kCellBytes, "1536"), " 1,5 KB");
  platform::set_format_settings(saved);
}

TEST_F(FormattingTest, SecondsAndElapsedTimes) {
  EXPECT_EQ(formatsecs("3725"), "01:02:05");
  EXPECT_EQ(formatsecs("0"), "00:00:00");
  EXPECT_EQ(formatsecs("360000"), "100:00:00");
  EXPECT_THROW(formatsecs("12.5"), ConversionError);
  EXPECT_THROW(formatsecs(""), ConversionError);

  EXPECT_EQ(adjustelapsetime("75", "1"), "02:15");
  EXPECT_EQ(adjustelapsetime("60", "0"), "01:00");
  EXPECT_EQ(adjustelapsetime("125", "0"), "02:05");
  EXPECT_EQ(adjustelapsetime("5", ""), "00:05");
}

TEST_F(FormattingTest, FormatcellByCode) {
  const char* stamp = "2024-03-05 13:02:03.000000";
  struct Case {
    int code;
    const char* text;
    const char* want;
  } cases[] = {
      {kCellDayMonth, stamp, "5 Mar"},
      {kCellDayMonthTime, stamp, "5 Mar 13:02"},
      {kCellFullDateTime, stamp, "5 Mar 2024  13:02:03"},
      {kCellTime, stamp, "13:02"},
      {kCellTime, "06:30:00", "06:30"},
      {kCellDayMonthLongTime, stamp, "5 Mar   13:02:03"},
      {kCellGB, "1536", " 1.5 TB"},
      {kCellSeconds, "3725", "01:02:05"},
      {kCellTimestamp, stamp, "2024-03-05 13:02:03"},
      {kCellThousands, "0001234567", "1.234.567"},
      {kCellKBPerSec, "1234", "1.234 KB/sec"},
      {kCellMB, "1024", "1024.0 MB"},
      {kCellBytes, "1536", " 1.5 KB"},
      {kCellText, "as is", "as is"},
      {7, "as is", "as is"},
      {kCellDayMonth, "", ""},  // an empty date cell stays empty, without a log line
  };
  for (const Case& c : cases) EXPECT_EQ(formatcell(c.code, c.text), c.want) << c.code << " " << c.text;
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(FormattingTest, FormatcellFailuresGiveAnEmptyText) {
  EXPECT_EQ(formatcell(kCellSeconds, "abc"), "");
  EXPECT_EQ(formatcell(kCellDayMonth, "garbled"), "");
  const auto lines = error_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "formatcell exception : 'abc' is not a valid integer value data=abc typ=-10");
  EXPECT_EQ(lines[1], "decode1 exception processing : garbled no time of day");
}

}  // namespace
}  // namespace qorv::core
