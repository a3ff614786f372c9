// The day-series database at the size of a 5,000-node server (113,881 keys x 730 days): load,
// one key's full series, the first collection day (every key new) and a steady day (every key
// added again), each beside a plain program on a bare descriptor that does the work the day
// needs in the same pattern: runs of up to 310 records (1 MB) by one read and one write each,
// each record's day slot, last use and ten-day means set, fdatasync, the header, fdatasync.
// Each day's pair is run five times, the runs of both sides shuffled among each other, and judged
// by the medians. Prints the ratios (CPU; the goals: first day 1.5x, steady day 1.2x), and the key
// list's memory per key. QORV_DAYDB_BENCH_KEYS sets another number of keys.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "bench/bench_support.h"
#include "core/base/service_env.h"
#include "core/daydb/day_database.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "platform/file_store.h"

namespace {

using namespace qorv;
using core::kDaySlots;
using core::kInfraSize;
using core::kMeanSlots;
using core::kRecSize;

constexpr size_t kLastuseOff = 152, kDatOff = 160, kAvgOff = 3080, kDatesOff = 16;

int keys_wanted() {
  const char* v = std::getenv("QORV_DAYDB_BENCH_KEYS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 113881;
}
const int kKeys = keys_wanted();
// Each day's pair is run this many times, the two sides' runs shuffled among each other, and
// judged by their medians: one run of either side moves with what else the machine does.
constexpr int kRepeats = 5;

// Keys shaped like the history run's: a family prefix and a node (and pool or file space).
std::string make_key(int i) {
  static const char* const fam[] = {"N_",      "NF_",    "NP_",       "NR_",     "NBKUPOCC_", "NARCHOCC_",
                                    "N4954_",  "N4961_", "N4964_",    "N4966_",  "FBF_",      "FBD_",
                                    "FAF_",    "FAD_",   "NS_",       "NARCH_",  "NARCHE_",   "N4981_",
                                    "VMBA_",   "VMEL_",  "NSPMGOCC_"};
  const int f = i % 21;
  std::string k = fam[f];
  k += "NODE" + std::to_string(i / 21);
  if (f >= 10 && f <= 14) k += f == 14 ? "#BACKUPPOOL" : "#/HOME";
  return k;
}

// The keys, made once: both sides of each pair take them from here, outside their timing.
const std::vector<std::string>& all_keys() {
  static const std::vector<std::string> k = [] {
    std::vector<std::string> v;
    for (int i = 0; i < kKeys; ++i) v.push_back(make_key(i));
    return v;
  }();
  return k;
}
const std::string& key_of(int i) { return all_keys()[static_cast<size_t>(i)]; }

// Bytes the heap has handed out and not taken back.
double heap_bytes() { return static_cast<double>(mallinfo2().uordblks); }

// The data folder with one server "BENCH" holding a full database.
struct Fixture {
  std::string root;
  std::string file;
  platform::FakeClock clock{46372.25};

  Fixture() {
    char tmpl[] = "/tmp/qorv_daydb_bench_XXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    std::filesystem::create_directory(root + "BENCH");
    file = root + "BENCH/qorv_data.da4";
    core::env().datapath = root;
    platform::set_clock(&clock, &clock);
    reset();
  }
  ~Fixture() {
    platform::set_clock(nullptr, nullptr);
    std::filesystem::remove_all(root);
  }
  // 730 filled days ending yesterday, every key used today.
  void reset() {
    core::tdbinfra h;
    h.numdb = kKeys;
    h.nextfree = 100;
    for (int d = 0; d < kDaySlots; ++d) h.dates[(100 + d) % kDaySlots] = 46371.0 - 729 + d;
    std::string bytes(reinterpret_cast<const char*>(core::encode_infra(h).data()), kInfraSize);
    core::tdbrec r;
    r.inuse = true;
    r.lastuse = 46372.0;
    for (int i = 0; i < kKeys; ++i) {
      r.key = key_of(i);
      for (int d = 0; d < kDaySlots; ++d) r.datrec[d] = i + d;
      const auto img = core::encode_rec(r);
      bytes.append(reinterpret_cast<const char*>(img.data()), img.size());
    }
    platform::save_file_atomic(file, bytes);
    clock.set(46372.25);
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// ---- the reference: the same reads and writes on a bare descriptor --------------------------

int32_t le32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put_le32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }

struct RefDb {
  int fd = -1;
  int32_t numdb = 0, nextfree = 0;
  std::vector<uint8_t> head = std::vector<uint8_t>(kInfraSize);
  std::unordered_map<std::string, int32_t> keys;

  void load(const std::string& path) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    ::pread(fd, head.data(), kInfraSize, 0);
    numdb = le32(head.data());
    nextfree = le32(head.data() + 4);
    keys.clear();
    std::vector<uint8_t> chunk(256 * kRecSize);
    for (int32_t i = 0; i < numdb; i += 256) {
      const int32_t n = std::min(256, numdb - i);
      ::pread(fd, chunk.data(), static_cast<size_t>(n) * kRecSize,
              static_cast<off_t>(kInfraSize + i * kRecSize));
      for (int32_t j = 0; j < n; ++j) {
        const uint8_t* r = chunk.data() + j * kRecSize;
        keys.emplace(std::string(reinterpret_cast<const char*>(r + 2), r[1]), i + j);
      }
    }
  }
  void close() { ::close(fd); }
  off_t at(int32_t i) const { return static_cast<off_t>(kInfraSize + static_cast<int64_t>(i) * kRecSize); }

  void full_series(int32_t idx, core::trec730& t) {
    uint8_t rec[kRecSize];
    ::pread(fd, rec, kRecSize, at(idx));
    t.nextfree = nextfree;
    std::memcpy(t.dt.data(), head.data() + kDatesOff, 8 * kDaySlots);
    std::memcpy(t.dat.data(), rec + kDatOff, 4 * kDaySlots);
  }

  void means(uint8_t* rec) const {
    int s = nextfree == 0 ? kDaySlots - 1 : nextfree - 1;
    for (int g = kMeanSlots - 1; g >= 0; --g) {
      int64_t sum = 0;
      for (int k = 0; k < 10; ++k) {
        sum += le32(rec + kDatOff + 4 * s);
        s = s == 0 ? kDaySlots - 1 : s - 1;
      }
      put_le32(rec + kAvgOff + 4 * g, static_cast<int32_t>(sum / 10));
    }
  }

  // A steady day's anchor: each key's record read, given the day's value, its last use and its
  // ten-day means, and written back, in runs of up to 310 records (1 MB) read and written by one
  // call each.
  void steady_day(double now) {
    constexpr int32_t kRun = 310;
    std::vector<uint8_t> run(static_cast<size_t>(kRun) * kRecSize);
    const double today = static_cast<double>(static_cast<int64_t>(now));
    int32_t first = -1, count = 0;
    auto flush = [&] {
      if (count > 0) ::pwrite(fd, run.data(), static_cast<size_t>(count) * kRecSize, at(first));
      count = 0;
    };
    for (int i = 0; i < kKeys; ++i) {
      const int32_t idx = keys.at(key_of(i));
      if (count == 0 || idx != first + count || count == kRun) {
        flush();
        first = idx;
        const int32_t n = std::min(kRun, numdb - idx);
        ::pread(fd, run.data(), static_cast<size_t>(n) * kRecSize, at(idx));
      }
      uint8_t* rec = run.data() + static_cast<size_t>(count) * kRecSize;
      put_le32(rec + kDatOff + 4 * nextfree, 100);
      std::memcpy(rec + kLastuseOff, &today, 8);
      means(rec);
      ++count;
    }
    flush();
    close_day(now);
  }

  void close_day(double now) {
    ::fdatasync(fd);
    const double yesterday = static_cast<double>(static_cast<int64_t>(now)) - 1;
    std::memcpy(head.data() + kDatesOff + 8 * nextfree, &yesterday, 8);
    nextfree = nextfree == kDaySlots - 1 ? 0 : nextfree + 1;
    put_le32(head.data() + 4, nextfree);
    put_le32(head.data(), numdb);
    ::pwrite(fd, head.data(), kInfraSize, 0);
    ::fdatasync(fd);
  }
};

// The first day's anchor: every key new, looked up in a hash index and appended as a whole record,
// in runs of up to 310 records (1 MB) by one write each, the header's count after each run.
void first_day_ref(const std::string& path, double now) {
  constexpr int32_t kRun = 310;
  RefDb ref;
  ref.load(path);
  std::unordered_map<std::string, int32_t> index;
  std::vector<uint8_t> run(static_cast<size_t>(kRun) * kRecSize);
  const double today = static_cast<double>(static_cast<int64_t>(now));
  int32_t first = ref.numdb, count = 0;
  auto flush = [&] {
    if (count == 0) return;
    ::pwrite(ref.fd, run.data(), static_cast<size_t>(count) * kRecSize, ref.at(first));
    ref.numdb = first + count;
    uint8_t n[4];
    put_le32(n, ref.numdb);
    ::pwrite(ref.fd, n, 4, 0);
    first = ref.numdb;
    count = 0;
  };
  for (int i = 0; i < kKeys; ++i) {
    const std::string& k = key_of(i);
    if (!index.emplace(k, first + count).second) continue;  // every key is new here
    uint8_t* rec = run.data() + static_cast<size_t>(count) * kRecSize;
    std::memset(rec, 0, kRecSize);
    rec[0] = 1;
    rec[1] = static_cast<uint8_t>(k.size());
    std::memcpy(rec + 2, k.data(), k.size());
    put_le32(rec + kDatOff + 4 * ref.nextfree, 100);
    std::memcpy(rec + kLastuseOff, &today, 8);
    ref.means(rec);
    if (++count == kRun) flush();
  }
  flush();
  ref.close_day(now);
  ref.close();
}

// ---- load -------------------------------------------------------------------------------

void BM_Load_Db(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    core::tdatabase db(0, "BENCH");
    benchmark::DoNotOptimize(db.load());
  }
}
BENCHMARK(BM_Load_Db)->Unit(benchmark::kMillisecond);

void BM_Load_Ref(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    RefDb ref;
    ref.load(f.file);
    benchmark::DoNotOptimize(ref.keys.size());
    ref.close();
  }
}
BENCHMARK(BM_Load_Ref)->Unit(benchmark::kMillisecond);

