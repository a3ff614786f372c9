// Tests of the readers of TSM numbers and sizes: which separators group thousands, what
// is a fraction, and the error-log lines of unreadable texts.
#include "core/text/tsm_numbers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>

#include "core/text/text_test_fixture.h"

namespace qorv::core {
namespace {

// Checks the readers of TSM numbers by the values they return and the log lines they leave. The
// integer, float and megabyte readers share one rule for separators, while mystrtointsep drops
// them all. Good input must log nothing; unreadable input gives 0 and an error line with the
// reason. The short path for plain decimals is held to exact equality with literals and strtod.
class TsmNumbersTest : public TextTest {};

// In "1,234,5" the first comma groups because three digits follow it, and the second, with one
// digit after it, is the decimal point, so the result is 1234. A leading zero ("0.125") or four
// leading digits ("1234.567") rule out grouping.
TEST_F(TsmNumbersTest, MystrtointReadsSeparatorsByTheirDigitGroups) {
  struct Case {
    const char* text;
    int64_t want;
  } cases[] = {
      {"1.234.567", 1234567}, {"1,234,567", 1234567}, {"12,5", 12},         {"", 0},
      {"1,234.56", 1234},     {"1.234,56", 1234},     {"12.345", 12345},    {"1234", 1234},
      {"-1,234", -1234},      {" 42 ", 42},           {"1234.567", 1234},   {"0.125", 0},
      {"1,234,5", 1234},      {"9223372036854775807", INT64_MAX},           {"5.", 5},
      {".5", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(mystrtoint(c.text), c.want) << "text=" << c.text;
  EXPECT_TRUE(error_lines().empty());
}

// Each text fails for its own reason: "1.2.3" has two decimal separators, 9223372036854775808 is
// one above INT64_MAX, and the integer reader takes no exponent. A single blank is logged, whereas
// "" returns 0 before any parsing.
TEST_F(TsmNumbersTest, MystrtointLogsWhatItCannotRead) {
  for (const char* text : {"abc", "12 %", "1.2.3", "9223372036854775808", " ", "-", "1e3"}) {
    EXPECT_EQ(mystrtoint(text), 0) << text;
  }
  const auto lines = error_lines();
  ASSERT_EQ(lines.size(), 7u);
  EXPECT_EQ(lines[0], "mystrtoint : 'abc' is not a valid integer value");
}

TEST_F(TsmNumbersTest, MystrtofloatTakesThousandsAndDecimalsApart) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"2,5", 2.5},         {"1,234.5", 1234.5},      {"1.234,5", 1234.5}, {"1,234,567", 1234567},
      {"12.3", 12.3},       {"-0,75", -0.75},         {"1.5E3", 1500},     {"100", 100},
      // A TDateTime written as a decimal, with a whole part longer than a thousands group.
      {"46372.125", 46372.125}, {"46372.0833333333", 46372.0833333333},
  };
  for (const Case& c : cases) EXPECT_DOUBLE_EQ(mystrtofloat(c.text), c.want) << "text=" << c.text;
  EXPECT_TRUE(error_lines().empty());

