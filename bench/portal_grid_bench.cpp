// A grid page of 10,000 rows: the cells shown by their display codes, escaped and written as
// HTML, against parsing the same rows from the collector's row text (the anchor, measured in the
// same run). The ratio is printed with its goal (at most 4x the parse).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>

#include "core/text/work_table.h"
#include "portals/grid_render.h"
#include "portals/portal_client.h"
#include "portals/portal_run.h"
#include "portals/query_defs.h"

namespace {

using namespace qorv;

// Disk status rows as a customer's page gets them, file space names with characters to escape.
const std::string& disk_rows() {
  static const std::string text = [] {
    std::string t;
    for (int r = 0; r < 10000; ++r) {
      t += fmt::format("NODE{:04}\x07" "STANDARD\x07" "/data/<app> & 'logs' {}\x07" "{}.0\x07" "{}.5\x07" "{}\x07"
                       "{}\x07" "{}.00\x07" "DISKPOOL\x07\x06",
                       r / 10, r, 1000 + r, r % 100, 500 + r, r % 97, 300 + r);
    }
    return t;
  }();
  return text;
}

void BM_parse_rows(benchmark::State& state) {
  for (auto _ : state) {
    core::WorkTable g;
    benchmark::DoNotOptimize(portals::parse_rows_reply(disk_rows(), g));
  }
}
BENCHMARK(BM_parse_rows)->Unit(benchmark::kMillisecond);

void BM_grid_page(benchmark::State& state) {
  core::WorkTable g;
  portals::parse_rows_reply(disk_rows(), g);
  const portals::tqrec& def = portals::qrec(portals::PortalKind::Customer)[10];
  for (auto _ : state) benchmark::DoNotOptimize(portals::render_gengrid(def, g, nullptr));
}
BENCHMARK(BM_grid_page)->Unit(benchmark::kMillisecond);

class GridRatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    auto page = times_.find("BM_grid_page"), parse = times_.find("BM_parse_rows");
    if (page == times_.end() || parse == times_.end() || parse->second <= 0) return;
    const double ratio = page->second / parse->second;
    std::printf("grid page of 10,000 rows: %.1fx the row parse (goal <= 4) %s\n", ratio, ratio <= 4 ? "OK" : "OVER");
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  qorv::portals::set_up_portal_heap();  // as the portal programs run
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  GridRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
