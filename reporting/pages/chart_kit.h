// The charts the trend and analysis pages draw into a rectangle of a canvas: an XY line chart
// over dates (trend reports) and a bar chart over a time axis (activity analyses). Both draw
// flat: a 3-D look is accepted and drawn as 2-D.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas/canvas.h"
#include "platform/tdatetime.h"

namespace qorv::reporting {

// The looks of the trend charts, from a job's CHART text.
struct ChartLooks {
  bool view3d = false;
  bool gradient = false;
  platform::WinColor backcol = 0xFFFFFF;
  platform::WinColor gradstart = 0xFFFFFF;
  platform::WinColor gradend = 0x404040;
  platform::WinColor linecol = 0xFF0000;
  int linewidth = 2;
};

// A comma list of NAME=VALUE (3D, GRADIENT, BACKCOL, GRADSTART, GRADEND, LINECOL, LINEWIDTH);
// colours in decimal or hexadecimal after "$"; a value that is no number keeps the default.
ChartLooks parse_chart_looks(std::string_view chart);

// A value with its own colour; no colour: the series colour.
struct ChartPoint {
  platform::TDateTime x = 0;
  double y = 0;
  std::string label;  // the bottom axis text at this point (line chart)
  std::optional<platform::WinColor> color;
};

// Line series with square markers; labels turned by 270 degrees; a fixed left axis.
struct XYLineChart {
  std::string title;
  ChartLooks looks;
  std::vector<ChartPoint> points;
  double ymin = 0, ymax = 1;
  int fontsize = 8;
  // For a chart of many days with few texts: the points' labels kept by the caller, a view per
  // point in place of the point's own label, and the widest one's width in label_font() (the
  // caller measures each text once). Unset: the points' own labels, each measured.
  struct KeptLabels {
    std::vector<std::string_view> texts;
    int width = 0;
  };
  std::optional<KeptLabels> kept_labels;
  platform::Font label_font() const { return platform::make_font(fontsize, false); }
  void draw(platform::Canvas& c, const platform::PxRect& r) const;
};

// Bars at times over a fixed time axis labelled "hh:nn"; the left axis fixed when ymax > ymin,
// else from 0 to above the highest bar.
struct BarChart {
  std::string title;
  std::string left_title;
  platform::WinColor series_color = 0x0000FF;
  int bar_width_percent = 90;  // of the distance between neighbouring bars
  platform::TDateTime xmin = 0, xmax = 0;
  double ymin = 0, ymax = 0;
  int fontsize = 8;
  std::vector<ChartPoint> bars;
  void draw(platform::Canvas& c, const platform::PxRect& r) const;
};

// Axis steps of 1, 2 or 5 times a power of ten giving about `ticks` divisions of the range.
double nice_step(double range, int ticks);

}  // namespace qorv::reporting