// ---- one key's full series --------------------------------------------------------------

void BM_Trec730_Db(benchmark::State& state) {
  fixture();
  core::tdatabase db(0, "BENCH");
  db.load();
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(key_of((i * 7919) % kKeys));
  size_t n = 0;
  for (auto _ : state) {
    core::trec730 t = db.getfullrecord(keys[n++ % keys.size()]);
    benchmark::DoNotOptimize(t.dat[5]);
  }
}
BENCHMARK(BM_Trec730_Db)->Unit(benchmark::kMicrosecond);

void BM_Trec730_Ref(benchmark::State& state) {
  auto& f = fixture();
  RefDb ref;
  ref.load(f.file);
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(key_of((i * 7919) % kKeys));
  size_t n = 0;
  core::trec730 t;
  for (auto _ : state) {
    ref.full_series(ref.keys.at(keys[n++ % keys.size()]), t);
    benchmark::DoNotOptimize(t.dat[5]);
  }
  ref.close();
}
BENCHMARK(BM_Trec730_Ref)->Unit(benchmark::kMicrosecond);

// ---- the first collection day: every key new -------------------------------------------

void empty_file(Fixture& f) {
  std::filesystem::remove(f.file);
  platform::save_file_atomic(f.file, core::encode_infra(core::tdbinfra{}).str());
}

