/*
 * Collects named series of timed values and draws them as one chart over half a page. add() widens
 * the period and, unless setyscale() has fixed it, raises the top value. print() then chooses a
 * step and derives the layout fields from the text metrics; x_of() and y_of() read those fields,
 * so they give page positions only once these are set. myprintutil must point to a page model
 * before print(), which otherwise returns without drawing.
 */
#include "reporting/pages/line_chart.h"

#include <algorithm>
#include <cmath>

#include "core/log/trace.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"
#include "reporting/pages/page_model.h"

namespace qorv::reporting {

using platform::Canvas;
using platform::PenStyle;

LineChart::LineChart() { init(); }

void LineChart::init() {
  lines_.clear();
  platform::TDateTime now = platform::now();
  // Times count in days, so 1.0 / 24 is one hour. add() can only widen this period, never narrow
  // it.
  start = now - 2 - 1.0 / 24;
  stop = now - 2;
  maxy = 0;
  next_colour_ = 0;
}

// Only the lines go: period, top value and place in the colour cycle stay as they are.
void LineChart::clear() { lines_.clear(); }

void LineChart::setyscale(int yy) {
  maxy = yy;
  yscalefixed = true;
}

void LineChart::add(std::string_view key, platform::TDateTime ptime, int data) {
  start = std::min(start, ptime);
  stop = std::max(stop, ptime);
  // Lines stay sorted by lower-cased name, which the binary search relies on, and a new one is
  // inserted at the place found. Colours follow the order of first use instead, not the sorted
  // position.
  auto it = std::lower_bound(lines_.begin(), lines_.end(), key, [](const Line& l, std::string_view k) {
    return platform::lower1252(l.name) < platform::lower1252(k);
  });
  if (it == lines_.end() || !platform::same_text(it->name, key)) {
    Line l;
    l.name = std::string(key);
    l.lcolor = kLineColours[next_colour_ % kLineColours.size()];
    ++next_colour_;
    it = lines_.insert(it, std::move(l));
  }
  it->list.push_back({ptime, data});
  if (!yscalefixed) maxy = std::max(maxy, data);
}

int LineChart::x_of(platform::TDateTime t) const {
  // An empty period would divide by zero, so its points sit on the left edge.
  if (!(stop > start)) return plinestart;
  return static_cast<int>(std::trunc((t - start) / (stop - start) * plinelength)) + plinestart;
}

// Canvas y grows downwards, so larger values are subtracted from the base line.
int LineChart::y_of(double v) const { return pchartbot - phalfhei - static_cast<int>(std::trunc(v * pfakt)); }

void LineChart::print() {
  core::trace("124 mylinep.print started");
  if (!myprintutil || lines_.empty()) {
    numsteps = 0;
    core::trace("124 mylinep.print ended");
    return;
  }
  PageModel& pm = *myprintutil;
  int half = pm.printrect().bottom / 2;
  // The chart takes half a page: from a line in the lower half it would run off the page.
  if (pm.gettop() + half > pm.getbottom()) pm.getnewpage();
  Canvas& c = pm.canvas();
  const platform::FigureScope figure(c);
  platform::Font keep_font = c.font();
  platform::Pen keep_pen = c.pen();
  platform::Brush keep_brush = c.brush();
  c.set_brush({platform::kWhite, true});
  int left = pm.printrect().left;
  int right = pm.printrect().right - 10;
  int top = pm.gettop();
  int bottom = top + half;
  int h = c.text_height("H");
  plineheight = h;

  numsteps = h > 0 && (bottom - top) / h > 9 ? 10 : 5;
  // The first table step whose multiple reaches maxy wins. For 730 and ten steps, 50 gives only
  // 500, so 100 is taken and the scale ends at 1000; with five steps it is 200, again ending at
  // 1000.
  step = 100000000;
  for (int s : kYSteps) {
    if (static_cast<long long>(s) * numsteps >= maxy) {
      step = s;
      break;
    }
  }
  maxy = step * numsteps;
  // The polyline joins points in list order, so unsorted times would make it run backwards. Equal
  // times keep the order in which they were added.
  for (Line& l : lines_)
    std::stable_sort(l.list.begin(), l.list.end(), [](const LinePoint& a, const LinePoint& b) { return a.time < b.time; });

  phalfhei = h / 2;
  if (!title.empty()) {
    pm.boldfont();
    c.text_out(left + (right - left - c.text_width(title)) / 2, top, title);
    pm.normfont();
    top += h;
  }
  pscalestart = 0;
  // A single line needs no legend. With more, the widest name pushes the value scale to the right.
  if (lines_.size() >= 2) {
    int y = top;
    for (const Line& l : lines_) {
      platform::Font f = c.font();
      f.color = l.lcolor;
      c.set_font(f);
      c.text_out(left, y, l.name);
      pscalestart = std::max(pscalestart, c.text_width(l.name));
      y += h;
    }
  }
  pscalestart += left;
  platform::Font black = c.font();
  black.color = platform::kBlack;
  c.set_font(black);

  // Leaves room for the top label, so maxy must already be rounded up to the scale's end.
  plinestart = pscalestart + c.text_width(std::to_string(maxy)) + 2 * h;
  plinelength = right - plinestart;
  pchartbot = bottom - 4 * c.text_height("25 May");
  // Pixels per value unit, chosen so that the top value lands about half a text height below top.
  pfakt = static_cast<double>(pchartbot - h - top) / (static_cast<double>(step) * numsteps);

  // Day scale.
  c.set_pen({platform::kBlack, 1, PenStyle::dot});
  int day_px = x_of(start + 1) - x_of(start);
  if (day_px == 0) day_px = 1;
  // Days between two labels, which need two text heights each: with h = 20 and 15 pixels a day,
  // ceil(40 / 15) = 3. The correction of day_px above avoids a division by zero.
  int d = std::max(1, static_cast<int>(std::ceil(2.0 * h / std::abs(day_px))));
  for (platform::TDateTime t = start; t < stop; t += d) {
    c.line(x_of(t), pchartbot, x_of(t), y_of(maxy));
    platform::DateParts p = platform::decode(t);
    char text[16];
    std::snprintf(text, sizeof text, "%02d %s", p.day, std::string(english_month(p.month)).c_str());
    c.text_out_270(x_of(t) + h / 2, pchartbot, text);
  }
  // Value scale.
  for (int s = 0; s <= numsteps; ++s) {
    int y = y_of(static_cast<double>(s) * step);
    c.line(plinestart, y, right, y);
    std::string label = std::to_string(s * step) + "  ";
    c.text_out(plinestart - c.text_width(label), y - h / 2, label);
  }
  if (!ylabel.empty()) c.text_out_270(pscalestart, (top + pchartbot) / 2 - c.text_width(ylabel) / 2, ylabel);
  // Frame.
  c.set_pen({platform::kBlack, std::max(1, h / 10), PenStyle::solid});
  int y0 = y_of(0);
  c.polyline({{plinestart, top}, {plinestart, y0}, {right, y0}, {right, top}, {plinestart, top}});
  // The lines.
  for (const Line& l : lines_) {
    c.set_pen({l.lcolor, std::max(1, h / 7), PenStyle::solid});
    std::vector<platform::PxPoint> pts;
    for (const LinePoint& p : l.list) pts.push_back({x_of(p.time), y_of(p.value)});
    c.polyline(pts);
  }
  c.set_font(keep_font);
  c.set_pen(keep_pen);
  c.set_brush(keep_brush);
  // The next output starts below the half page, however much of it was used.
  pm.settop(bottom);
  next_colour_ = 0;
  core::trace("124 mylinep.print ended");
}

}  // namespace qorv::reporting
