#include "portals/session_chart.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// Whether a session meets an entry from start to end (a time that is not a number meets all).
bool overlaps(const GanttSession& s, double start, double end) { return !(s.start > end) && !(s.end < start); }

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

// Eight characters as one word, the first in the lowest byte (one load on this little-endian
// target).
static_assert(std::endian::native == std::endian::little);
uint64_t word8(const char* p) {
  uint64_t w = 0;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// Whether the bytes of w that `digits` marks (0xFF) are '0' to '9' and the others are `fixed`'s.
bool shaped(uint64_t w, uint64_t digits, uint64_t fixed) {
  if ((w & ~digits) != fixed) return false;
  const uint64_t x = (w ^ 0x3030303030303030ull) & digits;  // a digit becomes 0 to 9
  return ((((x & 0x7F7F7F7F7F7F7F7Full) + 0x7676767676767676ull) | x) & 0x8080808080808080ull) == 0;
}

// "yyyy-mm-", "dd hh:mm" and "hh:mm:ss" of "yyyy-mm-dd hh:mm:ss", and "s.ffffff" of its end when a
// fraction of six digits follows.
constexpr uint64_t kDateDigits = 0x00FFFF00FFFFFFFFull, kDateFixed = 0x2D00002D00000000ull;
constexpr uint64_t kTimeDigits = 0xFFFF00FFFF00FFFFull, kTimeFixed = 0x00003A0000200000ull;
constexpr uint64_t kClockDigits = 0xFFFF00FFFF00FFFFull, kClockFixed = 0x00003A00003A0000ull;
constexpr uint64_t kFractionDigits = 0xFFFFFFFFFFFF00FFull, kFractionFixed = 0x0000000000002E00ull;

int digits_at(std::string_view t, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

// The two digits of a checked word's bytes at and at + 1.
int two_digits(uint64_t w, int at) {
  return static_cast<int>((w >> (8 * at)) & 0xF) * 10 + static_cast<int>((w >> (8 * at + 8)) & 0xF);
}

// decode1 of the summary's own form "yyyy-mm-dd hh:mm:ss", with or without a fraction of
// digits: the same pieces and the same encoding, read in place; the date of the last text is
// kept, as a day's rows follow each other. Any other text goes to decode1, which also gives
// the errors.
class SummaryTimes {
 public:
  platform::TDateTime read(std::string_view t) {
    if (t.size() < 19) return decode1(t);
    const uint64_t w0 = word8(t.data()), w1 = word8(t.data() + 8), clock = word8(t.data() + 11);
    if (!shaped(w0, kDateDigits, kDateFixed) || !shaped(w1, kTimeDigits, kTimeFixed) ||
        !shaped(clock, kClockDigits, kClockFixed))
      return decode1(t);
    if (t.size() == 26 ? !shaped(word8(t.data() + 18), kFractionDigits, kFractionFixed)
                       : t.size() > 19 && (t[19] != '.' || !std::all_of(t.begin() + 20, t.end(), is_digit)))
      return decode1(t);
    if (!have_ || w0 != date_ || (w1 & 0xFFFF) != day_digits_) {
      platform::TDateTime d = 0;
      if (!platform::try_encode_date(digits_at(t, 0, 4), digits_at(t, 5, 2), digits_at(t, 8, 2), d)) return decode1(t);
      have_ = true;
      date_ = w0;
      day_digits_ = w1 & 0xFFFF;
      day_ = d;
    }
    const int hour = two_digits(clock, 0), minute = two_digits(clock, 3), second = two_digits(clock, 6);
    if (hour > 24 || minute > 59 || second > 59) return decode1(t);
    // encode_time's sum and division, 24 o'clock as 0.
    const int ms = ((hour == 24 ? 0 : hour) * 3600 + minute * 60 + second) * 1000;
    const platform::TDateTime tm = static_cast<double>(ms) / platform::kMsPerDay;
    return day_ >= 0 ? day_ + tm : day_ - tm;
  }

 private:
  bool have_ = false;
  uint64_t date_ = 0, day_digits_ = 0;
  platform::TDateTime day_ = 0;
};

// mystrtoint of a plain number of digits, read at once; anything else goes to mystrtoint.
int64_t summary_seconds(std::string_view t) {
  if (t.empty() || t.size() > 18) return mystrtoint(t);
  int64_t v = 0;
  for (const char c : t) {
    const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
    if (d > 9) return mystrtoint(t);
    v = v * 10 + d;
  }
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

GanttLanes session_lanes(const std::vector<GanttSession>& sessions) {
  GanttLanes out;
  out.entries.reserve(sessions.size());
  // The lanes of the current day: the times of their entries side by side and the span of
  // them all. A session wholly after (or before) that span overlaps none of them, which
  // decides most sessions of a day's answer in start order without looking at the entries; the
  // span counts only while every entry's times are numbers. A day's lanes become rows when the
  // day ends, and their room serves the next day.
  struct Lane {
    std::vector<std::pair<double, double>> times;
    std::vector<size_t> members;  // the entries' places in the answer
    double first_start = 0, last_end = 0;
    bool spanned = true;
  };
  std::vector<Lane> lanes;
  size_t used = 0;
  bool have_day = false;
  int64_t current = 0;
  auto flush = [&] {
    for (size_t k = 0; k < used; ++k) {
      GanttRow& row = out.rows.emplace_back();
      row.y = 999 - static_cast<int>(out.rows.size() - 1);
      row.day = current;
      row.first = out.entries.size();
      row.count = lanes[k].members.size();
      for (const size_t i : lanes[k].members) out.entries.push_back(sessions[i]);
    }
    used = 0;
  };
  for (size_t i = 0; i < sessions.size(); ++i) {
    const GanttSession& s = sessions[i];
    if (!have_day || s.day != current) {
      flush();
      current = s.day;
      have_day = true;
    }
    auto fits = [&](const Lane& l) {
      if (l.spanned && (s.start > l.last_end || s.end < l.first_start)) return true;
      // The latest entries are the likeliest to overlap: they are looked at first.
      return std::none_of(l.times.rbegin(), l.times.rend(),
                          [&](const std::pair<double, double>& e) { return overlaps(s, e.first, e.second); });
    };
    size_t k = 0;
    while (k < used && !fits(lanes[k])) ++k;
    if (k == used) {
      if (used == lanes.size()) lanes.emplace_back();
      Lane& l = lanes[used++];
      l.times.clear();
      l.members.clear();
      l.first_start = s.start;
      l.last_end = s.end;
      l.spanned = true;
    }
    Lane& l = lanes[k];
    l.times.emplace_back(s.start, s.end);
    l.members.push_back(i);
    l.first_start = std::min(l.first_start, s.start);
    l.last_end = std::max(l.last_end, s.end);
    l.spanned = l.spanned && std::isfinite(s.start) && std::isfinite(s.end);
  }
  flush();
  return out;
}

double session_axis_end(const GanttLanes& lanes) {
  double hi = 1;
  for (const auto& e : lanes.entries) hi = std::max(hi, e.end);
  hi = std::ceil(hi * 48 - 1e-9) / 48;
  return std::min(hi, 2.0);
}

std::array<GanttBar, 3> session_entry_bars(const GanttSession& e, double axis_end) {
  auto clamp_axis = [&](double v) { return std::clamp(v, 0.0, axis_end); };
  // Idle and media wait longer than the session would reach before its start.
  const double a = clamp_axis(e.start), d = clamp_axis(std::max(e.end, e.start));
  const double c = std::clamp(clamp_axis(e.mw_start), a, d);
  const double b = std::clamp(clamp_axis(e.idle_start), a, c);
  return {GanttBar{a, b, kTransferColour}, GanttBar{b, c, kIdleColour}, GanttBar{c, d, kMediaColour}};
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
  m.lanes = session_lanes(sessions);
  m.axis_end = session_axis_end(m.lanes);
  return m;
}

int session_chart_height(size_t rows) {
  constexpr int kChrome = 110;  // title, time labels and margins
  const int need = kChrome + 12 * static_cast<int>(std::min<size_t>(rows, 5000));
  return std::max(kSessionChartHeight, need);
}

std::string render_session_chart(const SessionChartModel& m) {
  using platform::PxRect;
  const std::vector<GanttRow>& rows = m.lanes.rows;
  const int height = session_chart_height(rows.size());
  platform::SvgImage img(kSessionChartWidth, height);
  img.reserve(kSessionChartFixedBytes + kSessionRowBytes * rows.size() + kSessionBarBytes * 3 * m.lanes.entries.size());
  platform::Canvas& c = img.canvas();
  c.set_brush({0, true});
  c.set_font(platform::make_font(10, true));
  c.text_out((kSessionChartWidth - c.text_width(m.title)) / 2, 6, m.title);
  c.set_font(platform::make_font(8, false));
  const int h = c.text_height("H");

  // Each row's label width; the rows of a day follow each other and share theirs.
  RowDates labels;
  std::vector<int> row_label_w(rows.size());
  int label_w = c.text_width("Date");
  for (size_t k = 0; k < rows.size(); ++k) {
    row_label_w[k] = k > 0 && rows[k].day == rows[k - 1].day ? row_label_w[k - 1]
                                                                   : c.text_width(labels.of(rows[k].day));
    label_w = std::max(label_w, row_label_w[k]);
  }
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
  const double row_h = rows.empty() ? plot.height() : static_cast<double>(plot.height()) / rows.size();
  auto row_top = [&](int y) { return plot.top + (999 - y) * row_h; };
  int last_row_label = -100000;
  for (size_t k = 0; k < rows.size(); ++k) {
    const GanttRow& r = rows[k];
    const double top = row_top(r.y);
    const int mid = static_cast<int>(platform::round_px(top + row_h / 2));
    if (mid - last_row_label >= h) {
      c.text_out(plot.left - 6 - row_label_w[k], mid - h / 2, labels.of(r.day));
      last_row_label = mid;
    }
  }
  // x_of of a time on the axis by one multiplication, which differs from x_of's division and
  // multiplication by a few units in the last place: where that cannot move the product across
  // a half pixel it rounds the same, else x_of decides.
  const double px_per_day = plot.width() / m.axis_end;
  auto bar_x = [&](double t) {
    const double v = t * px_per_day;
    if (v >= 0 && v < 1e6) {
      const long whole = static_cast<long>(v);
      const double f = v - static_cast<double>(whole);
      if (std::abs(f - 0.5) > 1e-6) return plot.left + static_cast<int>(whole + (f > 0.5));
    }
    return x_of(t);
  };
  // A session's bars meet end to start: the x of the last end serves the next start.
  double last_t = 0;
  int last_x = x_of(0);
  auto x_at = [&](double t) {
    if (t != last_t) {
      last_t = t;
      last_x = bar_x(t);
    }
    return last_x;
  };
  // Each row's bars in one band of it, drawn at once.
  size_t widest = 0;
  for (const GanttRow& r : rows) widest = std::max(widest, r.count);
  std::vector<platform::FillSpan> spans(3 * widest);
  for (const GanttRow& r : rows) {
    const double top = row_top(r.y);
    const int y0 = static_cast<int>(platform::round_px(top + row_h / 6));
    const int y1 = static_cast<int>(platform::round_px(top + row_h * 5 / 6));
    size_t n = 0;
    for (const GanttSession& e : m.lanes.entries_of(r))
      for (const GanttBar& b : session_entry_bars(e, m.axis_end)) {
        if (!(b.to > b.from)) continue;
        const int x0 = x_at(b.from);
        spans[n++] = {x0, std::max(x_at(b.to), x0 + 1), b.colour};
      }
    c.fill_spans(y0, std::max(y1, y0 + 1), std::span(spans.data(), n));
  }
  c.set_brush({0, true});
  c.set_pen({platform::kBlack, 1, platform::PenStyle::solid});
  c.line(plot.left, plot.top, plot.left, plot.bottom);
  c.line(plot.left, plot.bottom, plot.right, plot.bottom);
  if (rows.empty()) {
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
