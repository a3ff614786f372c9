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
#include "portals/outage_text.h"
#include "portals/portal_client.h"
#include "portals/portal_format.h"
#include "portals/portal_trace.h"

namespace qorv::portals {

namespace {

// The SVG of a session chart: its frame, time axis and labels, a label for some of the rows,
// and some 20 bytes for each bar (the bars of a colour share a few paths).
constexpr size_t kSessionChartFixedBytes = 32768, kSessionRowBytes = 128, kSessionBarBytes = 20;

std::string fmt_two(int v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

// Whether a session meets an entry from start to end (a time that is not a number meets all).
bool overlaps(const GanttSession& s, double start, double end) { return !(s.start > end) && !(s.end < start); }

std::string short_date(int64_t day) {
  const platform::FormatSettings& fs = platform::format_settings();
  return platform::format_datetime(fs.short_date_format, static_cast<double>(day), fs);
}

// The short dates of the lanes' days and their widths, each made once: a chart labels its rows,
// and the rows of a day are near each other.
class RowDates {
 public:
  struct Label {
    int64_t day = 0;
    std::string text;
    int width = 0;
  };
  explicit RowDates(platform::Canvas& c) : canvas_(c) {}
  const Label& of(int64_t day) {
    for (auto it = made_.rbegin(); it != made_.rend(); ++it)
      if (it->day == day) return *it;
    Label& l = made_.emplace_back(Label{day, short_date(day), 0});
    l.width = canvas_.text_width(l.text);
    return l;
  }

 private:
  platform::Canvas& canvas_;
  std::vector<Label> made_;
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

// A form of eight characters as two words, the first character in the low byte: the form's
// bytes ('0' where a digit goes, '9' in the text that makes it) and what a byte of the text
// XOR the form may add before it reaches 128: 118 for a digit (0 to 9), 127 for a fixed byte (0).
struct Form {
  uint64_t bytes = 0, adds = 0;
};
constexpr Form form(const char (&f)[9]) {
  Form out;
  for (int i = 7; i >= 0; --i) {
    out.bytes = out.bytes << 8 | static_cast<uint8_t>(f[i] == '9' ? '0' : f[i]);
    out.adds = out.adds << 8 | (f[i] == '9' ? 0x76u : 0x7Fu);
  }
  return out;
}
// The high bit of each byte of w that is off the form (none: w has the form).
constexpr uint64_t off_form(uint64_t w, Form f) {
  const uint64_t x = w ^ f.bytes;
  return (((x & 0x7F7F7F7F7F7F7F7Full) + f.adds) | x) & 0x8080808080808080ull;
}

// "yyyy-mm-", "dd hh:mm" and "hh:mm:ss" of "yyyy-mm-dd hh:mm:ss", and "s.ffffff" of its end when a
// fraction of six digits follows.
constexpr Form kDate = form("9999-99-"), kDayTime = form("99 99:99"), kClock = form("99:99:99"),
               kFraction = form("9.999999");

int digits_at(std::string_view t, size_t at, size_t n) {
  int v = 0;
  for (size_t i = at; i < at + n; ++i) v = v * 10 + (t[i] - '0');
  return v;
}

// A time and its whole days (its floor).
struct DayTime {
  platform::TDateTime value = 0;
  double whole = 0;
};
DayTime with_whole(platform::TDateTime t) { return {t, std::floor(t)}; }
[[gnu::noinline, gnu::cold]] DayTime decoded(std::string_view t) { return with_whole(decode1(t)); }

// decode1 of the summary's own form "yyyy-mm-dd hh:mm:ss", with or without a fraction of
// digits: the same pieces and the same encoding, read in place; the last two dates read are
// kept, as a day's rows follow each other and a session past midnight ends on the next one.
// Any other text goes to decode1, which also gives the errors.
class SummaryTimes {
 public:
  [[gnu::always_inline]] DayTime read(std::string_view t) {
    if (t.size() < 19) [[unlikely]]
      return decoded(t);
    const uint64_t w0 = word8(t.data()), w1 = word8(t.data() + 8), clock = word8(t.data() + 11);
    uint64_t off = off_form(w0, kDate) | off_form(w1, kDayTime) | off_form(clock, kClock);
    if (t.size() == 26) [[likely]]
      off |= off_form(word8(t.data() + 18), kFraction);
    else if (t.size() > 19 && !plain_fraction(t))
      off = 1;
    if (off) [[unlikely]]
      return decoded(t);
    // The clock's pairs of digits as numbers in its bytes 0 (hours), 3 (minutes) and 6 (seconds),
    // and whether one is over 24, 59 and 59 (each adds up to 128 from the first too many).
    const uint64_t digits = clock & 0x0F0F000F0F000F0Full;
    const uint64_t pairs = (digits * 10 + (digits >> 8)) & 0x00FF0000FF0000FFull;
    if (((pairs + 0x0044000044000067ull) & 0x0080000080000080ull) != 0) [[unlikely]]
      return decoded(t);
    const uint64_t dd = w1 & 0xFFFF;
    const bool first = w0 == dates_[0].text && dd == dates_[0].dd;
    if (!first && !(w0 == dates_[1].text && dd == dates_[1].dd)) [[unlikely]] {
      if (!learn(t, w0, dd)) return decoded(t);
    } else {
      last_ = first ? 0 : 1;
    }
    const platform::TDateTime day = dates_[last_].day;
    const int hour = static_cast<int>(pairs & 0xFF), minute = static_cast<int>(pairs >> 24 & 0xFF),
              second = static_cast<int>(pairs >> 48);
    // encode_time's sum and division, 24 o'clock as 0.
    const int ms = ((hour == 24 ? 0 : hour) * 3600 + minute * 60 + second) * 1000;
    const platform::TDateTime tm = static_cast<double>(ms) / platform::kMsPerDay;
    // A time of day of at most 86,399 seconds keeps the sum within the date's day.
    if (day >= 0) [[likely]]
      return {day + tm, day};
    return with_whole(day - tm);
  }

 private:
  static bool plain_fraction(std::string_view t) { return t[19] == '.' && std::all_of(t.begin() + 20, t.end(), is_digit); }
  // The date of t in place of the one read longer ago; false when it is no date.
  [[gnu::noinline]] bool learn(std::string_view t, uint64_t w0, uint64_t dd) {
    platform::TDateTime d = 0;
    if (!platform::try_encode_date(digits_at(t, 0, 4), digits_at(t, 5, 2), digits_at(t, 8, 2), d)) return false;
    last_ ^= 1;
    dates_[last_] = {w0, dd, d};
    return true;
  }

  // A date's "yyyy-mm-" and "dd" as read and its encoding; no text of the form has a date of 0.
  struct Date {
    uint64_t text = 0, dd = 0;
    platform::TDateTime day = 0;
  };
  Date dates_[2];
  unsigned last_ = 0;  // the one read last
};

// mystrtoint of a plain number of digits, read at once; anything else goes to mystrtoint.
[[gnu::always_inline]] inline int64_t summary_seconds(std::string_view t) {
  if (t.empty() || t.size() > 18) return mystrtoint(t);
  int64_t v = 0;
  for (const char c : t) {
    const unsigned d = static_cast<unsigned char>(c) - unsigned{'0'};
    if (d > 9) return mystrtoint(t);
    v = v * 10 + d;
  }
  return v;
}

[[gnu::always_inline]] inline GanttSession times_of(SummaryTimes& times, std::string_view start_time, std::string_view end_time,
                      std::string_view idle, std::string_view mediaw, platform::TDateTime now) {
  GanttSession s;
  const DayTime start = start_time.empty() ? with_whole(now - 1) : times.read(start_time);
  s.start = start.value - start.whole;
  const DayTime end = end_time.empty() ? with_whole(now) : times.read(end_time);
  s.day = static_cast<int64_t>(end.whole);
  s.end = end.value - static_cast<double>(s.day);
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
  // The lanes of the current day: their entries and the span of them all. A session wholly
  // after (or before) that span overlaps none of them, which decides most sessions of a day's
  // answer in start order without looking at the entries; the span counts only while every
  // entry's times are numbers (a sum that overflows only leaves it unused). A day's lanes become
  // rows when the day ends, and their room serves the next day.
  struct Lane {
    std::vector<GanttSession> entries;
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
      row.count = lanes[k].entries.size();
      out.entries.insert(out.entries.end(), lanes[k].entries.begin(), lanes[k].entries.end());
    }
    used = 0;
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
      for (size_t j = l.entries.size(); j-- > 0;)
        if (overlaps(s, l.entries[j].start, l.entries[j].end)) return false;
      return true;
    };
    size_t k = 0;
    while (k < used && !fits(lanes[k])) ++k;
    if (k == used) {
      if (used == lanes.size()) lanes.emplace_back();
      Lane& l = lanes[used++];
      l.entries.clear();
      l.first_start = s.start;
      l.last_end = s.end;
      l.spanned = true;
    }
    Lane& l = lanes[k];
    l.entries.push_back(s);
    l.first_start = std::min(l.first_start, s.start);
    l.last_end = std::max(l.last_end, s.end);
    l.spanned = l.spanned && std::isfinite(s.start + s.end);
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

SessionChartModel session_chart_model(std::string_view node, const core::WorkTable& answer, int rows,
                                      platform::TDateTime now, PortalTrace* trace) {
  SessionChartModel m;
  m.title = "Session timing summary for " + std::string(node);
  std::vector<GanttSession> sessions;
  sessions.reserve(static_cast<size_t>(std::max(rows, 0)));
  SummaryTimes times;
  // start_time, end_time, idle, mediaw
  answer.each_row_views<4>(rows, [&](const std::array<std::string_view, 4>& cells) __attribute__((always_inline)) {
    try {
      sessions.push_back(times_of(times, cells[0], cells[1], cells[2], cells[3], now));
    } catch (const DecodeError& e) {
      ++m.skipped;
      if (trace) trace->dotrace(std::string("buildseschart skipped a session : ") + e.what());
    }
  });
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

  // The widest row label (in this font: the labels are drawn in it).
  RowDates labels(c);
  int label_w = c.text_width("Date");
  for (size_t k = 0; k < rows.size(); ++k)
    if (k == 0 || rows[k].day != rows[k - 1].day) label_w = std::max(label_w, labels.of(rows[k].day).width);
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
      const RowDates::Label& l = labels.of(r.day);
      c.text_out(plot.left - 6 - l.width, mid - h / 2, l.text);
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
  // Each row's bars in one band of it, all drawn at once.
  std::vector<platform::FillSpan> spans(3 * m.lanes.entries.size());
  std::vector<platform::FillBand> bands(rows.size());
  size_t n = 0;
  for (size_t k = 0; k < rows.size(); ++k) {
    const GanttRow& r = rows[k];
    const double top = row_top(r.y);
    const int y0 = static_cast<int>(platform::round_px(top + row_h / 6));
    const int y1 = static_cast<int>(platform::round_px(top + row_h * 5 / 6));
    bands[k] = {y0, std::max(y1, y0 + 1), n, 0};
    for (const GanttSession& e : m.lanes.entries_of(r)) {
      // A session's bars meet end to start: the x of a bar's end serves the next one's start.
      const std::array<GanttBar, 3> bars = session_entry_bars(e, m.axis_end);
      const bool drawn[3] = {bars[0].to > bars[0].from, bars[1].to > bars[1].from, bars[2].to > bars[2].from};
      if (!(drawn[0] || drawn[1] || drawn[2])) continue;
      int x = bar_x(drawn[0] ? bars[0].from : drawn[1] ? bars[1].from : bars[2].from);
      for (int i = 0; i < 3; ++i) {
        if (!drawn[i]) continue;
        const int x1 = bar_x(bars[i].to);
        spans[n++] = {x, std::max(x1, x + 1), bars[i].colour};
        x = x1;
      }
    }
    bands[k].count = n - bands[k].first;
  }
  c.fill_bands(bands, std::span(spans.data(), n));
  c.set_brush({0, true});
  c.set_pen({platform::kBlack, 1, platform::PenStyle::solid});
  c.line(plot.left, plot.top, plot.left, plot.bottom);
  c.line(plot.left, plot.bottom, plot.right, plot.bottom);
  if (rows.empty()) {
    c.set_font(platform::make_font(8, false, platform::kGray));
    c.text_out(plot.left + (plot.width() - c.text_width(m.no_data_text)) / 2, plot.top + plot.height() / 2,
               m.no_data_text);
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
  SessionChartModel m = session_chart_model(node, answer, rows, now, &trace);
  if (!is_rows_answer(r.retcode)) m.no_data_text = outage_text(r.retcode, cred.server);
  trace.dotrace("buildchart trying to save to memory");
  std::string svg = render_session_chart(m);
  trace.dotrace("sesbuildchart ended");
  return svg;
}

}  // namespace qorv::portals
