// A grid page of 10,000 rows: the cells shown by their display codes, escaped and written as
// HTML, against a plain writer of the same page from the same rows in the same run (appends to one
// string, each cell shown by formatcell and escaped a byte at a time; its page is checked to be
// the same bytes). The ratio is printed with its goal (at most 1.5x the plain writer).
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <cstdio>
#include <map>
#include <string>

#include "bench/bench_support.h"
#include "core/text/work_table.h"
#include "platform/text/cp1252.h"
#include "portals/grid_render.h"
#include "portals/portal_client.h"
#include "portals/portal_format.h"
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

// The plain writer's escape, appended to out: the text as UTF-8, the five characters HTML reserves
// as entities.
void plain_escape(std::string& out, std::string_view text1252) {
  for (char c : platform::cp1252_to_utf8(text1252)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// The plain writer of the grid page.
std::string plain_grid_page(const portals::tqrec& def, const core::WorkTable& g) {
  const int rows = g.row_count() == 1 && g.cell_view(0, 0).empty() ? 0 : g.row_count();
  const auto cols = static_cast<size_t>(std::max(def.count, g.col_count()));
  std::string page = "<h2 class=\"title\">";
  plain_escape(page, def.title);
  page += "</h2><table class=\"grid\"><thead><tr>";
  for (size_t c = 0; c < cols; ++c) {
    page += "<th>";
    if (c < def.colhead.size()) plain_escape(page, def.colhead[c]);
    page += "</th>";
  }
  page += "</tr></thead><tbody>";
  for (int r = 0; r < rows; ++r) {
    page += r % 2 == 0 ? "<tr class=\"odd\">" : "<tr class=\"even\">";
    for (size_t c = 0; c < cols; ++c) {
      const int type = c < def.coltype.size() ? def.coltype[c] : -1;
      const int64_t tag = g.has_objects() ? g.object(static_cast<int>(c), r) : 0;
      if (tag >= 1 && tag <= 4) {
        page += "<td class=\"tag";
        page += static_cast<char>('0' + tag);
        page += "\">";
      } else {
        page += "<td>";
      }
      plain_escape(page, portals::formatcell(type, g.cell_view(static_cast<int>(c), r), nullptr));
      page += "</td>";
    }
    page += "</tr>";
  }
  page += "</tbody></table>";
  return page;
}

void BM_plain_grid_page(benchmark::State& state) {
  core::WorkTable g;
  portals::parse_rows_reply(disk_rows(), g);
  const portals::tqrec& def = portals::qrec(portals::PortalKind::Customer)[10];
  for (auto _ : state) benchmark::DoNotOptimize(plain_grid_page(def, g));
}
BENCHMARK(BM_plain_grid_page)->Unit(benchmark::kMillisecond);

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
    auto page = times_.find("BM_grid_page"), plain = times_.find("BM_plain_grid_page");
    if (page == times_.end() || plain == times_.end() || plain->second <= 0) return;
    core::WorkTable g;
    portals::parse_rows_reply(disk_rows(), g);
    const portals::tqrec& def = portals::qrec(portals::PortalKind::Customer)[10];
    const bool same = portals::render_gengrid(def, g, nullptr) == plain_grid_page(def, g);
    std::printf("grid page of 10,000 rows: %.2fx the plain writer (goal <= 1.5), pages %s\n",
                page->second / plain->second, same ? "the same" : "DIFFER");
    if (same) bench::print_figure("grid page of 10,000 rows / plain writer", page->second, plain->second, "ms", 1.5);
    else bench::print_figure_line("grid page of 10,000 rows / plain writer", "pages differ", "-", 0, "<= 1.50", false);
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
