// The customer portal's chart pages: a Node history page of six 730-point series (six X/D
// exchanges with a loopback fake collector and six charts drawn) and a 30-day session chart of
// 2,000 sessions (one select exchange and the chart). Each page is measured whole through the
// picture routes the browser asks (the route's checks, the exchanges, the reply checks, the
// models and the pictures), its exchanges alone (the requests the route sends, with the client's
// own reading of the replies) and its drawing alone (everything between: reply checks, models,
// pictures), in the same run. The history page's share of the drawing is printed with its goal
// (under a fifth of the page's time); the session chart's drawing is set against a plain writer
// of the same SVG from the same rows (checked byte for byte once before timing), goal at most
// twice its time.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_support.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "core/daydb/day_records.h"
#include "core/text/work_table.h"
#include "platform/canvas/text_measures.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "portals/chart_pages.h"
#include "portals/fake_collector_test_util.h"
#include "portals/html_page.h"
#include "portals/node_charts.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"
#include "portals/portal_format.h"
#include "portals/portal_run.h"
#include "portals/portal_trace.h"
#include "portals/session_chart.h"
#include "portals/sessions.h"

namespace {

using namespace qorv;
using portals::testing::FakeCollector;
using portals::testing::FakeReply;

constexpr double kNow = 46372.5;  // 2026-12-16 12:00

std::string full_series() {
  core::trec730 t;
  t.nextfree = 300;
  for (int i = 0; i < 730; ++i) {
    t.dt[static_cast<size_t>(i)] = kNow - 730 + ((i - 300 + 730) % 730);
    t.dat[static_cast<size_t>(i)] = 100000 + (i * 7919) % 50000;
  }
  return core::encode_trec730(t).str();
}

// 2,000 sessions over 30 days, some past midnight and overlapping.
std::string session_rows() {
  std::string t;
  for (int i = 0; i < 2000; ++i) {
    const int day = 16 - 29 + i / 67;
    const int start_min = (i * 37) % 1440;
    const int len = 20 + (i * 13) % 180;
    auto stamp = [](int d, int m) {
      const double v = platform::encode_date(2026, 12, 1) + (d - 1) + m / 1440.0;
      const platform::DateParts p = platform::decode(v);
      return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:00.000000", p.year, p.month, p.day, p.hour, p.minute);
    };
    t += stamp(day, start_min) + "\x07" + stamp(day, start_min + len) + "\x07" + std::to_string(i % 300) + "\x07" +
         std::to_string(i % 120) + "\x07" "1000\x07\x06";
  }
  return t;
}

constexpr const char* kNode = "NODE_A";

struct Fixture {
  Fixture()
      : series(full_series()), rows(session_rows()),
        fake([this](const core::RequestFields& f) {
          if (f.cmd() == "X") return FakeReply{0, series};
          return FakeReply{0, rows};
        }) {
    fake.start({"127.0.0.1"});
    client = std::make_unique<portals::PortalClient>(portals::PortalKind::Customer,
                                                     portals::CollectorTarget{"127.0.0.1", fake.port()}, nullptr,
                                                     [] { return std::string("S3CRET"); });
    session.server = "TSM1";
    session.nodelist = {"NODE_B", kNode, "NODE_C"};
    for (int k = 0; k < 6; ++k) {
      portals::WebRequest r;
      r.method = "GET";
      r.path = "/charts/node.svg";
      r.params = {{"node", kNode}, {"period", "0"}, {"chart", std::to_string(k)}};
      node_pictures.push_back(std::move(r));
      keys.push_back(std::string(item(k).key) + kNode);
    }
    sessions_picture.method = "GET";
    sessions_picture.path = "/charts/sessions.svg";
    sessions_picture.params = {{"node", kNode}};
  }
  static const portals::ChartItem& item(int k) {
    return portals::portal_reptab()[static_cast<size_t>(portals::kNodeChartRows[static_cast<size_t>(k)])];
  }
  // One picture request as the portal serves it.
  std::string picture(const portals::WebRequest& r) {
    portals::PageParts page;
    std::string svg;
    if (portals::chart_route(*client, trace, session, r, page, &svg, kNow) != 200 || svg.empty()) std::abort();
    return svg;
  }
  std::string series, rows;
  FakeCollector fake;
  std::unique_ptr<portals::PortalClient> client;
  portals::PortalTrace trace;  // not opened: traces nothing, as the portal without a trace file
  portals::Session session;
  const portals::RequestCredentials cred{"TSM1", "", ""};
  std::vector<portals::WebRequest> node_pictures;
  std::vector<std::string> keys;
  portals::WebRequest sessions_picture;
};

Fixture& fx() {
  static Fixture f;
  return f;
}

void BM_history_page(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& r : fx().node_pictures) benchmark::DoNotOptimize(fx().picture(r));
}
BENCHMARK(BM_history_page)->Unit(benchmark::kMillisecond);

