// The customer portal's chart pages: a Node history page of six 730-point series (six X/D
// exchanges with a loopback fake collector and six charts drawn) and a 30-day session chart of
// 2,000 sessions (one select exchange and the chart). Each page is measured whole, its exchanges
// alone and its drawing alone, in the same run; the share of the drawing is printed with its goal
// (under a fifth of the page's time).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/daydb/day_records.h"
#include "core/text/work_table.h"
#include "portals/fake_collector_test_util.h"
#include "portals/node_charts.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/session_chart.h"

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
  }
  std::string series, rows;
  FakeCollector fake;
  std::unique_ptr<portals::PortalClient> client;
  portals::PortalTrace trace;  // not opened: traces nothing
  const portals::RequestCredentials cred{"TSM1", "", ""};
};

Fixture& fx() {
  static Fixture f;
  return f;
}

void BM_history_page(benchmark::State& state) {
  for (auto _ : state)
    for (int k = 0; k < 6; ++k) benchmark::DoNotOptimize(portals::buildchart(*fx().client, fx().trace, fx().cred, k, 730, "NODE_A"));
}
BENCHMARK(BM_history_page)->Unit(benchmark::kMillisecond);

void BM_history_exchanges(benchmark::State& state) {
  for (auto _ : state)
    for (int k = 0; k < 6; ++k)
      benchmark::DoNotOptimize(portals::decode_day_series(fx().client->docmd1("X", "D", "n_NODE_A", "", "", nullptr, &fx().cred)));
}
BENCHMARK(BM_history_exchanges)->Unit(benchmark::kMillisecond);

void BM_history_drawing(benchmark::State& state) {
  const auto s = portals::decode_day_series({8768, 0, fx().series});
  for (auto _ : state)
    for (int k = 0; k < 6; ++k) {
      const auto& item = portals::portal_reptab()[static_cast<size_t>(portals::kNodeChartRows[static_cast<size_t>(k)])];
      benchmark::DoNotOptimize(portals::render_node_chart(portals::node_chart_model(item, &*s, 730)));
    }
}
BENCHMARK(BM_history_drawing)->Unit(benchmark::kMillisecond);

void BM_sessions_page(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(portals::buildseschart(*fx().client, fx().trace, fx().cred, "NODE_A", kNow));
}
BENCHMARK(BM_sessions_page)->Unit(benchmark::kMillisecond);

void BM_sessions_exchange(benchmark::State& state) {
  for (auto _ : state) {
    core::WorkTable t;
    benchmark::DoNotOptimize(fx().client->docmd1("S", portals::session_select("NODE_A"), "", "", "", &t, &fx().cred));
  }
}
BENCHMARK(BM_sessions_exchange)->Unit(benchmark::kMillisecond);

void BM_sessions_drawing(benchmark::State& state) {
  core::WorkTable t;
  const int n = portals::parse_rows_reply(fx().rows, t);
  for (auto _ : state)
    benchmark::DoNotOptimize(portals::render_session_chart(portals::session_chart_model("NODE_A", t, n, kNow, nullptr)));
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
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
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