  EXPECT_EQ(mystrtofloat("n/a"), 0);
  // Unlike mystrtoint, the float reader has no exception for empty text, so this call logs too and
  // makes the second line.
  EXPECT_EQ(mystrtofloat(""), 0);
  const auto lines = error_lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Exception in mystrtofloat (n/a) : 'n/a' is not a valid floating point value");
}

// The plain forms (digits, at most one "." that groups no thousands) are read without the
// scanner: their values must be the scanner's to the last bit.
TEST_F(TsmNumbersTest, ReadTsmFloatPlainFormsExactly) {
  struct Case {
    const char* text;
    double want;
  } cases[] = {
      {"2048.0", 2048},       {"2048.00", 2048},        {"0.1", 0.1},
      {"1234.56", 1234.56},   {" 42.50 ", 42.5},        {"+7.5", 7.5},
      {"-12.25", -12.25},     {"0.123", 0.123},         {"1.234", 1234},   // a thousands group
      {"12.345", 12345},      {"1234.567", 1234.567},   {"0.000000000000001", 1e-15},
      {"999999999999999", 999999999999999.0},         {"99999999999999.9", 99999999999999.9},
      {"9999999999999999", 9999999999999999.0},       {"123456789012345.67", 123456789012345.67},
      {"18446744073709551616", 18446744073709551616.0},  // beyond 64 bits: from_chars
  };
  for (const Case& c : cases) {
    const auto v = read_tsm_float(c.text);
    ASSERT_TRUE(v) << c.text;
    // Exact equality, not EXPECT_DOUBLE_EQ, which would let a difference of a few last bits
    // through.
    EXPECT_EQ(*v, c.want) << c.text;
  }
  const auto zero = read_tsm_float("-0");
  ASSERT_TRUE(zero);
  // -0.0 compares equal to 0.0, so only the sign bit shows that the minus was kept.
  EXPECT_TRUE(std::signbit(*zero));
  for (const char* bad : {".5x", "1e", "--1", "1.2.3"}) EXPECT_FALSE(read_tsm_float(bad)) << bad;
  EXPECT_EQ(read_tsm_float("12."), 12.0);  // not plain: the scanner's

  // Random plain decimals of up to 17 digits against strtod, which rounds correctly.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    // Lengths of 1 to 17 cross the limit of 15 digits, so both the division by a power of ten and
    // the from_chars branch are exercised.
    const int digits = 1 + static_cast<int>(rng() % 17);
    std::string t;
    for (int d = 0; d < digits; ++d) t += static_cast<char>('0' + rng() % 10);
    // A point at 0 or at the end is not inserted, which leaves a whole number and keeps the text
    // plain.
    const int point = static_cast<int>(rng() % static_cast<uint64_t>(digits + 1));
    if (point > 0 && point < digits) t.insert(static_cast<size_t>(point), 1, '.');
    const auto v = read_tsm_float(t);
    ASSERT_TRUE(v) << t;
    const size_t dot = t.find('.');
    // Repeats the grouping rule, since strtod knows none: "12.345" has two leading digits and
    // three after the point, so it must read as 12345 and loses its point before the comparison.
    const bool grouped = dot != std::string::npos && dot <= 3 && t[0] != '0' && t.size() - dot - 1 == 3;
    std::string canon = t;
    if (grouped) canon.erase(dot, 1);
    EXPECT_EQ(*v, std::strtod(canon.c_str(), nullptr)) << t;
  }
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(TsmNumbersTest, MystrtointsepRemovesEverySeparator) {
  EXPECT_EQ(mystrtointsep("1'234'567"), 1234567);
  // Removal ignores what a separator means, so the decimals join the whole part; mystrtoint gives
  // 1234 for the same text.
  EXPECT_EQ(mystrtointsep("1.234,56"), 123456);
  EXPECT_EQ(mystrtointsep("x1"), 0);
  const auto traces = trace_lines();  // the error line is traced too, after the text
  ASSERT_GE(traces.size(), 2u);
  EXPECT_EQ(traces[traces.size() - 2], "mystrtoint : x1");
  ASSERT_EQ(error_lines().size(), 1u);
  EXPECT_EQ(error_lines()[0], "mystrtoint : 'x1' is not a valid integer value");
}

// Only the first letter of the unit counts, so "1,234" with "GB" is 1234 * 1024 = 1263616. The
// fraction is cut after scaling: "2,5" G gives 2560 and keeps its half, while 512 K is 0.5 MB and
// gives 0.
TEST_F(TsmNumbersTest, StrtoMBScalesByTheUnitLetter) {
  struct Case {
    const char* text;
    const char* unit;
    int64_t want;
  } cases[] = {
      {"2,5", "G", 2560},  {"512", "K", 0},   {"1048576", "", 1},  {"1048576", "B", 1},
      {"3", "T", 3145728}, {"1", "P", 1073741824}, {"1,234.5", "M", 1234}, {"1,234", "GB", 1263616},
      {"7.9", "MB", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(strtoMB(c.text, c.unit), c.want) << c.text << " " << c.unit;
  EXPECT_TRUE(error_lines().empty());

  EXPECT_EQ(strtoMB("lots", "G"), 0);
  const auto traces = trace_lines();
  ASSERT_GE(traces.size(), 2u);
  EXPECT_EQ(traces[traces.size() - 2], "strtoMB : lots");
  ASSERT_EQ(error_lines().size(), 1u);
  EXPECT_EQ(error_lines()[0], "strtoMB : 'lots' is not a valid floating point value");
}

}  // namespace
}  // namespace qorv::core