void BM_history_exchanges(benchmark::State& state) {
  for (auto _ : state)
    for (const auto& key : fx().keys)
      benchmark::DoNotOptimize(fx().client->docmd1("X", "D", key, "", "", nullptr, &fx().cred));
}
BENCHMARK(BM_history_exchanges)->Unit(benchmark::kMillisecond);

void BM_history_drawing(benchmark::State& state) {
  std::vector<portals::Docmd1Result> replies;
  for (const auto& key : fx().keys) replies.push_back(fx().client->docmd1("X", "D", key, "", "", nullptr, &fx().cred));
  for (auto _ : state)
    for (int k = 0; k < 6; ++k) {
      const auto s = portals::decode_day_series(replies[static_cast<size_t>(k)]);
      benchmark::DoNotOptimize(portals::render_node_chart(portals::node_chart_model(Fixture::item(k), s ? &*s : nullptr, 730)));
    }
}
BENCHMARK(BM_history_drawing)->Unit(benchmark::kMillisecond);

void BM_sessions_page(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(fx().picture(fx().sessions_picture));
}
BENCHMARK(BM_sessions_page)->Unit(benchmark::kMillisecond);

void BM_sessions_exchange(benchmark::State& state) {
  for (auto _ : state) {
    core::WorkTable t;
    benchmark::DoNotOptimize(fx().client->docmd1("s", portals::session_select(kNode), "", "", "", &t, &fx().cred));
  }
}
BENCHMARK(BM_sessions_exchange)->Unit(benchmark::kMillisecond);

// The session chart as the simplest correct program writes it from the same rows: each row's
// times read by the portal's general date reader, the sessions put into lanes by a straight
// search of each lane's entries, and the SVG written element by element with fmt. Texts are
// measured with the same pango measures as ours (the browser draws the glyphs; a plain writer
// still needs their widths to place them). The elements, their order and their grouping (a
// pen's lines that join as one path, a run of bars as one path per colour) are what ours
// writes, so the two can be compared byte for byte.
namespace plain {

struct Session {
  double start = 0, idle_start = 0, mw_start = 0, end = 0;
  int64_t day = 0;
};
struct Row {
  int64_t day = 0;
  std::vector<Session> entries;
};

std::string rgb(platform::WinColor c) {
  std::string out = "rgb(";
  for (int shift : {0, 8, 16}) {
    std::string p = fmt::format("{:.6f}", ((c >> shift) & 0xFF) * 100.0 / 255.0);
    while (p.back() == '0') p.pop_back();
    if (p.back() == '.') p.pop_back();
    out += p + (shift == 16 ? "%)" : "%,");
  }
  return out;
}

std::string escaped(std::string_view text1252) {
  std::string out;
  for (const char ch : platform::cp1252_to_utf8(text1252)) {
    switch (ch) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += static_cast<unsigned char>(ch) < 0x20 && ch != '\t' ? ' ' : ch;
    }
  }
  return out;
}

struct Writer {
  platform::TextMeasures& measures = platform::thread_text_measures(96);
  std::string svg;
  platform::Font font;
  std::string open_line;  // the d of a line path not yet ended
  platform::PxPoint line_end;
  platform::Pen line_pen;

  int width(std::string_view t) { return measures.measure(font, t, -1, false).width; }
  int height(std::string_view t) { return measures.measure(font, t, -1, false).height; }
  void end_line() {
    if (open_line.empty()) return;
    svg += open_line + "\"/>\n";
    open_line.clear();
  }
  // A one-pixel pen's line; one that starts where the last one of its pen ended continues it.
  void line(const platform::Pen& pen, int x1, int y1, int x2, int y2) {
    if (open_line.empty() || !(line_pen == pen) || !(line_end == platform::PxPoint{x1, y1})) {
      end_line();
      open_line = "<path style=\"fill:none;stroke-width:1;stroke-linecap:butt;stroke-linejoin:round";
      if (pen.style == platform::PenStyle::dot) open_line += ";stroke-dasharray:1,2";
      open_line += ";stroke:" + rgb(pen.color) + fmt::format("\" d=\"M {}.5 {}.5", x1, y1);
      line_pen = pen;
    }
    fmt::format_to(std::back_inserter(open_line), " L {}.5 {}.5", x2, y2);
    line_end = {x2, y2};
  }
  // Text on a clear brush, its cell's top left at (x, y) (turned: around that point).
  void text(int x, int y, std::string_view t, bool turned = false) {
    end_line();
    const int baseline = measures.baseline(font);
    if (turned) svg += fmt::format("<text transform=\"translate({} {}) rotate(90)\" x=\"0\" y=\"{}\"", x, y, baseline);
    else svg += fmt::format("<text x=\"{}\" y=\"{}\"", x, y + baseline);
    svg += fmt::format(" font-family=\"Liberation Sans,Arial,sans-serif\" font-size=\"{}\"{} fill=\"#{:02x}{:02x}{:02x}\">",
                       std::lround(font.size_pt * 96 / 72.0), font.bold ? " font-weight=\"bold\"" : "",
                       font.color & 0xFF, font.color >> 8 & 0xFF, font.color >> 16 & 0xFF);
    svg += escaped(t) + "</text>\n";
  }
};

