/*
 * Collects coloured bars on named lines, clipped to a period, and prints them as a chart that may
 * span several pages. Adding clips a bar, looks up its line, and moves it to a numbered sub-line
 * when it would overlap. Printing needs myprintutil set; it first fixes pbarstart and pbarlength,
 * on which x_of depends, and then draws one part per page. Within a part the hour labels come
 * before the vertical marks, because writing them fills pmarks.
 */
#include "reporting/pages/gantt_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "platform/clock.h"
#include "platform/text/cp1252.h"
#include "reporting/pages/page_model.h"

namespace qorv::reporting {

using platform::Canvas;
using platform::Pen;
using platform::PenStyle;

namespace {
constexpr platform::WinColor kBandFirst = 0xD0D0D0;
constexpr platform::WinColor kBandSecond = 0xE0E0E0;
// Must not exceed the size of pmarks, as it is the bound that keeps hour_labels from writing past
// the array.
constexpr int kMaxMarks = 351;

}  // namespace

// The result is a view into key, so it is valid no longer than the key's text. A key without the
// marker comes back whole.
std::string_view gantt_name(std::string_view key) {
  size_t p = key.find(kSubLineMark);
  return p == std::string_view::npos ? key : key.substr(0, p);
}

// The latest stop is maintained while counted_ matches the list. After a bar is pushed straight
// into list, counted_ lags behind and conflict falls back to its full scan.
int GanttLine::add(platform::TDateTime start, platform::TDateTime stop, platform::WinColor color, int itemdata) {
  const bool counted = counted_ == list.size();
  list.push_back({start, stop, color, itemdata});
  if (counted) {
    // The first bar replaces the initial 0 outright, which would otherwise win over a negative
    // time.
    if (list.size() == 1 || stop > latest_stop_) latest_stop_ = stop;
    counted_ = list.size();
  }
  return static_cast<int>(list.size()) - 1;
}

// With bars 1 to 2 and 5 to 6, a start of 6 or later is cleared without a scan, while 3 to 4 needs
// the loop to find the gap. The strict comparisons let touching ends pass.
bool GanttLine::conflict(platform::TDateTime start, platform::TDateTime stop) const {
  if (list.empty() || (counted_ == list.size() && start >= latest_stop_)) return false;
  for (const GanttBar& b : list)
    if (start < b.stop && stop > b.start) return true;
  return false;
}

GanttChart::GanttChart() {
  stop = platform::now();
  start = stop - 1;
}

void GanttChart::init(platform::TDateTime pstart, platform::TDateTime pstop) {
  clear();
  start = pstart;
  stop = pstop;
}

void GanttChart::clear() {
  lines_.clear();
  // The remembered index would otherwise point into an emptied vector.
  have_last_ = false;
}

// The shortcut compares the exact spelling, so "m" after "M" takes the search, reaches the same
// line and is then remembered as "m". The pointer returned holds until the next insertion.
GanttChart::Line* GanttChart::find(std::string_view key) {
  if (have_last_ && key == last_key_) return &lines_[last_line_];
  // The lines are sorted: a chart of thousands of nodes looks its keys up by halving.
  const std::string low = platform::lower1252(key);
  auto it = std::lower_bound(lines_.begin(), lines_.end(), low, [](const Line& l, const std::string& k) { return l.low < k; });
  for (; it != lines_.end() && it->low == low; ++it)
    if (platform::same_text(it->key, key)) {
      last_key_.assign(key);
      last_line_ = static_cast<size_t>(it - lines_.begin());
      have_last_ = true;
      return &*it;
    }
  return nullptr;
}

// Expects a key that find has just missed, since it does not check for duplicates. Inserting at
// the lower bound keeps the order that find's halving search needs.
GanttChart::Line& GanttChart::insert(std::string_view key) {
  std::string low = platform::lower1252(key);
  auto at = std::lower_bound(lines_.begin(), lines_.end(), low, [](const Line& l, const std::string& k) { return l.low < k; });
  have_last_ = false;  // the lines after it move
  return *lines_.insert(at, Line{std::string(key), {}, std::move(low)});
}

// Returns null, leaving index alone, when nothing of the bar lies in the period. Conflicts are
// tested on the clipped times.
GanttChart::Line* GanttChart::place(std::string_view key, platform::TDateTime pstart, platform::TDateTime pstop,
                                    platform::WinColor color, int itemdata, int& index) {
  pstart = std::max(pstart, start);
  pstop = std::min(pstop, stop);
  // Written as a negation so that a NaN time is refused along with empty and reversed bars.
  if (!(pstart < pstop)) return nullptr;
  Line* line = find(key);
  if (!line) {
    line = &insert(key);
  } else if (line->bars.conflict(pstart, pstop)) {
    line = nullptr;
    for (int n = 1; !line; ++n) {
      std::string cand = std::string(key) + std::string(kSubLineMark) + std::to_string(n);
      Line* c = find(cand);
      if (!c)
        line = &insert(cand);
      else if (!c->bars.conflict(pstart, pstop))
        line = c;
    }
  }
  index = line->bars.add(pstart, pstop, color, itemdata);
  return line;
}

std::string GanttChart::add(std::string_view key, platform::TDateTime pstart, platform::TDateTime pstop,
                            platform::WinColor color, int itemdata) {
  int idx = 0;
  const Line* line = place(key, pstart, pstop, color, itemdata, idx);
  // Uses the line's stored spelling, not the caller's: adding "node" to line "NODE" gives an id
  // starting with "NODE".
  return line ? line->key + "???" + std::to_string(idx) : std::string();
}

bool GanttChart::add_bar(std::string_view key, platform::TDateTime pstart, platform::TDateTime pstop,
                         platform::WinColor color, int itemdata) {
  int idx = 0;
  return place(key, pstart, pstop, color, itemdata, idx) != nullptr;
}

// With pbarstart 100, pbarlength 480 and a period of one day, noon on a midnight start gives 340.
// An empty period yields pbarstart instead of dividing by zero.
int GanttChart::x_of(platform::TDateTime t) const {
  if (!(stop > start)) return pbarstart;
  return static_cast<int>(std::trunc((t - start) / (stop - start) * pbarlength)) + pbarstart;
}

void GanttChart::print() {
  if (!myprintutil) return;
  PageModel& pm = *myprintutil;
  Canvas& c = pm.canvas();
  int widest = 0;
  for (const Line& l : lines_) widest = std::max(widest, c.text_width(gantt_name(l.key)));
  pbarstart = widest + 10;
  pbarlength = pm.getpixelwidth() - pbarstart;
  // A page part takes two label rows above its lines and one below.
  auto room = [&] {
    int q = pm.canvas().text_height("H");
    // Space for 27 text rows leaves 24 lines after the three label rows.
    return q > 0 ? (pm.getbottom() - pm.gettop()) / q - 3 : 1;
  };
  size_t first = 0;
  bool part_done = false;
  // Runs at least once, so a chart without lines still gets its bands and labels.
  do {
    if (part_done) pm.getnewpage();
    int n = room();
    if (n < 1 && !lines_.empty()) {
      pm.getnewpage();
      n = room();
    }
    n = std::max(n, 1);  // a page too small for a line still takes one, so printing ends
    size_t last = std::min(first + static_cast<size_t>(n), lines_.size());
    print_part(first, last);
    part_done = true;
    first = last;
  } while (first < lines_.size());
}

void GanttChart::print_part(size_t first, size_t last) {
  PageModel& pm = *myprintutil;
  Canvas& c = pm.canvas();
  const platform::FigureScope figure(c);
  int q = c.text_height("H");
  int y = pm.gettop();
  day_bands(y, q);
  y += q;
  // Must precede the marks below, which read the positions it stores.
  hour_labels(y);
  y += q;
  Pen keep = c.pen();
  int rows = static_cast<int>(last - first);
  c.set_pen({platform::kGray, 2, PenStyle::dash});
  // Zero means an unused entry; a real mark lies at 10 or more because pbarstart does. The marks
  // are drawn first so that bars cover them.
  for (int m : pmarks)
    if (m) c.line(m, y, m, y + rows * q);
  for (size_t i = first; i < last; ++i) {
    const Line& l = lines_[i];
    c.set_brush({platform::kWhite, false});
    c.text_out(0, y, gantt_name(l.key));
    c.set_pen({platform::kBlack, 1, PenStyle::dash});
    c.line(pbarstart, y + q / 2, pm.getpixelwidth(), y + q / 2);
    c.set_pen({platform::kGray, 1, PenStyle::solid});
    for (const GanttBar& b : l.bars.list) {
      c.set_brush({b.color, false});
      // At a row height of 16 the bar is inset 2 pixels above and below, so bars on adjacent lines
      // stay apart.
      c.round_rect({x_of(b.start), y + q / 8, x_of(b.stop), y + q - q / 8}, q / 2, q / 2);
    }
    y += q;
  }
  c.set_brush({platform::kWhite, false});
  c.set_pen(keep);
  hour_labels(y);
  y += q;
  // Whatever is printed next starts below the lower hour labels.
  pm.settop(y);
}

void GanttChart::day_bands(int y, int q) {
  Canvas& c = myprintutil->canvas();
  static const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  bool second = false;
  for (platform::TDateTime d = start; d < stop;) {
    // Each band ends at the next midnight or at the period's end: 10.5 to 12 gives bands 10.5 to
    // 11 and 11 to 12.
    platform::TDateTime e = std::min(std::floor(d) + 1, stop);
    platform::WinColor band = second ? kBandSecond : kBandFirst;
    c.set_brush({band, false});
    c.fill_rect({x_of(d), y, x_of(e), y + q});
    if (usedaytext) {
      platform::TDateTime mid = (d + e) / 2;
      // The shift turns a day_of_week of 1 into index 0 and 7 into index 6.
      std::string name = days[(platform::day_of_week(mid) + 6) % 7];
      c.text_out(x_of(mid) - c.text_width(name) / 2, y, name);
    }
    second = !second;
    d = e;
  }
  c.set_brush({platform::kWhite, false});
}

void GanttChart::hour_labels(int y) {
  Canvas& c = myprintutil->canvas();
  // Cleared before the early return, so that no marks of an earlier call remain.
  pmarks.fill(0);
  if (!(stop > start) || pbarlength <= 0) return;
  int w = c.text_width("24");
  // The width of an hour in floating point: whole pixels are 0 over long periods, and a step
  // search on them would never end.
  double hour_px = pbarlength / ((stop - start) * 24.0);
  // Keeps labels at least two label widths apart, in whole hours: at 20 pixels an hour and a width
  // of 14, 28 / 20 rounds up to a step of 2.
  double k = std::max(1.0, std::ceil(2.0 * w / hour_px));
  // The first whole hour after the start; a start at midnight begins with 01. The small addend
  // makes a start rounded to just under an hour count as that hour.
  double first = std::floor(start * 24.0 + 1e-7) + 1;
  int n = 0;
  for (double h = first; h / 24.0 < stop && n < kMaxMarks; h += k) {
    platform::TDateTime t = h / 24.0;
    int x = x_of(t);
    pmarks[n++] = x;
    platform::DateParts p = platform::decode(t);
    char text[4];
    std::snprintf(text, sizeof text, "%02d", p.hour);
    c.text_out(x - w / 2, y, text);
  }
}

}  // namespace qorv::reporting
