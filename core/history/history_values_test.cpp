// The unit rules: truncation of GB, MB and decimal results, minutes with hours, the low 32 bits
// a day slot keeps, and the level the steps ask servers outside the known range.
#include "core/history/history_values.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "core/text/tsm_numbers.h"

namespace qorv::core::history {
namespace {

TEST(HistoryValues, Units) {
  EXPECT_EQ(gb_of_mb("2047.99"), 1);
  EXPECT_EQ(gb_of_mb("1023"), 0);
  EXPECT_EQ(gb_of_mb(""), 0);
  EXPECT_EQ(mb_of_bytes("707245637632"), 674482);
  EXPECT_EQ(mb_of_bytes("1048575"), 0);
  EXPECT_EQ(minutes_of("70", "3"), 250);
  EXPECT_EQ(int_of("12345678901234"), 12345678901234);
  EXPECT_DOUBLE_EQ(float_of("45,3"), 45.3);
}

// The cells read without the shared reader read as it reads them, and the others are its own.
TEST(HistoryValues, NumberCellsReadAsTheSharedReaderReadsThem) {
  std::vector<std::string> cells = {
      "0", "7", "-0", "-7", "007", "150792.61", "1.000", "-1.000", "123.456", "1234.567", "0.500", "12.3456",
      "999.999", "1000.000", "12.", ".5", "-.5", "-", "+5", " 12", "12 ", "1,234", "1.234.567", "1e5", "abc",
      "123456789012345678", "1234567890123456789", "99999999999999999999", "12.34.56", "0.000", "045.123",
  };
  std::mt19937 rnd(3);
  const char pieces[] = "0123456789.-";
  for (int i = 0; i < 3000; ++i) {
    std::string c;
    const size_t n = 1 + rnd() % 12;
    for (size_t k = 0; k < n; ++k) c += pieces[rnd() % (k == 0 ? 12 : 11)];
    cells.push_back(c);
  }
  for (const std::string& c : cells) {
    SCOPED_TRACE(c);
    EXPECT_EQ(int_of(c), mystrtoint(c));
    const double f = float_of(c), want = mystrtofloat(c);
    EXPECT_TRUE(f == want || (std::isnan(f) && std::isnan(want))) << f << " " << want;
  }
}

TEST(HistoryValues, TruncationAndLow32) {
  EXPECT_EQ(trunc_of(6901.99), 6901);
  EXPECT_EQ(trunc_of(-2.5), -2);
  EXPECT_EQ(trunc_of(std::nan("")), 0);
  EXPECT_EQ(trunc_of(1e300), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(trunc_of(-1e300), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(low32(655363), 655363);
  EXPECT_EQ(low32(0x100000005LL), 5);
  EXPECT_EQ(low32(0xFFFFFFFFLL), -1);
  EXPECT_EQ(low32(-7), -7);
}

TEST(HistoryValues, AskedLevel) {
  EXPECT_EQ(asked_level(0), 300);
  EXPECT_EQ(asked_level(299), 300);
  EXPECT_EQ(asked_level(605), 605);
  EXPECT_EQ(asked_level(999), 999);
  EXPECT_EQ(asked_level(1000), 990);
  EXPECT_EQ(asked_level(1234), 990);
}

}  // namespace
}  // namespace qorv::core::history
