// Row text parsing and writing at the sizes query results reach (up to 40 MB): the time per
// byte must stay flat as the size grows. The anchor is a memchr scan for the cell ends of the same
// bytes; the parse's rate and its ratio to the scan are printed with their goals (at least
// 200 MB/s, within 10x), the parse running on the process's own heap as the collector's does.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "core/text/row_text.h"

namespace {

using qorv::core::delimit;
using qorv::core::rowdelimit;

// Rows of ten cells like a select over the summary table, about 100 bytes a row.
std::vector<std::string> make_list(size_t bytes) {
  std::vector<std::string> list;
  size_t total = 0;
  for (size_t r = 0; total < bytes; ++r) {
    std::string line;
    for (int c = 0; c < 10; ++c) {
      line += c == 0 ? "NODE" + std::to_string(r % 5000) : std::to_string(r * 31 + c * 7);
      if (c == 2) line += "-12-31 23:59:58.000000";
      line += delimit;
    }
    line += rowdelimit;
    total += line.size();
    list.push_back(std::move(line));
  }
  return list;
}

size_t bytes_of(const std::vector<std::string>& list) {
  size_t n = 0;
  for (const auto& l : list) n += l.size();
  return n;
}

void BM_strlisttogrid(benchmark::State& state) {
  const auto list = make_list(static_cast<size_t>(state.range(0)) << 20);
  qorv::core::WorkTable grid;
  for (auto _ : state) {
    benchmark::DoNotOptimize(qorv::core::strlisttogrid(list, grid));
    state.PauseTiming();
    grid.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_of(list)));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_strlisttogrid)->RangeMultiplier(4)->Range(1, 40)->Unit(benchmark::kMillisecond)->Complexity();

// The list handed over (as localquery's and the file readers' lists are): the grid keeps the
// lines, nothing is copied. Making the list's copy and freeing the table are not the parse.
void BM_strlisttogrid_handed(benchmark::State& state) {
  const auto list = make_list(static_cast<size_t>(state.range(0)) << 20);
  qorv::core::WorkTable grid;
  for (auto _ : state) {
    state.PauseTiming();
    auto mine = list;
    state.ResumeTiming();
    benchmark::DoNotOptimize(qorv::core::strlisttogrid(std::move(mine), grid));
    state.PauseTiming();
    grid.clear();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_of(list)));
}
BENCHMARK(BM_strlisttogrid_handed)->RangeMultiplier(4)->Range(1, 40)->Unit(benchmark::kMillisecond);

void BM_gridtostrlist(benchmark::State& state) {
  const auto list = make_list(static_cast<size_t>(state.range(0)) << 20);
  qorv::core::WorkTable grid;
  qorv::core::strlisttogrid(list, grid);
  std::vector<std::string> out;
  for (auto _ : state) {
    qorv::core::gridtostrlist(grid, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_of(list)));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_gridtostrlist)->RangeMultiplier(4)->Range(1, 40)->Unit(benchmark::kMillisecond)->Complexity();

// The anchor: every cell end and row end of the same lines found by memchr, nothing stored.
void BM_memchr_scan(benchmark::State& state) {
  const auto list = make_list(static_cast<size_t>(state.range(0)) << 20);
  for (auto _ : state) {
    size_t cells = 0;
    for (const auto& l : list) {
      const char* p = l.data();
      const char* end = p + l.size();
      while (const void* hit = std::memchr(p, delimit, static_cast<size_t>(end - p))) {
        ++cells;
        p = static_cast<const char*>(hit) + 1;
      }
    }
    benchmark::DoNotOptimize(cells);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes_of(list)));
}
BENCHMARK(BM_memchr_scan)->RangeMultiplier(4)->Range(1, 40)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration) continue;
      auto it = r.counters.find("bytes_per_second");
      runs_[r.benchmark_name()] = {r.GetAdjustedRealTime(), it == r.counters.end() ? 0.0 : it->second.value};
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    for (const auto& [name, m] : runs_) {
      const size_t slash = name.find('/');
      const std::string kind = name.substr(0, slash), size = name.substr(slash + 1);
      if (kind != "BM_strlisttogrid" && kind != "BM_strlisttogrid_handed") continue;
      auto scan = runs_.find("BM_memchr_scan/" + size);
      if (scan == runs_.end() || scan->second.time <= 0) continue;
      const double mbs = m.rate / 1048576.0, ratio = m.time / scan->second.time;
      std::printf("row parsing %s MB%s: %.0f MB/s (goal >= 200) %s, %.1fx the memchr scan (goal <= 10) %s\n",
                  size.c_str(), kind == "BM_strlisttogrid" ? ", lines copied" : ", list handed over", mbs,
                  mbs >= 200 ? "OK" : "UNDER", ratio, ratio <= 10 ? "OK" : "OVER");
      qorv::bench::print_figure(fmt::format("row parsing {} MB{} / memchr scan", size,
                                      kind == "BM_strlisttogrid" ? ", lines copied" : ", list handed over"),
                          m.time, scan->second.time, "ms", 10);
    }
  }

 private:
  struct Measure {
    double time, rate;
  };
  std::map<std::string, Measure> runs_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
