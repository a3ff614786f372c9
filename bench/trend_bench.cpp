// A daily trend report over 2,000 keys of 730 days (rows, one series read per row, the values and
// the trend, all as integers; no output), beside the anchor of bare getfullrecord reads of the
// same keys. Prints the ratio with its goal. QORV_TREND_BENCH_KEYS sets another number of keys.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <fmt/format.h>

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
BENCHMARK(BM_TrendDaily)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_TrendDaily_Ref)->Unit(benchmark::kMillisecond);

// The same reads in the order of the report's rows (the key list's order, as getkeys gives it),
// which is not the order of the records in the file: for evidence beside the anchor, not a goal.
void BM_TrendDaily_RefRowOrder(benchmark::State& state) {
  std::vector<std::string> keys;
  fixture().db->getkeys(keys, "P_", false);
  read_series(state, keys);
}
BENCHMARK(BM_TrendDaily_RefRowOrder)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    const auto a = times_.find("BM_TrendDaily"), b = times_.find("BM_TrendDaily_Ref");
    if (a == times_.end() || b == times_.end() || b->second <= 0) return;
    const double ratio = a->second / b->second;
    std::printf("%d keys\nratio daily trend / bare getfullrecord reads = %.2f (goal < 1.5) %s\n", kKeys, ratio,
                ratio < 1.5 ? "OK" : "OVER");
    bench::print_figure("daily trend / bare getfullrecord reads", a->second, b->second, "ms", 1.5);
    if (const auto o = times_.find("BM_TrendDaily_RefRowOrder"); o != times_.end() && o->second > 0)
      std::printf("bare reads in the rows' order / in the file's order = %.2f (evidence, no goal)\n", o->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  benchmark::Shutdown();
  return 0;
}