struct Bar {
  int left, right;
  platform::WinColor colour;
};

std::string session_chart(std::string_view node, const core::WorkTable& answer, int nrows, platform::TDateTime now) {
  // The sessions, in answer order.
  std::vector<Session> sessions;
  for (int i = 0; i < nrows; ++i) {
    try {
      const std::string_view st = answer.cell_view(0, i), et = answer.cell_view(1, i);
      const double start = st.empty() ? now - 1 : portals::decode1(st);
      const double end = et.empty() ? now : portals::decode1(et);
      Session s;
      s.start = start - std::floor(start);
      s.day = static_cast<int64_t>(std::floor(end));
      s.end = end - static_cast<double>(s.day);
      if (s.start > s.end) s.end += 1;
      s.mw_start = s.end - static_cast<double>(portals::mystrtoint(answer.cell_view(3, i))) / 86400.0;
      s.idle_start = s.mw_start - static_cast<double>(portals::mystrtoint(answer.cell_view(2, i))) / 86400.0;
      sessions.push_back(s);
    } catch (const portals::DecodeError&) {
    }
  }
  // Lanes: each session into the first lane of its day that none of its entries meets.
  std::vector<Row> rows;
  size_t day_first = 0;
  for (const Session& s : sessions) {
    if (rows.empty() || rows.back().day != s.day) day_first = rows.size();
    size_t k = day_first;
    for (; k < rows.size(); ++k) {
      bool meets = false;
      for (const Session& e : rows[k].entries) meets = meets || (!(s.start > e.end) && !(s.end < e.start));
      if (!meets) break;
    }
    if (k == rows.size()) rows.push_back({s.day, {}});
    rows[k].entries.push_back(s);
  }
  double axis_end = 1;
  for (const Row& r : rows)
    for (const Session& e : r.entries) axis_end = std::max(axis_end, e.end);
  axis_end = std::min(std::ceil(axis_end * 48 - 1e-9) / 48, 2.0);

  const int W = portals::kSessionChartWidth;
  const int H = std::max(portals::kSessionChartHeight, 110 + 12 * static_cast<int>(std::min<size_t>(rows.size(), 5000)));
  Writer w;
  w.svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{0}px\" height=\"{1}px\" viewBox=\"0 0 {0} {1}\" "
      "version=\"1.1\" xml:space=\"preserve\">\n"
      "<rect width=\"{0}\" height=\"{1}\" fill=\"#ffffff\"/>\n",
      W, H);
  const std::string title = "Session timing summary for " + std::string(node);
  w.font = platform::make_font(10, true);
  w.text((W - w.width(title)) / 2, 6, title);
  w.font = platform::make_font(8, false);
  const int h = w.height("H");
  const platform::FormatSettings& fs = platform::format_settings();
  auto date_of = [&](int64_t day) { return platform::format_datetime(fs.short_date_format, static_cast<double>(day), fs); };
  int label_w = w.width("Date");
  for (size_t k = 0; k < rows.size(); ++k)
    if (k == 0 || rows[k].day != rows[k - 1].day) label_w = std::max(label_w, w.width(date_of(rows[k].day)));
  const int left = label_w + 2 * h + 12, top = 16 + 2 * h, right = W - 20, bottom = H - 3 * h - 20;
  auto x_of = [&](double t) { return left + static_cast<int>(std::lround(t / axis_end * (right - left))); };

  const platform::Pen dots{platform::kSilver, 1, platform::PenStyle::dot};
  int last_label = -100000;
  for (int i = 0; i <= std::lround(axis_end * 48); ++i) {
    const int x = x_of(i / 48.0);
    w.line(dots, x, top, x, bottom);
    const std::string text = fmt::format("{:02}:{:02}", i * 30 / 60 % 24, i * 30 % 60);
    const int tw = w.width(text);
    if (x - tw / 2 - last_label < 6) continue;
    w.text(x - tw / 2, bottom + 4, text);
    last_label = x + tw / 2;
  }
  w.text(left + (right - left - w.width("Time")) / 2, bottom + 6 + h, "Time");
  w.text(4 + h, top + (bottom - top + w.width("Date")) / 2, "Date", true);

  const double row_h = rows.empty() ? bottom - top : static_cast<double>(bottom - top) / rows.size();
  int last_row_label = -100000;
  for (size_t k = 0; k < rows.size(); ++k) {
    const int mid = static_cast<int>(std::lround(top + k * row_h + row_h / 2));
    if (mid - last_row_label < h) continue;
    const std::string d = date_of(rows[k].day);
    w.text(left - 6 - w.width(d), mid - h / 2, d);
    last_row_label = mid;
  }

  // The bars: a run of rows that share no pixel row is written as one path per colour (in the
  // order the colours come), each bar a closed square. A bar must not be painted under a bar
  // of a later colour of its row that it would cover, and a run has at most four colours: a bar
  // that breaks either, or a row that meets the run's, starts a new run.
  std::vector<std::pair<platform::WinColor, std::string>> run;
  int run_top = 0, run_bottom = 0;
  auto write_run = [&] {
    for (auto& [colour, d] : run) w.svg += "<path style=\"fill:" + rgb(colour) + "\" d=\"M" + d + "Z\"/>\n";
    run.clear();
  };
  for (size_t k = 0; k < rows.size(); ++k) {
    const double row_top = top + k * row_h;
    const int y0 = static_cast<int>(std::lround(row_top + row_h / 6));
    const int y1 = std::max(static_cast<int>(std::lround(row_top + row_h * 5 / 6)), y0 + 1);
    std::vector<Bar> bars;
    for (const Session& e : rows[k].entries) {
      auto on_axis = [&](double v) { return std::clamp(v, 0.0, axis_end); };
      const double a = on_axis(e.start), d = on_axis(std::max(e.end, e.start));
      const double c = std::clamp(on_axis(e.mw_start), a, d);
      const double b = std::clamp(on_axis(e.idle_start), a, c);
      const double from[3] = {a, b, c}, to[3] = {b, c, d};
      const platform::WinColor colour[3] = {portals::kTransferColour, portals::kIdleColour, portals::kMediaColour};
      // A bar's end is the next drawn one's start.
      int x = -1;
      for (int i = 0; i < 3; ++i) {
        if (!(to[i] > from[i])) continue;
        if (x < 0) x = x_of(from[i]);
        const int x1 = x_of(to[i]);
        bars.push_back({x, std::max(x1, x + 1), colour[i]});
        x = x1;
      }
    }
    if (bars.empty()) continue;
    if (!run.empty() && y0 < run_bottom && y1 > run_top) write_run();
    if (run.empty()) {
      run_top = y0;
      run_bottom = y1;
    }
    run_top = std::min(run_top, y0);
    run_bottom = std::max(run_bottom, y1);
    std::vector<int> limit;  // per colour of the run: the furthest right of this row's bars of later colours
    for (const Bar& bar : bars) {
      size_t i = 0;
      while (i < run.size() && run[i].first != bar.colour) ++i;
      limit.resize(run.size(), INT32_MIN);
      if ((i == run.size() && run.size() == 4) || (i < run.size() && bar.left < limit[i])) {
        write_run();
        run_top = y0;
        run_bottom = y1;
        limit.clear();
        i = 0;
      }
      if (i == run.size()) {
        run.emplace_back(bar.colour, std::string());
        limit.push_back(INT32_MIN);
      }
      std::string& d = run[i].second;
      if (!d.empty()) d += "ZM";
      fmt::format_to(std::back_inserter(d), "{} {}h{}v{}h-{}", bar.left, y0, bar.right - bar.left, y1 - y0,
                     bar.right - bar.left);
      for (size_t j = 0; j < i; ++j) limit[j] = std::max(limit[j], bar.right);
    }
  }
  write_run();

  const platform::Pen black{platform::kBlack, 1, platform::PenStyle::solid};
  w.line(black, left, top, left, bottom);
  w.line(black, left, bottom, right, bottom);
  if (rows.empty()) {
    w.font = platform::make_font(8, false, platform::kGray);
    w.text(left + (right - left - w.width("no data")) / 2, top + (bottom - top) / 2, "no data");
  }
  w.end_line();
  return w.svg + "</svg>\n";
}

}  // namespace plain

