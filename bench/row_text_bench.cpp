// Row text parsing and writing at the sizes query results reach (up to 40 MB): the time per
// byte must stay flat as the size grows.
#include <benchmark/benchmark.h>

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

}  // namespace

BENCHMARK_MAIN();
