// The canvas's rounding of coordinates against the library's lround.
#include "platform/canvas/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace qorv::platform {
namespace {

TEST(Canvas, RoundPxIsLround) {
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<double> values = {0.0, -0.0, 0.5, -0.5, 1.5, -1.5, 2.5, -2.5, 0.49999999999999994, -0.49999999999999994,
                                0.5000000000000001, 4503599627370495.5, 4503599627370496.0, 9007199254740993.0,
                                -4503599627370495.5, 1e17 + 0.5, 9.9e17, -9.9e17, 1e18, -1e18, 1e19, -1e19, inf, -inf};
  for (int i = -3000; i <= 3000; ++i) values.push_back(i / 8.0 + (i % 3) * 1e-12);
  values.push_back(std::nan(""));
  for (double v : values) {
    volatile double at_run_time = v;  // not folded by the compiler, which rounds NaN its own way
    EXPECT_EQ(round_px(at_run_time), std::lround(at_run_time)) << v;
  }
}

}  // namespace
}  // namespace qorv::platform
