// The customer portal's chart pages: a Node history page of six 730-point series (six X/D
// exchanges with a loopback fake collector and six charts drawn) and a 30-day session chart of
// 2,000 sessions (one select exchange and the chart). Each page is measured whole through the
// picture routes the browser asks (the route's checks, the exchanges, the reply checks, the
// models and the pictures), its exchanges alone (the requests the route sends, with the client's
// own reading of the replies) and its drawing alone (everything between: reply checks, models,
// pictures), in the same run; the share of the drawing is printed with its goal (under a fifth
// of the page's time).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench/bench_support.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "core/daydb/day_records.h"
#include "core/text/work_table.h"
#include "portals/chart_pages.h"
#include "portals/fake_collector_test_util.h"
#include "portals/html_page.h"
#include "portals/node_charts.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"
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

void BM_sessions_drawing(benchmark::State& state) {
  core::WorkTable t;
  const portals::Docmd1Result r = fx().client->docmd1("s", portals::session_select(kNode), "", "", "", &t, &fx().cred);
  for (auto _ : state)
    benchmark::DoNotOptimize(portals::render_session_chart(portals::session_chart_model(kNode, t, r.result, kNow, nullptr)));
}
BENCHMARK(BM_sessions_drawing)->Unit(benchmark::kMillisecond);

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
  reporter.print("session chart, 2,000 sessions in 30 days", "BM_sessions_page", "BM_sessions_exchange",
                 "BM_sessions_drawing");
  benchmark::Shutdown();
  return 0;
}