void BM_FirstDay_Db(benchmark::State& state) {
  auto& f = fixture();
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(key_of(i));
  for (auto _ : state) {
    state.PauseTiming();
    empty_file(f);
    f.clock.set(46372.25);
    state.ResumeTiming();
    core::tdatabase db(0, "BENCH");
    db.load();
    db.startupdate();
    for (const auto& k : keys) db.addvalue(k, 100);
    db.endupdate();
  }
  f.reset();
}
BENCHMARK(BM_FirstDay_Db)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

void BM_FirstDay_Ref(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    state.PauseTiming();
    empty_file(f);
    state.ResumeTiming();
    first_day_ref(f.file, 46372.25);
  }
  f.reset();
}
BENCHMARK(BM_FirstDay_Ref)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

// ---- a steady collection day: every key added again --------------------------------------

void BM_SteadyDay_Db(benchmark::State& state) {
  auto& f = fixture();
  f.reset();
  core::tdatabase db(0, "BENCH");
  db.load();
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back(key_of(i));
  for (auto _ : state) {
    f.clock.set(f.clock.now() + 1);  // every pass is a new day
    db.startupdate();
    for (const auto& k : keys) db.addvalue(k, 100);
    db.endupdate();
  }
}
BENCHMARK(BM_SteadyDay_Db)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

