// A daily trend report over 2,000 keys of 730 days (rows, one series read per row, the values and
// the trend, all as integers; no output), beside a plain program doing the same: the same
// getfullrecord reads of the keys, each row's values put in their day columns and the trend line
// drawn on. Each is run nine times, shuffled among the others, and judged by its median. Prints
// the ratio with its goal, and the bare reads for evidence. QORV_TREND_BENCH_KEYS sets another
// number of keys.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/daydb/day_database.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "reporting/trend_report.h"
#include "reporting/trend_values.h"

namespace {

using namespace qorv;
using core::kDaySlots;
using core::kInfraSize;

int keys_wanted() {
  const char* v = std::getenv("QORV_TREND_BENCH_KEYS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 2000;
}
const int kKeys = keys_wanted();
constexpr int kRepeats = 9;

std::string key_of(int i) { return "P_PROCESS" + std::to_string(i); }

// One server "BENCH" whose database holds the keys with 730 filled days ending yesterday.
struct Fixture {
  std::string root;
  platform::FakeClock clock{46372.25};
  std::unique_ptr<core::tdatabase> db;

  Fixture() {
    char tmpl[] = "/tmp/qorv_trend_bench_XXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    std::filesystem::create_directory(root + "BENCH");
    core::env().datapath = root;
    platform::set_clock(&clock, &clock);
    core::tdbinfra h;
    h.numdb = kKeys;
    h.nextfree = 100;
    for (int d = 0; d < kDaySlots; ++d) h.dates[(100 + d) % kDaySlots] = 46371.0 - 729 + d + 8.0 / 24;
    std::string bytes(reinterpret_cast<const char*>(core::encode_infra(h).data()), kInfraSize);
    core::tdbrec r;
    r.inuse = true;
    r.lastuse = 46372.0;
    for (int i = 0; i < kKeys; ++i) {
      r.key = key_of(i);
      for (int d = 0; d < kDaySlots; ++d) r.datrec[(100 + d) % kDaySlots] = 1000 + i + d;
      const auto img = core::encode_rec(r);
      bytes.append(reinterpret_cast<const char*>(img.data()), img.size());
    }
    platform::save_file_atomic(root + "BENCH/qorv_data.da4", bytes);
    db = std::make_unique<core::tdatabase>(0, "BENCH");
    db->load();
  }
  ~Fixture() {
    db.reset();
    platform::set_clock(nullptr, nullptr);
    std::filesystem::remove_all(root);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_TrendDaily(benchmark::State& state) {
  Fixture& f = fixture();
  reporting::TrendHooks h;
  h.serverindex = [](std::string_view n) { return n == "BENCH" ? 0 : -1; };
  h.keys = [&f](int, const std::string& prefix) {
    std::vector<std::string> k;
    f.db->getkeys(k, prefix, false);
    return k;
  };
  h.key_records = [&f](int, const std::string& prefix) {
    std::vector<std::pair<std::string, int32_t>> k;
    f.db->getkeyrecords(k, prefix);
    return k;
  };
  h.series = [&f](int, const std::string& key) { return f.db->getfullrecord(key); };
  h.series_into = [&f](int, const std::string& key, int32_t record, core::trec730& out) {
    return f.db->getfullrecord(key, record, out);
  };
  const reporting::ReportJob job({"REP=24", "SERV=BENCH", "DATEMODE=0", "DATE1=729", "TREND=1", "DEST=99"});
  reporting::TrendReport t(h);
  for (auto _ : state) {
    t.buildreport(job);
    benchmark::DoNotOptimize(t.outputs());
  }
  state.counters["rows"] = static_cast<double>(t.object_rows(0, "BENCH").size());
}
BENCHMARK(BM_TrendDaily)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

// Bare getfullrecord reads of the keys, in the order given.
void read_series(benchmark::State& state, const std::vector<std::string>& keys) {
  Fixture& f = fixture();
  int64_t sum = 0;
  for (auto _ : state) {
    for (const auto& k : keys) {
      const core::trec730 r = f.db->getfullrecord(k);
      sum += r.dat[0];
    }
    benchmark::DoNotOptimize(sum);
  }
}

void BM_TrendDaily_Ref(benchmark::State& state) {
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(key_of(i));
  read_series(state, keys);
}
BENCHMARK(BM_TrendDaily_Ref)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

// The day column of each ring slot, oldest slot first (0: outside the period). Every series of a
// file shares the header's dates, so a plain program works them out once.
struct PlainColumns {
  std::vector<std::pair<int, int>> slots;  // (slot, column) from the oldest slot
  int lo = INT_MAX, hi = -1;
  size_t size = 0;
};
PlainColumns plain_columns(const core::trec730& r, const reporting::TrendPeriod& p) {
  PlainColumns c;
  c.size = static_cast<size_t>(p.datacount) + 2;
  const auto first = static_cast<int64_t>(std::trunc(p.dtfirst));
  for (int n = 0; n < kDaySlots; ++n) {
    const int slot = (r.nextfree + n) % kDaySlots;
    const double d = r.dt[static_cast<size_t>(slot)];
    if (d <= 0 || d < p.dtfirst || d > p.dtlast) continue;
    const int64_t col = static_cast<int64_t>(d) - first + 1;
    if (col < 1 || col >= static_cast<int64_t>(c.size)) continue;
    c.slots.emplace_back(slot, static_cast<int>(col));
    c.lo = std::min(c.lo, static_cast<int>(col));
    c.hi = std::max(c.hi, static_cast<int>(col));
  }
  return c;
}

// One row's values, plainly: each slot's value in its column (a newer slot of the same day wins),
// -1 where a day has none, and the trend line through the first and the last point for the
// trend's days after the last.
void plain_row(const core::trec730& r, const PlainColumns& c, int trend_months, std::vector<int32_t>& v) {
  v.assign(c.size, -1);
  for (const auto& [slot, col] : c.slots)
    if (r.dat[static_cast<size_t>(slot)] > 0) v[static_cast<size_t>(col)] = r.dat[static_cast<size_t>(slot)];
  if (c.hi <= c.lo) return;
  const int32_t last = v[static_cast<size_t>(c.hi)];
  const double slope = static_cast<double>(last - v[static_cast<size_t>(c.lo)]) / (c.hi - c.lo);
  const int days = 30 * trend_months;
  v.resize(std::max(v.size(), static_cast<size_t>(c.hi + days + 1)), -1);
  for (int d = 1; d <= days; ++d) v[static_cast<size_t>(c.hi + d)] = std::max(0, last + static_cast<int32_t>(d * slope));
}

// The plain program of the report's work: the same reads, in the file's order as the report
// makes them, each row's values and trend.
void BM_TrendDaily_Plain(benchmark::State& state) {
  Fixture& f = fixture();
  std::string why;
  const auto period = reporting::make_period('0', 729, 0, false, 1, platform::now(), &why);
  if (!period) return state.SkipWithError(why.c_str());
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(key_of(i));
  std::vector<std::vector<int32_t>> rows(keys.size());
  for (auto _ : state) {
    const PlainColumns columns = plain_columns(f.db->getfullrecord(keys.front()), *period);
    for (size_t i = 0; i < keys.size(); ++i) plain_row(f.db->getfullrecord(keys[i]), columns, period->trend, rows[i]);
    benchmark::DoNotOptimize(rows.data());
  }
}
BENCHMARK(BM_TrendDaily_Plain)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

// The same reads in the order of the report's rows (the key list's order, as getkeys gives it),
// which is not the order of the records in the file: for evidence beside the anchor, not a goal.
void BM_TrendDaily_RefRowOrder(benchmark::State& state) {
  std::vector<std::string> keys;
  fixture().db->getkeys(keys, "P_", false);
  read_series(state, keys);
}
BENCHMARK(BM_TrendDaily_RefRowOrder)->Unit(benchmark::kMillisecond)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type != Run::RT_Aggregate || r.aggregate_name == "median")
        times_[r.run_name.function_name] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    const auto a = times_.find("BM_TrendDaily"), p = times_.find("BM_TrendDaily_Plain");
    const auto b = times_.find("BM_TrendDaily_Ref");
    if (a == times_.end() || p == times_.end() || p->second <= 0) return;
    std::printf("%d keys (medians of %d runs)\n", kKeys, kRepeats);
    bench::print_figure("daily trend / plain rows (same reads, day columns, trend line)", a->second, p->second, "ms", 1.5);
    if (b != times_.end() && b->second > 0)
      std::printf("daily trend / bare getfullrecord reads alone = %.2f (evidence, no goal)\n", a->second / b->second);
    if (const auto o = times_.find("BM_TrendDaily_RefRowOrder"); b != times_.end() && o != times_.end() && b->second > 0)
      std::printf("bare reads in the rows' order / in the file's order = %.2f (evidence, no goal)\n", o->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  // The repetitions of the report and its anchors run shuffled among each other, side by side.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