// The rows of the benchmark's session chart, and the check that the plain writer writes our SVG.
struct SessionAnswer {
  core::WorkTable t;
  int rows = 0;
  SessionAnswer() {
    rows = fx().client->docmd1("s", portals::session_select(kNode), "", "", "", &t, &fx().cred).result;
    const std::string ours = portals::render_session_chart(portals::session_chart_model(kNode, t, rows, kNow, nullptr));
    const std::string theirs = plain::session_chart(kNode, t, rows, kNow);
    if (ours != theirs) {
      size_t at = 0;
      while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
      const size_t from = at < 80 ? 0 : at - 80;
      std::fprintf(stderr, "the plain session chart differs from ours at byte %zu of %zu / %zu:\nours:  %s\nplain: %s\n", at,
                   ours.size(), theirs.size(), ours.substr(from, 200).c_str(), theirs.substr(from, 200).c_str());
      std::abort();
    }
  }
};
SessionAnswer& session_answer() {
  static SessionAnswer a;
  return a;
}

void BM_sessions_drawing(benchmark::State& state) {
  const SessionAnswer& a = session_answer();
  for (auto _ : state)
    benchmark::DoNotOptimize(portals::render_session_chart(portals::session_chart_model(kNode, a.t, a.rows, kNow, nullptr)));
}
BENCHMARK(BM_sessions_drawing)->Unit(benchmark::kMillisecond);

