#include "portals/node_charts.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "core/daydb/le_arrays.h"
#include "platform/canvas/svg_image.h"
#include "platform/text/format_settings.h"
#include "portals/outage_text.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "reporting/pages/chart_kit.h"

namespace qorv::portals {

namespace {

// The SVG of a node chart: about 5 KB of frame, axis and labels, and some 52 bytes per point
// (its line segment and marker), with room to spare: a text that outgrows its room is copied.
constexpr size_t kNodeChartFixedBytes = 8192, kNodeChartPointBytes = 64;

const platform::FormatSettings& english() {
  static const platform::FormatSettings fs;
  return fs;
}

// The "   d mmm" labels of a walk's dates, put together without parsing the format for each of
// the 730 points. The day is the one the date formatting takes (rounded to the millisecond,
// whole days towards zero); a walk steps a day at a time, so the date of the last label steps
// with it within its month, and any other day is worked out afresh.
class DayLabels {
 public:
  static constexpr int kPlaces = 12 * 31;

  // "   d mmm" of each day of each month, made once, by place: 31 a month.
  using Table = std::array<std::string, kPlaces>;
  static const Table& table() {
    static const Table labels = [] {
      Table a;
      for (size_t m = 0; m < 12; ++m)
        for (size_t d = 0; d < 31; ++d)
          a[m * 31 + d] = "   " + std::to_string(d + 1) + " " + english().short_month_names[m];
      return a;
    }();
    return labels;
  }

  // The day's place in the table, or -1 for a day too far off for it.
  int place_of(platform::TDateTime day) {
    const double ms = day * platform::kMsPerDay;
    if (!(ms > -1e18 && ms < 1e18)) return -1;  // as round_px() tells its quick way
    const int64_t days = platform::round_px(ms) / 86400000;
    const bool steps = have_ && (days == days_ || (days == days_ - 1 && d_ > 1) || (days == days_ + 1 && d_ < 28));
    if (steps) {
      d_ += static_cast<int>(days - days_);
    } else {
      static const int64_t epoch = platform::days_from_civil(1899, 12, 30);
      int y = 0;
      platform::civil_from_days(days + epoch, y, m_, d_);
      have_ = true;
    }
    days_ = days;
    return (m_ - 1) * 31 + d_ - 1;
  }
  // The label of a day without a place.
  static std::string apart(platform::TDateTime day) { return platform::format_datetime("'   'd mmm", day, english()); }

 private:
  bool have_ = false;
  int64_t days_ = 0;
  int m_ = 1, d_ = 1;
};

// The widths of the day labels in a chart's label font, kept per thread as its text measures
// are: two years are 730 labels of at most 372 texts, the same texts in every chart.
class DayLabelWidths {
 public:
  // The calling thread's widths for the canvas's font and dpi.
  static DayLabelWidths& of_thread(const platform::Canvas& c) {
    thread_local DayLabelWidths w;
    if (!(w.font_ == c.font() && w.dpi_ == c.dpi())) {
      w.font_ = c.font();
      w.dpi_ = c.dpi();
      w.widths_.fill(-1);
    }
    return w;
  }
  // The point's label's width: the table's text at its place is measured once; any other
  // label each time.
  int of(platform::Canvas& c, const SeriesPoint& p) {
    if (p.day_label < 0 || p.day_label >= DayLabels::kPlaces) return c.text_width(p.label);
    const std::string& text = labels_[static_cast<size_t>(p.day_label)];
    if (p.label.data() != text.data() || p.label.size() != text.size()) return c.text_width(p.label);
    int& w = widths_[static_cast<size_t>(p.day_label)];
    if (w < 0) w = c.text_width(text);
    return w;
  }