void BM_SteadyDay_Ref(benchmark::State& state) {
  auto& f = fixture();
  f.reset();
  RefDb ref;
  ref.load(f.file);
  double now = 46372.25;
  for (auto _ : state) {
    now += 1;
    ref.steady_day(now);
  }
  ref.close();
}
BENCHMARK(BM_SteadyDay_Ref)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(kRepeats)->ReportAggregatesOnly(true);

// ---- the key list's memory -------------------------------------------------------------

void BM_KeyMemory(benchmark::State& state) {
  fixture();
  for (auto _ : state) {
    const double before = heap_bytes();
    core::tdatabase db(0, "BENCH");
    db.load();
    const double held = heap_bytes() - before;
    state.counters["bytes_per_key"] = held / kKeys;
    std::printf("loaded database: %d keys, %.1f MB of heap, %.0f bytes per key\n", kKeys, held / 1048576.0,
                held / kKeys);
  }
}
BENCHMARK(BM_KeyMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// Prints the database's time over its anchor's for each pair, with the goal where there is one.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      // A repeated benchmark by its median, another by its one run.
      if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "median") continue;
      times_[r.run_name.function_name] = r.GetAdjustedRealTime();
      cpu_[r.run_name.function_name] = r.GetAdjustedCPUTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    struct Pair {
      const char* what;
      const char* db;
      const char* ref;
      double goal;  // 0: none
    };
    const Pair pairs[] = {
        {"load", "BM_Load_Db", "BM_Load_Ref", 0},
        {"full series of one key", "BM_Trec730_Db", "BM_Trec730_Ref", 0},
        {"first day / plain appends in 1 MB runs", "BM_FirstDay_Db", "BM_FirstDay_Ref", 1.5},
        {"steady day / plain 1 MB record runs", "BM_SteadyDay_Db", "BM_SteadyDay_Ref", 1.2},
    };
    std::printf("%d keys\n", kKeys);
    for (const auto& p : pairs) {
      const auto db = times_.find(p.db);
      const auto ref = times_.find(p.ref);
      if (db == times_.end() || ref == times_.end() || ref->second <= 0) continue;
      // Wall time holds the syncs to the disk, which a busy machine stretches; CPU time does not.
      const double ratio = db->second / ref->second;
      const double cpu_ref = cpu_.at(ref->first);
      const double cpu_ratio = cpu_ref > 0 ? cpu_.at(db->first) / cpu_ref : 0;
      std::printf("ratio %-48s = %.2f wall, %.2f CPU\n", p.what, ratio, cpu_ratio);
      // The goal is on CPU: the syncs' wait is the disk's, which a busy machine stretches.
      if (p.goal > 0)
        bench::print_figure(std::string("daydb ") + p.what + " (CPU)", cpu_.at(db->first), cpu_ref, "ms", p.goal);
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  // The repetitions of the two sides of a pair run shuffled among each other, side by side.
  std::vector<char*> args(argv, argv + argc);
  std::string interleave = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave.data());
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