void BM_sessions_plain_drawing(benchmark::State& state) {
  const SessionAnswer& a = session_answer();
  for (auto _ : state) benchmark::DoNotOptimize(plain::session_chart(kNode, a.t, a.rows, kNow));
  // What the chart holds: its lanes and its paths of bars (more than three: runs were broken).
  const portals::SessionChartModel m = portals::session_chart_model(kNode, a.t, a.rows, kNow, nullptr);
  const std::string svg = plain::session_chart(kNode, a.t, a.rows, kNow);
  size_t fills = 0;
  for (size_t at = svg.find("style=\"fill:rgb"); at != std::string::npos; at = svg.find("style=\"fill:rgb", at + 1)) ++fills;
  state.counters["lanes"] = static_cast<double>(m.lanes.rows.size());
  state.counters["bar_paths"] = static_cast<double>(fills);
}
BENCHMARK(BM_sessions_plain_drawing)->Unit(benchmark::kMillisecond);

class ChartsRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print(const char* what, const char* page, const char* exchanges, const char* drawing) const {
    auto p = times_.find(page), e = times_.find(exchanges), d = times_.find(drawing);
    if (p == times_.end() || e == times_.end() || d == times_.end() || p->second <= 0) return;
    const double share = d->second / p->second;
    std::printf("%s: page %.2f ms, exchanges %.2f ms, drawing %.2f ms: drawing %.0f%% of the page (goal < 20%%) %s\n",
                what, p->second, e->second, d->second, 100 * share, share < 0.2 ? "OK" : "OVER");
    bench::print_figure_line(std::string(what) + ": drawing / page", fmt::format("{:.3f} ms", d->second),
                             fmt::format("{:.3f} ms", p->second), share, "< 0.20", share < 0.2);
  }
  // Our drawing (reply checks, model and picture) against the plain writer's, from the same rows.
  void print_against_plain(const char* what, const char* page, const char* exchanges, const char* drawing,
                           const char* plain_drawing) const {
    auto p = times_.find(page), e = times_.find(exchanges), d = times_.find(drawing), q = times_.find(plain_drawing);
    if (p == times_.end() || e == times_.end() || d == times_.end() || q == times_.end()) return;
    std::printf("%s: page %.2f ms, exchanges %.2f ms, drawing %.3f ms, plain writer %.3f ms\n", what, p->second,
                e->second, d->second, q->second);
    bench::print_figure(std::string(what) + ": drawing / plain writer's", d->second, q->second, "ms", 2.0);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  portals::set_up_portal_heap();  // the heap the portal programs draw with
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  ChartsRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print("node history, six 730-point series", "BM_history_page", "BM_history_exchanges", "BM_history_drawing");
  reporter.print_against_plain("session chart, 2,000 sessions in 30 days", "BM_sessions_page", "BM_sessions_exchange",
                               "BM_sessions_drawing", "BM_sessions_plain_drawing");
  benchmark::Shutdown();
  return 0;
}
