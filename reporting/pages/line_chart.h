// `Tmylinep`: the line chart of the storage pool usage page: named value lines over time with
// a legend, a day scale and a value scale from a table of steps, printed from the page model's
// current line over half a page and leaving the line below it.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas/canvas.h"
#include "platform/tdatetime.h"

namespace qorv::reporting {

class PageModel;

struct LinePoint {
  platform::TDateTime time = 0;
  int value = 0;
};

// The colours lines are dealt, in order, again from the first after the ninth.
inline constexpr std::array<platform::WinColor, 9> kLineColours = {0x0000FF, 0xFF0000, 0x008000, 0xFF00FF, 0x808000,
                                                                   0x000000, 0x00FF00, 0x800000, 0x808080};
// The values one y step may take.
inline constexpr std::array<int, 24> kYSteps = {1,       5,       10,       20,       50,       100,
                                                200,     500,     1000,     2000,     5000,     10000,
                                                20000,   50000,   100000,   200000,   500000,   1000000,
                                                2000000, 5000000, 10000000, 20000000, 50000000, 100000000};

class LineChart {
 public:
  LineChart();  // period: from two days and an hour ago to two days ago

  void init();
  void clear();
  // Fixes the top of the y scale.
  void setyscale(int yy);
  void add(std::string_view key, platform::TDateTime ptime, int data);
  void print();

  struct Line {
    std::string name;
    std::vector<LinePoint> list;
    platform::WinColor lcolor = 0;
  };
  const std::vector<Line>& lines() const { return lines_; }

  platform::TDateTime start = 0, stop = 0;
  std::string ylabel;
  std::string title;
  PageModel* myprintutil = nullptr;
  // Layout of the last print.
  int plinestart = 0, plinelength = 0, plineheight = 0, pchartbot = 0, pscalestart = 0, phalfhei = 0;
  int maxy = 0, step = 0, numsteps = 0;
  double pfakt = 0;
  bool yscalefixed = false;

 private:
  int x_of(platform::TDateTime t) const;
  int y_of(double v) const;
  std::vector<Line> lines_;
  size_t next_colour_ = 0;  // the chart's own place in the colour cycle
};

}  // namespace qorv::reporting
