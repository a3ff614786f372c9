#include "portals/session_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

#include "core/text/work_table.h"
#include "platform/canvas/svg_image.h"
#include "platform/text/format_settings.h"
#include "portals/grid_data.h"
#include "portals/portal_client.h"
#include "portals/portal_format.h"
#include "portals/portal_trace.h"

namespace qorv::portals {

namespace {

// The SVG of a session chart: its frame, time axis and labels, a label for some of the rows,
// and some 60 bytes for each bar.
constexpr size_t kSessionChartFixedBytes = 32768, kSessionRowBytes = 160, kSessionBarBytes = 64;

std::string fmt_two(int v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

double frac(platform::TDateTime t) { return t - std::floor(t); }

bool overlaps(const GanttSession& s, const GanttSession& e) { return !(s.start > e.end) && !(s.end < e.start); }

std::string short_date(int64_t day) {
  const platform::FormatSettings& fs = platform::format_settings();
  return platform::format_datetime(fs.short_date_format, static_cast<double>(day), fs);
}

// The short dates of the lanes' days, each made once: a chart labels its rows, and the rows of
// a day follow each other.
class RowDates {
 public:
  const std::string& of(int64_t day) {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      if (it->first == day) return it->second;
    made_.emplace_back(day, short_date(day));
    return made_.back().second;
  }

 private:
  std::vector<std::pair<int64_t, std::string>> made_;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Eight characters as one word, the first in the lowest byte.
uint64_t word8(const char* p) {
  uint64_t w = 0;
  for (int i = 0; i < 8; ++i) w |= static_cast<uint64_t>(static_cast<unsigned char>(p[i])) << (8 * i);
  return w;
}

// Whether the bytes of w that `digits` marks (0xFF) are '0' to '9' and the others are `fixed`'s.
bool shaped(uint64_t w, uint64_t digits, uint64_t fixed) {
  if ((w & ~digits) != fixed) return false;
  const uint64_t x = (w ^ 0x3030303030303030ull) & digits;  // a digit becomes 0 to 9
  return ((((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull) == 0;
}

// "yyyy-mm-" and "dd hh:mm" of "yyyy-mm-dd hh:mm:ss".
constexpr uint64_t kDateDigits = 0x00FFFF00FFFFFFFFull, kDateFixed = 0x2D00002D00000000ull;
constexpr uint64_t kTimeDigits = 0xFFFF00FFFF00FFFFull, kTimeFixed = 0x00003A0000200000ull;

int digits_at(std::string_view t, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

// decode1 of the summary's own form "yyyy-mm-dd hh:mm:ss", with or without a fraction of
// digits: the same pieces and the same encoding, read in place; the date of the last text is
// kept, as a day's rows follow each other. Any other text goes to decode1, which also gives
// the errors.
class SummaryTimes {
 public:
  platform::TDateTime read(std::string_view t) {
    if (t.size() < 19) return decode1(t);
    const uint64_t w0 = word8(t.data()), w1 = word8(t.data() + 8);
    if (!shaped(w0, kDateDigits, kDateFixed) || !shaped(w1, kTimeDigits, kTimeFixed) || t[16] != ':' ||
        !is_digit(t[17]) || !is_digit(t[18]))
      return decode1(t);
    if (t.size() > 19 && (t[19] != '.' || !std::all_of(t.begin() + 20, t.end(), is_digit))) return decode1(t);
    if (!have_ || w0 != date_ || (w1 & 0xFFFF) != day_digits_) {
      platform::TDateTime d = 0;
      if (!platform::try_encode_date(digits_at(t, 0, 4), digits_at(t, 5, 2), digits_at(t, 8, 2), d)) return decode1(t);
      have_ = true;
      date_ = w0;
      day_digits_ = w1 & 0xFFFF;
      day_ = d;
    }
    const int hour = digits_at(t, 11, 2);
    platform::TDateTime tm = 0;
    if (!platform::try_encode_time(hour == 24 ? 0 : hour, digits_at(t, 14, 2), digits_at(t, 17, 2), 0, tm))
      return decode1(t);
    return day_ >= 0 ? day_ + tm : day_ - tm;
  }

 private:
  bool have_ = false;
  uint64_t date_ = 0, day_digits_ = 0;
  platform::TDateTime day_ = 0;
};

// mystrtoint of a plain number of digits, read at once; anything else goes to mystrtoint.
int64_t summary_seconds(std::string_view t) {
  if (t.empty() || t.size() > 18 || !std::all_of(t.begin(), t.end(), is_digit)) return mystrtoint(t);
  int64_t v = 0;
  for (const char c : t) v = v * 10 + (c - '0');
  return v;
}

GanttSession times_of(SummaryTimes& times, std::string_view start_time, std::string_view end_time,
                      std::string_view idle, std::string_view mediaw, platform::TDateTime now) {
  GanttSession s;
  s.start = frac(start_time.empty() ? now - 1 : times.read(start_time));
  const platform::TDateTime end = end_time.empty() ? now : times.read(end_time);
  s.day = static_cast<int64_t>(std::floor(end));
  s.end = end - static_cast<double>(s.day);
  if (s.start > s.end) s.end += 1;  // ran past midnight
  s.mw_start = s.end - static_cast<double>(summary_seconds(mediaw)) / 86400.0;
  s.idle_start = s.mw_start - static_cast<double>(summary_seconds(idle)) / 86400.0;
  return s;
}

}  // namespace

GanttSession session_times(std::string_view start_time, std::string_view end_time, std::string_view idle,
                           std::string_view mediaw, platform::TDateTime now) {
  SummaryTimes times;
  return times_of(times, start_time, end_time, idle, mediaw, now);
}

std::vector<GanttRow> session_lanes(const std::vector<GanttSession>& sessions) {
  std::vector<GanttRow> out;
  // The lanes of the current day, each with the span of its entries: a session wholly after
  // (or before) that span overlaps none of them, which decides most sessions of a day's answer
  // in start order without looking at the entries. The span counts only while every entry's
  // times are numbers.
  struct Lane {
    GanttRow row;
    double first_start = 0, last_end = 0;
    bool spanned = true;
  };
  std::vector<Lane> lanes;
  bool have_day = false;
  int64_t current = 0;
  auto flush = [&] {
    for (auto& l : lanes) {
      l.row.y = 999 - static_cast<int>(out.size());
      out.push_back(std::move(l.row));
    }
    lanes.clear();
  };
  for (const GanttSession& s : sessions) {
    if (!have_day || s.day != current) {
      flush();
      current = s.day;
      have_day = true;
    }
    auto fits = [&](const Lane& l) {
      if (l.spanned && (s.start > l.last_end || s.end < l.first_start)) return true;
      // The latest entries are the likeliest to overlap: they are looked at first.
      return std::none_of(l.row.entries.rbegin(), l.row.entries.rend(), [&](const GanttSession& e) { return overlaps(s, e); });
    };
    auto it = std::find_if(lanes.begin(), lanes.end(), fits);
    if (it == lanes.end()) {
      lanes.push_back({{0, current, {}}, s.start, s.end, true});
      it = lanes.end() - 1;
      it->row.entries.reserve(8);  // a lane of a busy day takes several: no growth from one
    }
    it->row.entries.push_back(s);
    it->first_start = std::min(it->first_start, s.start);
    it->last_end = std::max(it->last_end, s.end);
    it->spanned = it->spanned && std::isfinite(s.start) && std::isfinite(s.end);
  }
  flush();
  return out;
}

double session_axis_end(const std::vector<GanttRow>& rows) {
  double hi = 1;
  for (const auto& r : rows)
    for (const auto& e : r.entries) hi = std::max(hi, e.end);
  hi = std::ceil(hi * 48 - 1e-9) / 48;
  return std::min(hi, 2.0);
}

std::vector<GanttBarShape> session_bars(const std::vector<GanttRow>& rows, double axis_end) {
  std::vector<GanttBarShape> out;
  size_t entries = 0;
  for (const auto& r : rows) entries += r.entries.size();
  out.reserve(3 * entries);
  auto clamp_axis = [&](double v) { return std::clamp(v, 0.0, axis_end); };
  RowDates labels;
  for (const auto& r : rows) {
    const std::string& label = labels.of(r.day);
    for (const auto& e : r.entries) {
      // Idle and media wait longer than the session would reach before its start.
      const double a = clamp_axis(e.start), d = clamp_axis(std::max(e.end, e.start));
      const double c = std::clamp(clamp_axis(e.mw_start), a, d);
      const double b = std::clamp(clamp_axis(e.idle_start), a, c);
      out.emplace_back(r.y, a, b, kTransferColour, label);
      out.emplace_back(r.y, b, c, kIdleColour, label);
      out.emplace_back(r.y, c, d, kMediaColour, label);
    }
  }
  return out;
}

SessionChartModel session_chart_model(std::string_view node, const core::WorkTable& answer, int rows,
                                      platform::TDateTime now, PortalTrace* trace) {
  SessionChartModel m;
  m.title = "Session timing summary for " + std::string(node);
  std::vector<GanttSession> sessions;
  sessions.reserve(static_cast<size_t>(std::max(rows, 0)));
  SummaryTimes times;
  for (int r = 0; r < rows; ++r) {
    try {
      sessions.push_back(times_of(times, answer.cell_view(0, r), answer.cell_view(1, r), answer.cell_view(2, r),
                                  answer.cell_view(3, r), now));
    } catch (const DecodeError& e) {
      ++m.skipped;
      if (trace) trace->dotrace(std::string("buildseschart skipped a session : ") + e.what());
    }
  }
  m.rows = session_lanes(sessions);
  m.axis_end = session_axis_end(m.rows);
  m.bars = session_bars(m.rows, m.axis_end);
  return m;
}

int session_chart_height(size_t rows) {
  constexpr int kChrome = 110;  // title, time labels and margins
  const int need = kChrome + 12 * static_cast<int>(std::min<size_t>(rows, 5000));
  return std::max(kSessionChartHeight, need);
}

std::string render_session_chart(const SessionChartModel& m) {
  using platform::PxRect;
  const int height = session_chart_height(m.rows.size());
  platform::SvgImage img(kSessionChartWidth, height);
  img.reserve(kSessionChartFixedBytes + kSessionRowBytes * m.rows.size() + kSessionBarBytes * m.bars.size());
  platform::Canvas& c = img.canvas();
  c.set_brush({0, true});
  c.set_font(platform::make_font(10, true));
  c.text_out((kSessionChartWidth - c.text_width(m.title)) / 2, 6, m.title);
  c.set_font(platform::make_font(8, false));
  const int h = c.text_height("H");

  RowDates labels;
  int label_w = c.text_width("Date");
  for (const auto& r : m.rows) label_w = std::max(label_w, c.text_width(labels.of(r.day)));
  const PxRect plot{label_w + 2 * h + 12, 16 + 2 * h, kSessionChartWidth - 20, height - 3 * h - 20};

  // Time axis: a line every 30 minutes, labels where they do not run into the last one.
  auto x_of = [&](double t) {
    return plot.left + static_cast<int>(platform::round_px(t / m.axis_end * plot.width()));
  };
  const int steps = static_cast<int>(std::lround(m.axis_end * 48));
  int last_label = -100000;
  for (int i = 0; i <= steps; ++i) {
    const double t = i / 48.0;
    const int x = x_of(t);
    c.set_pen({platform::kSilver, 1, platform::PenStyle::dot});
    c.line(x, plot.top, x, plot.bottom);
    const int minutes = i * 30;
    const std::string text = fmt_two(minutes / 60 % 24) + ":" + fmt_two(minutes % 60);
    const int w = c.text_width(text);
    if (x - w / 2 - last_label < 6) continue;
    c.text_out(x - w / 2, plot.bottom + 4, text);
    last_label = x + w / 2;
  }
  c.text_out(plot.left + (plot.width() - c.text_width("Time")) / 2, plot.bottom + 6 + h, "Time");
  c.text_out_270(4 + h, plot.top + (plot.height() + c.text_width("Date")) / 2, "Date");

  // Rows downwards from the first; a row's bars fill two thirds of it.
  const double row_h = m.rows.empty() ? plot.height() : static_cast<double>(plot.height()) / m.rows.size();
  auto row_top = [&](int y) { return plot.top + (999 - y) * row_h; };
  int last_row_label = -100000;
  for (const auto& r : m.rows) {
    const double top = row_top(r.y);
    const int mid = static_cast<int>(platform::round_px(top + row_h / 2));
    if (mid - last_row_label >= h) {
      const std::string& t = labels.of(r.day);
      c.text_out(plot.left - 6 - c.text_width(t), mid - h / 2, t);
      last_row_label = mid;
    }
  }
  // A bar's band of its row, worked out once per row for all its bars.
  struct Band {
    int top, bottom;
  };
  auto band_of = [&](int y) {
    const double top = row_top(y);
    const int y0 = static_cast<int>(platform::round_px(top + row_h / 6));
    const int y1 = static_cast<int>(platform::round_px(top + row_h * 5 / 6));
    return Band{y0, std::max(y1, y0 + 1)};
  };
  std::vector<Band> bands(m.rows.size());
  for (size_t k = 0; k < bands.size(); ++k) bands[k] = band_of(999 - static_cast<int>(k));
  for (const auto& b : m.bars) {
    if (!(b.to > b.from)) continue;
    const int64_t k = 999 - static_cast<int64_t>(b.y);
    const Band band = k >= 0 && k < static_cast<int64_t>(bands.size()) ? bands[static_cast<size_t>(k)] : band_of(b.y);
    const int x0 = x_of(b.from);
    c.set_brush({b.colour, false});
    c.fill_rect({x0, band.top, std::max(x_of(b.to), x0 + 1), band.bottom});
  }
  c.set_brush({0, true});
  c.set_pen({platform::kBlack, 1, platform::PenStyle::solid});
  c.line(plot.left, plot.top, plot.left, plot.bottom);
  c.line(plot.left, plot.bottom, plot.right, plot.bottom);
  if (m.rows.empty()) {
    c.set_font(platform::make_font(8, false, platform::kGray));
    c.text_out(plot.left + (plot.width() - c.text_width("no data")) / 2, plot.top + plot.height() / 2, "no data");
  }
  return img.finish();
}

std::string session_select(std::string_view node) {
  return "select start_time,end_time,idle,mediaw,bytes from summary where (activity='BACKUP' or activity='ARCHIVE') "
         "and entity='" + sql_escape(node) + "' and examined>0 order by start_time";
}

std::string buildseschart(const PortalClient& client, PortalTrace& trace, const RequestCredentials& cred,
                          const std::string& node, platform::TDateTime now) {
  trace.dotrace("buildseschart starting");
  core::WorkTable answer;
  const Docmd1Result r = client.docmd1("s", session_select(node), "", "", "", &answer, &cred);
  const int rows = r.retcode == 0 ? r.result : 0;
  if (r.retcode != 0) trace.dotrace("buildseschart select ended with " + std::to_string(r.retcode));
  const SessionChartModel m = session_chart_model(node, answer, rows, now, &trace);
  trace.dotrace("buildchart trying to save to memory");
  std::string svg = render_session_chart(m);
  trace.dotrace("sesbuildchart ended");
  return svg;
}

}  // namespace qorv::portals
