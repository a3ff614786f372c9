/*
 * Exercises the parser of chart looks and the drawing of the line and bar charts without a screen.
 * Most cases draw into a recording canvas and then walk the recorded operations, telling markers,
 * segments, bars and labels apart by kind, size, pen width or text shape, so a change in how a
 * chart draws those parts can upset the counts. The kept-labels case compares two finished SVG
 * pictures instead, and the axis case rebuilds the expected numbers from nice_step.
 */
#include "reporting/pages/chart_kit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>

#include "platform/canvas/recording_canvas.h"
#include "platform/canvas/svg_image.h"

namespace qorv::reporting {
namespace {

using platform::DrawOp;
using platform::PxRect;

// Shared edges count as inside, so a line drawn exactly on the chart's border passes.
bool inside(const PxRect& outer, const PxRect& r) {
  return r.left >= outer.left && r.right <= outer.right && r.top >= outer.top && r.bottom <= outer.bottom;
}

TEST(ChartLooks, ChartKeysWithDefaultsForWhatIsNoNumber) {
  ChartLooks d = parse_chart_looks("");
  EXPECT_EQ(d.backcol, 0xFFFFFFu);
  EXPECT_EQ(d.gradend, 4210752u);
  EXPECT_EQ(d.linecol, 0xFF0000u);
  EXPECT_EQ(d.linewidth, 2);
  // Blanks around an item are tolerated (BACKCOL), while "x" and "$zz" are no numbers and must
  // leave GRADEND and LINECOL at the defaults checked above.
  ChartLooks l = parse_chart_looks("3D=1,GRADIENT=1, BACKCOL=$00FFFF ,GRADSTART=255,GRADEND=x,LINECOL=$zz,LINEWIDTH=4");
  EXPECT_TRUE(l.view3d);
  EXPECT_TRUE(l.gradient);
  EXPECT_EQ(l.backcol, 0x00FFFFu);
  EXPECT_EQ(l.gradstart, 255u);
  EXPECT_EQ(l.gradend, 0x404040u);
  EXPECT_EQ(l.linecol, 0xFF0000u);
  EXPECT_EQ(l.linewidth, 4);
  EXPECT_FALSE(parse_chart_looks("3D=0,GRADIENT=yes").gradient);
}

TEST(ChartKit, LineChartPointsKeepTheirColoursAndStayInTheRectangle) {
  platform::RecordingCanvas c;
  XYLineChart ch;
  ch.title = "Occupancy";
  ch.ymin = 0;
  ch.ymax = 110;
  // Values rise from 0 to 90 under a maximum of 110; points 0 to 6 have one colour and 7 to 9
  // another, which the counts below rely on.
  for (int i = 0; i < 10; ++i)
    ch.points.push_back({46000.0 + i, 10.0 * i, "    " + std::to_string(i + 1) + " Dec",
                         i < 7 ? platform::WinColor(0x0000FF) : platform::WinColor(0x008000)});
  PxRect r{100, 200, 400, 420};
  ch.draw(c, r);
  int markers = 0, red_segments = 0, green_segments = 0, labels = 0;
  int first_marker_y = -1, last_marker_y = -1;
  for (const DrawOp& op : c.ops()) {
    if (op.kind == DrawOp::line || op.kind == DrawOp::rectangle || op.kind == DrawOp::turned_text) {
      // A line may run in either direction, so its corners are put in order before the comparison.
      EXPECT_TRUE(inside(r, {std::min(op.rect.left, op.rect.right), std::min(op.rect.top, op.rect.bottom),
                             std::max(op.rect.left, op.rect.right), std::max(op.rect.top, op.rect.bottom)}))
          << op.kind << " " << op.text;
    }
    // Markers are recognised as squares under 10 pixels; a larger marker size would make them go
    // uncounted here.
    if (op.kind == DrawOp::rectangle && op.rect.width() == op.rect.height() && op.rect.width() < 10) {
      ++markers;
      if (first_marker_y < 0) first_marker_y = op.rect.top;
      last_marker_y = op.rect.top;
      EXPECT_EQ(op.brush.color, markers <= 7 ? 0x0000FFu : 0x008000u);
    }
    // Width 2 is the default linewidth and sets the series apart from other lines. A segment takes
    // the colour of the point it ends at: of the 9 segments, those ending at points 1 to 6 give 6
    // of the first colour, those ending at 7 to 9 give 3 of the second.
    if (op.kind == DrawOp::line && op.pen.width == 2) (op.pen.color == 0x0000FF ? red_segments : green_segments)++;
    if (op.kind == DrawOp::turned_text) ++labels;
  }
  EXPECT_EQ(markers, 10);
  EXPECT_EQ(red_segments, 6);
  EXPECT_EQ(green_segments, 3);
  EXPECT_GT(labels, 3);
  EXPECT_GT(first_marker_y, last_marker_y);  // higher values higher up
  EXPECT_EQ(c.texts().front(), "Occupancy");
}

// Labels kept by the caller, with their widest width, draw the picture of the points' own.
TEST(ChartKit, KeptLabelsDrawAsThePointsOwn) {
  const std::string texts[] = {"   1 Jan", "   28 May", "", "   a wider label", "   7 Jul"};
  XYLineChart own;
  own.title = "Occupancy";
  own.ymax = 110;
  own.fontsize = 7;
  // Stepping by 3 modulo 5 visits all five texts, the empty one included, and the first three of
  // each seven points have no colour of their own, so the series colour is compared too.
  for (int i = 0; i < 40; ++i)
    own.points.push_back({46000.0 + i, 2.5 * i, texts[(i * 3) % 5],
                          i % 7 < 3 ? std::optional<platform::WinColor>() : platform::WinColor(0x008000)});
  auto picture = [](const XYLineChart& ch, bool measure) {
    platform::SvgImage img(300, 200);
    XYLineChart kept = ch;
    if (measure) {
      kept.kept_labels = XYLineChart::KeptLabels{};
      // The font must be set before measuring, or the widths would not be those of the labels as
      // drawn.
      img.canvas().set_font(ch.label_font());
      for (size_t i = 0; i < ch.points.size(); ++i) {
        // The views refer to the strings in ch, which outlive the drawing; those in kept are
        // overwritten two lines below.
        kept.kept_labels->texts.push_back(ch.points[i].label);
        kept.kept_labels->width = std::max(kept.kept_labels->width, img.canvas().text_width(ch.points[i].label));
        kept.points[i].label = "x";  // not drawn
      }
    }
    kept.draw(img.canvas(), {0, 0, 300, 200});
    return img.finish();
  };
  EXPECT_EQ(picture(own, true), picture(own, false));
}

// The left axis's numbers are printf's of its steps: whole ones as "%.0f" (a negative zero
// keeps its sign, and numbers past the quick way's reach too), fractions with their decimals.
TEST(ChartKit, AxisNumbersAsPrintfWritesThem) {
  const std::pair<double, double> ranges[] = {{0, 110}, {-0.5, 3}, {-2500, 2500}, {0, 9.9e14}, {0, 4e15}, {1e20, 3e20}, {0, 0.5}};
  for (const auto& [lo, hi] : ranges) {
    platform::RecordingCanvas c;
    // No title and no points, so the recorded texts are the axis numbers alone.
    XYLineChart ch;
    ch.ymin = lo;
    ch.ymax = hi;
    ch.draw(c, {0, 0, 400, 300});
    const double step = nice_step(hi - lo, 5);
    std::vector<std::string> want;
    // Starts at the first multiple of the step not below lo; the tiny slack keeps a last number
    // equal to hi when repeated adding has drifted slightly above it.
    for (double v = std::ceil(lo / step) * step; v <= hi + step * 1e-9; v += step) {
      char buf[64];
      // A fractional step sets the decimals: 0.05 gives -log10 of about 1.3, rounded up to 2.
      if (step >= 1) std::snprintf(buf, sizeof buf, "%.0f", v);
      else std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(std::ceil(-std::log10(step))), v);
      want.push_back(buf);
    }
    EXPECT_EQ(c.texts(), want) << lo << " " << hi;
  }
}

TEST(ChartKit, BarChartTimeAxisFixedScaleAndBarColours) {
  platform::RecordingCanvas c;
  BarChart ch;
  ch.title = "Percentage of drive capacity used per hour";
  ch.ymin = 0;
  ch.ymax = 100;
  ch.xmin = 46000.0;
  ch.xmax = 46000.5;
  // The offset is about half an hour, which centres each bar in its hour. Values run from 0 to
  // 110, so the last one exceeds the fixed maximum of 100.
  for (int i = 0; i < 12; ++i)
    ch.bars.push_back({46000.0 + i / 24.0 + 0.0208333335, i * 10.0, "", i % 2 ? platform::WinColor(0x80FF80) : platform::WinColor(0x8080FF)});
  PxRect r{0, 0, 700, 200};
  ch.draw(c, r);
  std::vector<const DrawOp*> bars;
  std::vector<std::string> times;
  for (const DrawOp& op : c.ops()) {
    if (op.kind == DrawOp::rectangle) bars.push_back(&op);
    if (op.kind == DrawOp::plain_text && op.text.size() == 5 && op.text[2] == ':') times.push_back(op.text);
  }
  // The bar of value 0 has no height; 100 (and more) reaches the top of the fixed axis.
  ASSERT_EQ(bars.size(), 11u);
  // The zero bar is missing, so the first recorded bar is i = 1, which has the odd colour.
  EXPECT_EQ(bars[0]->brush.color, 0x80FF80u);
  EXPECT_EQ(bars[1]->brush.color, 0x8080FFu);
  // Neighbouring left edges are one slot apart; 0.9 is the default bar_width_percent, with 2
  // pixels allowed for rounding.
  int slot = bars[1]->rect.left - bars[0]->rect.left;
  EXPECT_NEAR(bars[0]->rect.width(), slot * 0.9, 2);
  ASSERT_GE(times.size(), 3u);
  EXPECT_EQ(times[0], "00:00");
  EXPECT_EQ(times[1].substr(3), "00");
  auto texts = c.texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), "100"), texts.end());
  // The bar of 110 must not stretch the fixed axis.
  EXPECT_EQ(std::find(texts.begin(), texts.end(), "120"), texts.end());
}

}  // namespace
}  // namespace qorv::reporting
