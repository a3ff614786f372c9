// `Tmygant_f`: the Gantt chart of the analysis pages: named lines of coloured bars over a
// period, printed on the page model's canvas with day bands and hour labels, paged as needed.
// Bars of one key that overlap go to extra lines "<key>¤¤¤<n>", printed under the key's name.
// (The frame's screen layout is not needed here: the collector only prints it.)
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas/canvas.h"
#include "platform/tdatetime.h"

namespace qorv::reporting {

class PageModel;

struct GanttBar {
  platform::TDateTime start = 0, stop = 0;
  platform::WinColor color = 0;
  int itemdata = 0;
};

// `tlineobject`: the bars of one chart line.
class GanttLine {
 public:
  int add(platform::TDateTime start, platform::TDateTime stop, platform::WinColor color, int itemdata);
  // True when a bar overlaps [start, stop) (touching ends do not).
  bool conflict(platform::TDateTime start, platform::TDateTime stop) const;
  std::vector<GanttBar> list;

 private:
  // The latest stop of the bars added, while they are all of list: a line's bars mostly come in
  // time order, and a bar from it on meets none of them.
  platform::TDateTime latest_stop_ = 0;
  size_t counted_ = 0;
};

// The sub-line marker, "¤¤¤" in Windows-1252.
inline constexpr std::string_view kSubLineMark = "\xA4\xA4\xA4";

class GanttChart {
 public:
  GanttChart();  // period: a day up to now

  // Frees all lines and sets the period.
  void init(platform::TDateTime pstart, platform::TDateTime pstop);
  void clear();
  // Adds a bar clipped to the period; its id "<line key>???<bar index>", or empty when nothing
  // of it lies in the period.
  std::string add(std::string_view key, platform::TDateTime pstart, platform::TDateTime pstop,
                  platform::WinColor color, int itemdata);
  // Prints every line on myprintutil from its current line, leaving the line below the chart.
  void print();

  struct Line {
    std::string key;
    GanttLine bars;
    std::string low;  // the key lower-cased, the order's text
  };
  // Sorted by key without regard to case; printing follows this order.
  const std::vector<Line>& lines() const { return lines_; }
  // The x of a time on the page being printed.
  int x_of(platform::TDateTime t) const;

  platform::TDateTime start = 0, stop = 0;
  bool usedaytext = true;
  PageModel* myprintutil = nullptr;
  int pbarstart = 0, pbarlength = 0;
  std::array<int, 351> pmarks{};

 private:
  Line* find(std::string_view key);
  Line& insert(std::string_view key);
  void print_part(size_t first, size_t last);
  void day_bands(int y, int q);
  void hour_labels(int y);

  std::vector<Line> lines_;
  // The line the last key found (rows of one key come together); forgotten when lines move.
  std::string last_key_;
  size_t last_line_ = 0;
  bool have_last_ = false;
};

// The line name shown for a key: the text before "¤¤¤".
std::string_view gantt_name(std::string_view key);

}  // namespace qorv::reporting
