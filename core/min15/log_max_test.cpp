// The daily largest log use: the 00:00 run closes the day, a missed 00:00 run does not merge
// two days, and a day without samples leaves the previous day at zero.
#include "core/min15/log_max.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

constexpr double kDay1 = 46372;  // 2026-12-16

struct Sample {
  double day;  // days after kDay1
  int hour, minute;
  std::optional<std::pair<int64_t, int64_t>> used;
};

struct Case {
  const char* what;
  std::vector<Sample> samples;
  tlogmax want;
};

TEST(LogMax, DayRollOver) {
  using P = std::pair<int64_t, int64_t>;
  const std::vector<Case> cases = {
      {"one day keeps its largest", {{0, 6, 0, P{4096, 100}}, {0, 12, 0, P{5000, 50}}, {0, 18, 0, P{10, 10}}},
       {0, 0, 5000, 100}},
      {"the 00:00 run counts for the day that ended, then the day starts at 0",
       {{0, 6, 0, P{4000, 10}}, {1, 0, 0, P{4500, 20}}}, {4500, 20, 0, 0}},
      {"after the 00:00 run the new day collects",
       {{0, 6, 0, P{4000, 10}}, {1, 0, 0, P{4500, 20}}, {1, 0, 15, P{100, 1}}},
       {4500, 20, 100, 1}},
      {"a missed 00:00 run: the first sample of the new day rolls over first",
       {{0, 6, 0, P{4000, 10}}, {1, 0, 15, P{100, 1}}}, {4000, 10, 100, 1}},
      {"a day without samples leaves the previous day at 0", {{0, 6, 0, P{4000, 10}}, {2, 6, 0, P{100, 1}}},
       {0, 0, 100, 1}},
      {"a 00:00 run without an answer still closes the day", {{0, 6, 0, P{4000, 10}}, {1, 0, 0, std::nullopt}},
       {4000, 10, 0, 0}},
  };
  for (const Case& c : cases) {
    clear_logmax();
    for (const Sample& s : c.samples) {
      const double now = kDay1 + s.day + (s.hour * 60 + s.minute) / 1440.0 + 1.0 / 86400;
      logmax_sample(3, s.hour, s.minute, now, s.used);
    }
    EXPECT_EQ(logmax(3), c.want) << c.what;
    EXPECT_EQ(logmax(4), tlogmax{}) << c.what;
  }
  clear_logmax();
}

}  // namespace
}  // namespace qorv::core
