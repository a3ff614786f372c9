// The day-series database at 2,000 keys x 730 days: load, one key's full series, and one
// collection day for all keys, each beside the same access pattern done with plain pread and
// pwrite over the same layout with the same syncing (the physical reference). Prints the ratios.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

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

constexpr int kKeys = 2000;
constexpr size_t kLastuseOff = 152, kDatOff = 160, kAvgOff = 3080, kDatesOff = 16;

std::string key_of(int i) { return "NS_NODE" + std::to_string(i) + "#BACKUPPOOL"; }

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
  std::map<std::string, int32_t> keys;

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

  void day(double now) {
    uint8_t rec[kRecSize];
    for (int32_t i = 0; i < numdb; ++i) {
      ::pread(fd, rec, kRecSize, at(i));
      put_le32(rec + kDatOff + 4 * nextfree, 0);
      double lastuse;
      std::memcpy(&lastuse, rec + kLastuseOff, 8);
      if (rec[0] && now - lastuse > 729) rec[0] = 0;
      ::pwrite(fd, rec, kRecSize, at(i));
    }
    const double today = static_cast<double>(static_cast<int64_t>(now));
    for (int i = 0; i < kKeys; ++i) {
      const int32_t idx = keys.at(key_of(i));
      ::pread(fd, rec, kRecSize, at(idx));
      uint8_t* v = rec + kDatOff + 4 * nextfree;
      put_le32(v, le32(v) + 100);
      std::memcpy(rec + kLastuseOff, &today, 8);
      means(rec);
      ::pwrite(fd, rec, kRecSize, at(idx));
    }
    ::fdatasync(fd);
    const double yesterday = today - 1;
    std::memcpy(head.data() + kDatesOff + 8 * nextfree, &yesterday, 8);
    nextfree = nextfree == kDaySlots - 1 ? 0 : nextfree + 1;
    put_le32(head.data() + 4, nextfree);
    ::pwrite(fd, head.data(), kInfraSize, 0);
    ::fdatasync(fd);
  }
};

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

// ---- one collection day for all keys ----------------------------------------------------

void BM_Day_Db(benchmark::State& state) {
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
BENCHMARK(BM_Day_Db)->Unit(benchmark::kMillisecond);

void BM_Day_Ref(benchmark::State& state) {
  auto& f = fixture();
  f.reset();
  RefDb ref;
  ref.load(f.file);
  double now = 46372.25;
  for (auto _ : state) {
    now += 1;
    ref.day(now);
  }
  ref.close();
}
BENCHMARK(BM_Day_Ref)->Unit(benchmark::kMillisecond);

// Prints the database's time over the reference's for each pair.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    for (const char* op : {"Load", "Trec730", "Day"}) {
      auto db = times_.find(std::string("BM_") + op + "_Db");
      auto ref = times_.find(std::string("BM_") + op + "_Ref");
      if (db == times_.end() || ref == times_.end() || ref->second <= 0) continue;
      std::printf("ratio %-8s database / reference = %.2f\n", op, db->second / ref->second);
    }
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
  reporter.print_ratios();
  benchmark::Shutdown();
  return 0;
}