 private:
  platform::Font font_;
  int dpi_ = 0;
  const DayLabels::Table& labels_ = DayLabels::table();
  std::array<int, DayLabels::kPlaces> widths_{};
};

}  // namespace

const std::array<ChartItem, 47>& portal_reptab() {
  // clang-format off
  static const std::array<ChartItem, 47> t = {{
      {"Total TSM space used (GB)", "Total TSM space used (GB)", "n_total", "2", "0", "T", "0"},
      {"Space used (GB)", "Space used (GB)", "s_", "2", "1", "S", "3"},
      {"Total number of volumes used", "Total number of volumes used", "v_total", "2", "1", "T", "0"},
      {"Volumes used", "Volumes used", "v_", "2", "1", "S", "3"},
      {"Database usage (GB)", "Database usage (MB)", "d_dbusage", "1", "0", "T", "0"},
      {"Number of nodes", "Number of nodes", "d_nodecount", "2", "0", "T", "0"},
      {"Total node disk capacity (GB)", "Total node disk capacity (GB)", "d_nodecap", "2", "0", "T", "0"},
      {"Total node disk in use (GB)", "Total node disk in use (GB)", "d_nodeuse", "2", "0", "T", "0"},
      {"Total TSM space used (GB)", "Total TSM space used (GB)", "n_", "2", "0", "N", "2"},
      {"Daily archive amount (GB)", "Daily archive amount (MB)", "narch_", "1", "0", "N", "2"},
      {"Daily backup amount (GB)", "Daily backup amount (MB)", "n4961_", "1", "0", "N", "2"},
      {"Daily number of files backed up", "Daily number of files backed up", "n4954_", "2", "0", "N", "2"},
      {"Network transfer rate (KB/sec)", "Network transfer rate (KB/sec)", "n4966_", "2", "0", "N", "2"},
      {"Daily backup elapse time (minutes)", "Daily backup elapse time (minutes)", "n4964_", "2", "1", "N", "2"},
      {"Total schedule success rate", "Total schedule success rate", "ev_total", "2", "1", "T", "0"},
      {"Success rate (%)", "Success rate (%)", "ev_", "2", "1", "E", "4"},
      {"Total daily backup amount (GB)", "Total daily backup amount (MB)", "t_backup", "1", "1", "T", "0"},
      {"Total daily archive amount (GB)", "Total daily archive amount (MB)", "t_archive", "1", "1", "T", "0"},
      {"Total daily restore amount (GB)", "Total daily restore amount (MB)", "t_restore", "1", "1", "T", "0"},
      {"Daily utilization (%)", "Daily utilization (%)", "libtime_", "2", "1", "L", "1"},
      {"Daily number of mounts", "Daily number of mounts", "libmounts_", "2", "1", "L", "1"},
      {"Total daily retrieve amount (GB)", "Total daily retrieve amount (MB)", "t_retrieve", "1", "1", "T", "0"},
      {"Total daily HSM migrate amount (GB)", "Total daily HSM migrate amount (MB)", "t_hsmmigr", "1", "1", "T", "0"},
      {"Total daily HSM recall amount (GB)", "Total daily HSM recall amount (MB)", "t_hsmrecall", "1", "1", "T", "0"},
      {"Daily data amount moved (GB)", "Daily data amount moved (MB)", "p_", "1", "1", "P", "5"},
      {"Number of scratch volumes", "Number of scratch volumes", "libscratch_", "2", "1", "L", "1"},
      {"Directory space available (GB)", "Directory space available (GB)", "dspavail_", "2", "1", "F", "6"},
      {"Directory space free (GB)", "Directory space free (GB)", "dspfree_", "2", "1", "F", "6"},
      {"Directory space used (%)", "Directory space used (%)", "dspused_", "2", "1", "F", "6"},
      {"Daily files affected", "Daily files affected", "pf_", "2", "1", "P", "5"},
      {"Stored backup files per filespace", "Stored backup files", "fbf_", "2", "1", "C", "2"},
      {"Backed up occupancy per filespace (GB)", "Backed up occupancy (GB)", "fbd_", "2", "1", "C", "2"},
      {"Stored archive files per filespace", "Stored archive files", "faf_", "2", "1", "C", "2"},
      {"Archived occupancy per filespace (GB)", "Archived occupancy (GB)", "fad_", "2", "1", "C", "2"},
      {"Number of volumes checked out", "Number of volumes checked out", "vach_", "2", "1", "V", "7"},
      {"Number of volumes in vault", "Number of volumes in vault", "vaco_", "2", "1", "V", "7"},
      {"Occupancy per domain (GB)", "Occupancy (GB)", "dooccgb_", "2", "1", "D", "8"},
      {"Stored files per domain", "Stored files", "dooccfi_", "2", "1", "D", "8"},
      {"Daily backup amount(GB)", "Daily backup amount (MB)", "dobamb_", "1", "1", "D", "8"},
      {"Daily archive amount(GB)", "Daily archive amount (MB)", "doarmb_", "1", "1", "D", "8"},
      {"Daily NAS backup amount(GB)", "Daily NAS backup amount (MB)", "donasmb_", "1", "1", "D", "8"},
      {"Total files stored", "Total files stored", "nf_total", "2", "0", "T", "0"},
      {"Number of stored files", "Number of stored files", "nf_", "2", "0", "N", "2"},
      {"Client side dedup reduction (%)", "Client side dedup reduction (%)", "n4981_", "2", "1", "N", "2"},
      {"Space saved by deduplication (GB)", "Space saved by deduplication (GB)", "sd_", "2", "1", "S", "3"},
      {"Daily archive elapse time (minutes)", "Daily archive elapse time (minutes)", "narche_", "2", "0", "N", "2"},
      {"", "", "", "", "1", "X", "99"},
  }};
  // clang-format on
  return t;
}

const std::vector<std::string>& period_choices() {
  static const std::vector<std::string> p = {"2 years", "1 year", "6 months", "3 months", "1 month", "14 days", "7 days"};
  return p;
}

int period_days(int index) {
  static constexpr std::array<int, 7> days = {730, 365, 182, 91, 31, 14, 7};
  return index >= 0 && index < 7 ? days[static_cast<size_t>(index)] : 730;
}

std::optional<int> parse_period(std::string_view text) {
  if (text.size() != 1 || text[0] < '0' || text[0] > '6') return std::nullopt;
  return text[0] - '0';
}

std::optional<DaySeries> decode_day_series(const Docmd1Result& r) {
  const std::optional<std::string> bytes = fixed_reply(r, kSeriesBytes);
  if (!bytes) return std::nullopt;
  // Read from the reply's bytes straight into the series the answer holds.
  const auto* raw = reinterpret_cast<const uint8_t*>(bytes->data());
  std::optional<DaySeries> out(std::in_place);
  DaySeries& s = *out;
  core::get_i32s(raw, &s.nextfree, 1);
  if (s.nextfree < 0 || s.nextfree >= kSeriesSlots) return std::nullopt;
  core::get_le_values(raw + 8, s.dt.data(), kSeriesSlots);
  if (!std::all_of(s.dt.begin(), s.dt.end(), [](double d) { return std::isfinite(d); })) return std::nullopt;
  core::get_i32s(raw + 5848, s.dat.data(), kSeriesSlots);
  return out;
}

double axis_maximum(double largest, double axis_min) {
  const double m = 1.1 * largest;
  return m > axis_min ? m : largest + 0.1;
}

std::string day_label(platform::TDateTime day) {
  const int place = DayLabels().place_of(day);
  return place < 0 ? DayLabels::apart(day) : DayLabels::table()[static_cast<size_t>(place)];
}

NodeChartModel node_chart_model(const ChartItem& item, const DaySeries* series, int days) {
  NodeChartModel m;
  m.title = std::string(item.title1);
  double largest = 0;
  if (!series) {
    m.no_data = true;
  } else {
    const bool counting = item.counting == "1";
    const bool in_mb = item.scale == "1", as_stored = item.scale == "2";
    days = std::clamp(days, 0, kSeriesSlots);
    m.points.reserve(static_cast<size_t>(days));
    DayLabels labels;
    const DayLabels::Table& table = DayLabels::table();
    std::shared_ptr<std::deque<std::string>> own;
    for (int i = 1; i <= days; ++i) {
      int slot = series->nextfree - i;
      if (slot < 0) slot += kSeriesSlots;
      const platform::TDateTime date = series->dt[static_cast<size_t>(slot)];
      const int32_t v = series->dat[static_cast<size_t>(slot)];
      const bool drawn = counting ? date > 0 && v >= 0 : v > 0;
      if (!drawn) continue;
      double y = 0;
      if (in_mb) y = v / 1024.0;
      else if (as_stored) y = v;
      else continue;
      const int place = labels.place_of(date);
      std::string_view label;
      if (place >= 0) {
        label = table[static_cast<size_t>(place)];
      } else {
        if (!own) m.own_labels = own = std::make_shared<std::deque<std::string>>();
        label = own->emplace_back(DayLabels::apart(date));
      }
      m.points.push_back({date, y, label, place});
      largest = std::max(largest, y);
    }
  }
  m.ymax = axis_maximum(largest);
  return m;
}

std::string render_node_chart(NodeChartModel m) {
  platform::SvgImage img(kNodeChartWidth, kNodeChartHeight);
  img.reserve(kNodeChartFixedBytes + kNodeChartPointBytes * m.points.size());
  platform::Canvas& c = img.canvas();
  reporting::XYLineChart chart;
  chart.title = std::move(m.title);
  chart.looks.linewidth = 2;
  chart.looks.linecol = 0xFF0000;  // blue
  chart.ymin = 0;
  chart.ymax = m.ymax;
  chart.fontsize = 7;
  // The labels stay where the model keeps them, each text measured once per thread.
  c.set_font(chart.label_font());
  DayLabelWidths& widths = DayLabelWidths::of_thread(c);
  reporting::XYLineChart::KeptLabels labels;
  const size_t n = m.points.size();
  chart.points.resize(n);
  labels.texts.resize(n);
  auto take = [&](auto oldest) {
    for (size_t i = 0; i < n; ++i, ++oldest) {
      const SeriesPoint& p = *oldest;
      chart.points[i].x = p.x;
      chart.points[i].y = p.y;
      labels.texts[i] = p.label;
      labels.width = std::max(labels.width, widths.of(c, p));
    }
  };
  // The line runs along the dates: the walk gives them newest first, so read backwards they
  // run oldest first whenever the ring's dates do, and then need no sort.
  auto newer = [](const SeriesPoint& a, const SeriesPoint& b) { return a.x > b.x; };
  if (std::is_sorted(m.points.begin(), m.points.end(), newer)) {
    take(m.points.rbegin());
  } else {
    std::reverse(m.points.begin(), m.points.end());
    std::stable_sort(m.points.begin(), m.points.end(), [](const SeriesPoint& a, const SeriesPoint& b) { return a.x < b.x; });
    take(m.points.begin());
  }
  chart.kept_labels = std::move(labels);
  chart.draw(c, {0, 0, kNodeChartWidth, kNodeChartHeight});
  if (m.no_data) {
    c.set_font(platform::make_font(8, false, platform::kGray));
    c.set_brush({0, true});
    const std::string& t = m.no_data_text;
    c.text_out(std::max(2, (kNodeChartWidth - c.text_width(t)) / 2), kNodeChartHeight / 2 - 6, t);
  }
  return img.finish();
}

std::string buildchart(const PortalClient& client, PortalTrace& trace, const RequestCredentials& cred, int k,
                       int days, const std::string& node) {
  trace.dotrace("buildchart starting");
  const ChartItem& item = portal_reptab()[static_cast<size_t>(kNodeChartRows[static_cast<size_t>(k)])];
  const Docmd1Result r = client.docmd1("X", "D", std::string(item.key) + node, "", "", nullptr, &cred);
  const std::optional<DaySeries> series = decode_day_series(r);
  if (!series)
    trace.dotrace("buildchart no data for " + std::string(item.key) + node + " : retcode " + std::to_string(r.retcode) +
                  ", " + std::to_string(r.bytes.size()) + " bytes");
  NodeChartModel m = node_chart_model(item, series ? &*series : nullptr, days);
  // A chart without an answer is no empty chart: it says what happened.
  if (!series && is_outage(r.retcode)) m.no_data_text = outage_text(r.retcode, cred.server);
  trace.dotrace("buildchart trying to save to memory");
  std::string svg = render_node_chart(std::move(m));
  trace.dotrace("buildchart ended");
  return svg;
}

std::string node_history_title(int period, std::string_view node) {
  const auto& p = period_choices();
  const std::string text = period >= 0 && period < static_cast<int>(p.size()) ? p[static_cast<size_t>(period)] : p[0];
  return text + " history for " + std::string(node);
}

}  // namespace qorv::portals
