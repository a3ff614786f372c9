#include "portals/session_chart.h"

#include <algorithm>
#include <cmath>

#include "core/text/work_table.h"
#include "platform/canvas/svg_image.h"
#include "platform/text/format_settings.h"
#include "portals/grid_data.h"
#include "portals/portal_client.h"
#include "portals/portal_format.h"
#include "portals/portal_trace.h"

namespace qorv::portals {

namespace {

std::string fmt_two(int v) { return std::string(1, static_cast<char>('0' + v / 10 % 10)) + static_cast<char>('0' + v % 10); }

double frac(platform::TDateTime t) { return t - std::floor(t); }

bool overlaps(const GanttSession& s, const GanttSession& e) { return !(s.start > e.end) && !(s.end < e.start); }

std::string short_date(int64_t day) {
  const platform::FormatSettings& fs = platform::format_settings();
  return platform::format_datetime(fs.short_date_format, static_cast<double>(day), fs);
}

}  // namespace

GanttSession session_times(std::string_view start_time, std::string_view end_time, std::string_view idle,
                           std::string_view mediaw, platform::TDateTime now) {
  GanttSession s;
  s.start = frac(start_time.empty() ? now - 1 : decode1(start_time));
  const platform::TDateTime end = end_time.empty() ? now : decode1(end_time);
  s.day = static_cast<int64_t>(std::floor(end));
  s.end = end - static_cast<double>(s.day);
  if (s.start > s.end) s.end += 1;  // ran past midnight
  s.mw_start = s.end - static_cast<double>(mystrtoint(mediaw)) / 86400.0;
  s.idle_start = s.mw_start - static_cast<double>(mystrtoint(idle)) / 86400.0;
  return s;
}

std::vector<GanttRow> session_lanes(const std::vector<GanttSession>& sessions) {
  std::vector<GanttRow> out;
  std::vector<GanttRow> lanes;  // of the current day
  bool have_day = false;
  int64_t current = 0;
  auto flush = [&] {
    for (auto& l : lanes) {
      l.y = 999 - static_cast<int>(out.size());
      out.push_back(std::move(l));
    }
    lanes.clear();
  };
  for (const GanttSession& s : sessions) {
    if (!have_day || s.day != current) {
      flush();
      current = s.day;
      have_day = true;
    }
    auto fits = [&](const GanttRow& l) {
      return std::none_of(l.entries.begin(), l.entries.end(), [&](const GanttSession& e) { return overlaps(s, e); });
    };
    auto it = std::find_if(lanes.begin(), lanes.end(), fits);
    if (it == lanes.end()) {
      lanes.push_back({0, current, {}});
      it = lanes.end() - 1;
    }
    it->entries.push_back(s);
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
  for (const auto& r : rows) {
    const std::string label = short_date(r.day);
    for (const auto& e : r.entries) {
      // Idle and media wait longer than the session would reach before its start.
      const double a = clamp_axis(e.start), d = clamp_axis(std::max(e.end, e.start));
      const double c = std::clamp(clamp_axis(e.mw_start), a, d);
      const double b = std::clamp(clamp_axis(e.idle_start), a, c);
      out.push_back({r.y, a, b, kTransferColour, label});
      out.push_back({r.y, b, c, kIdleColour, label});
      out.push_back({r.y, c, d, kMediaColour, label});
    }
  }
  return out;
}

SessionChartModel session_chart_model(std::string_view node, const core::WorkTable& answer, int rows,
                                      platform::TDateTime now, PortalTrace* trace) {
  SessionChartModel m;
  m.title = "Session timing summary for " + std::string(node);
  std::vector<GanttSession> sessions;
  for (int r = 0; r < rows; ++r) {
    try {
      sessions.push_back(session_times(answer.cell_view(0, r), answer.cell_view(1, r), answer.cell_view(2, r),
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
  platform::Canvas& c = img.canvas();
  c.set_brush({0, true});
  c.set_font(platform::make_font(10, true));
  c.text_out((kSessionChartWidth - c.text_width(m.title)) / 2, 6, m.title);
  c.set_font(platform::make_font(8, false));
  const int h = c.text_height("H");

  int label_w = c.text_width("Date");
  for (const auto& r : m.rows) label_w = std::max(label_w, c.text_width(short_date(r.day)));
  const PxRect plot{label_w + 2 * h + 12, 16 + 2 * h, kSessionChartWidth - 20, height - 3 * h - 20};

  // Time axis: a line every 30 minutes, labels where they do not run into the last one.
  auto x_of = [&](double t) {
    return plot.left + static_cast<int>(std::lround(t / m.axis_end * plot.width()));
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
    const int mid = static_cast<int>(std::lround(top + row_h / 2));
    if (mid - last_row_label >= h) {
      const std::string t = short_date(r.day);
      c.text_out(plot.left - 6 - c.text_width(t), mid - h / 2, t);
      last_row_label = mid;
    }
  }
  for (const auto& b : m.bars) {
    if (!(b.to > b.from)) continue;
    const double top = row_top(b.y);
    const int y0 = static_cast<int>(std::lround(top + row_h / 6)), y1 = static_cast<int>(std::lround(top + row_h * 5 / 6));
    c.set_brush({b.colour, false});
    c.fill_rect({x_of(b.from), y0, std::max(x_of(b.to), x_of(b.from) + 1), std::max(y1, y0 + 1)});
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
