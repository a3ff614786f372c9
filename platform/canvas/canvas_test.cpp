// The canvas's rounding of coordinates against the library's lround, and a band of spans on
// a canvas that fills one rectangle at a time.
#include "platform/canvas/canvas.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "platform/canvas/recording_canvas.h"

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

// A canvas without a way of its own fills each span with a brush of its colour in turn.
TEST(Canvas, SpansAreFilledOneByOneWithTheirColours) {
  RecordingCanvas c;
  c.fill_spans(4, 9, std::vector<FillSpan>{{1, 3, 0x00FF00}, {3, 3, 0x00FFFF}, {3, 8, 0x0000FF}});
  c.fill_spans(1, 2, {});
  ASSERT_EQ(c.ops().size(), 3u);
  const PxRect rects[] = {{1, 4, 3, 9}, {3, 4, 3, 9}, {3, 4, 8, 9}};
  const WinColor colours[] = {0x00FF00, 0x00FFFF, 0x0000FF};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(c.ops()[i].kind, DrawOp::fill_rect);
    EXPECT_EQ(c.ops()[i].rect, rects[i]);
    EXPECT_EQ(c.ops()[i].brush, (Brush{colours[i], false}));
  }
  EXPECT_EQ(c.brush(), (Brush{0x0000FF, false}));
}

}  // namespace
}  // namespace qorv::platform
