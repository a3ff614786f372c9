// The volume statistics at 31 servers of 5,000 tape volumes each: the daily check of every
// server (a first day, every volume new, and a steady day) and the global sum, each beside an
// anchor that does the same work as a plain sorted merge of the same records (parse the rows,
// sort them, merge them with the sorted list, write the file). Prints the ratios with their goal
// (< 3) and the heap the 32 collections hold (goal < 50 MB). Half of each server's volume names
// are shared with the other servers, so the global sum merges as well as adds.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "core/text/row_text.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "vaulting/volume_stats.h"

namespace {

using namespace qorv;
using vaulting::tvolobjrec;

constexpr int kServers = 31;
constexpr int kVolumes = 5000;

// uordblks counts the bytes handed out and still in use, not the free blocks malloc keeps back, so
// the difference of two readings is live data.
double heap_bytes() { return static_cast<double>(mallinfo2().uordblks); }

// Each cell, the last one too, is closed by a delimiter, and the row by the row delimiter, so
// {"SH0", "2"} becomes name, delimiter, 2, delimiter, row end.
std::string cell_row(std::initializer_list<std::string> cells) {
  std::string out;
  for (const auto& c : cells) out += c + core::delimit;
  return out + core::rowdelimit;
}

// Server s's volumes: half shared by every server, half its own; counters that change by day.
std::vector<std::string> volume_rows(int s, int day) {
  std::vector<std::string> out;
  out.reserve(kVolumes);
  for (int i = 0; i < kVolumes; ++i) {
    // The server number goes only into the odd names: on server 2, i = 3 gives "S2V3", while i = 4
    // gives "SH4" there as on every other server. That makes 2,500 shared and 2,500 own names for
    // each server.
    const std::string name = i % 2 ? "S" + std::to_string(s) + "V" + std::to_string(i) : "SH" + std::to_string(i);
    // The counters wrap, so from one day to the next most rise and some fall, and a steady day
    // meets both cases. For i = 6 the cells are 6, 3, 106 on day 0 and 0, 4, 107 on day 1.
    out.push_back(cell_row({name, std::to_string((i + day) % 7), std::to_string((i * 3 + day) % 5),
                            std::to_string(100 + i % 50 + day)}));
  }
  // TSM lists them in its own order, not the collection's.
  std::reverse(out.begin(), out.end());
  return out;
}

// Gives 500 rows, one for every tenth volume. Their names are also in volume_rows, so each lookup
// by name in the anchor has a volume to find.
std::vector<std::string> mount_rows(int s) {
  std::vector<std::string> out;
  for (int i = 0; i < kVolumes; i += 10)
    out.push_back(cell_row({i % 2 ? "S" + std::to_string(s) + "V" + std::to_string(i) : "SH" + std::to_string(i), "2"}));
  return out;
}

// Answers from memory, so no server is timed, but each query still parses its rows into the grid,
// and that cost falls on both sides of a ratio. A statement with "count(*)" gets the mount rows
// and any other the volume rows, so new query texts must keep to that split.
class BenchTsm : public vaulting::VaultTsm {
 public:
  std::vector<std::string> vols, mounts;
  int submit(int, const std::string&, bool, std::vector<std::string>&) override { return 11; }
  int query(int, const std::string& sql, core::WorkTable& grid) override {
    return core::strlisttogrid(sql.find("count(*)") != std::string::npos ? mounts : vols, grid);
  }
};

struct Fixture {
  std::string root;
  platform::FakeClock clock{46372.25};
  std::vector<BenchTsm> tsm = std::vector<BenchTsm>(kServers);

  Fixture() {
    // mkdtemp writes the final name over the X's, so this must be a writable array and not a
    // pointer to a literal. The slash is added because server and file names are appended straight
    // to the path.
    char tmpl[] = "/tmp/qorv_volstat_bench_XXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    core::env().datapath = root;
    platform::set_clock(&clock, &clock);
    for (int s = 0; s < kServers; ++s) {
      core::tservrec r = core::servarr().get(s);
      r.inuse = 1;
      r.name() = "S" + std::to_string(s);
      core::servarr().set(s, r);
      std::filesystem::create_directories(root + r.name());
      tsm[static_cast<size_t>(s)].mounts = mount_rows(s);
    }
  }
  // The clock is a member whose address was handed out, so it is withdrawn here, before the member
  // is destroyed.
  ~Fixture() {
    platform::set_clock(nullptr, nullptr);
    std::filesystem::remove_all(root);
  }
  // Only the volume rows change with the day; the mount rows stay as the constructor set them. The
  // benchmarks call this outside the timed part.
  void day(int d) {
    for (int s = 0; s < kServers; ++s) tsm[static_cast<size_t>(s)].vols = volume_rows(s, d);
  }
};

// Built at the first call, inside the first benchmark that needs it, and kept until the program
// exits, so all benchmarks share one folder and one set of server records.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The anchor: the same records by a plain sorted merge.
bool less_name(const tvolobjrec& a, const tvolobjrec& b) { return vaulting::volname_less(a.volname, b.volname); }

void save(const std::string& file, const std::vector<tvolobjrec>& list) {
  platform::RecordImage img(list.size() * vaulting::kVolobjSize);
  for (size_t i = 0; i < list.size(); ++i) list[i].save(img, i * vaulting::kVolobjSize);
  platform::save_file_atomic(file, img.str());
}

// The list must come in sorted by less_name and leaves the same way; both the merge and the mount
// lookup rest on that. An empty list is a first day, when every row is new.
void anchor_daily(BenchTsm& t, std::vector<tvolobjrec>& list, const std::string& file) {
  core::WorkTable g;
  const int n = t.query(0, "volumes", g);
  std::vector<tvolobjrec> seen;
  seen.reserve(static_cast<size_t>(n));
  for (int r = 0; r < n; ++r) {
    tvolobjrec x;
    x.volname = std::string(g.cell_view(0, r));
    x.mounts = std::atoi(std::string(g.cell_view(3, r)).c_str());
    x.w_last = std::atoi(std::string(g.cell_view(1, r)).c_str());
    x.r_last = std::atoi(std::string(g.cell_view(2, r)).c_str());
    seen.push_back(std::move(x));
  }
  std::sort(seen.begin(), seen.end(), less_name);
  std::vector<tvolobjrec> out;
  out.reserve(list.size() + seen.size());
  size_t i = 0, j = 0;
  while (i < list.size() || j < seen.size()) {
    // The end tests come first, so neither list is read past its end: once seen is used up, the
    // rest of the list is copied without a comparison.
    if (j == seen.size() || (i < list.size() && less_name(list[i], seen[j]))) {
      out.push_back(list[i++]);
    } else if (i == list.size() || less_name(seen[j], list[i])) {
      tvolobjrec x = seen[j++];
      // A new volume starts its totals at the day's counters, with a negative counter taken as 0.
      x.w_tot = x.w_last > 0 ? x.w_last : 0;
      x.r_tot = x.r_last > 0 ? x.r_last : 0;
      out.push_back(std::move(x));
    } else {
      tvolobjrec x = list[i++];
      const tvolobjrec& r = seen[j++];
      // Only a rise is added to the total. A counter going from 3 to 4 adds 1; one falling from 6
      // to 0 adds nothing, but 0 becomes the base for the next day. A negative old value counts as
      // 0, so -1 to 4 adds 4.
      if (r.w_last > x.w_last) x.w_tot += r.w_last - std::max(x.w_last, 0);
      x.w_last = r.w_last;
      out.push_back(std::move(x));
    }
  }
  list = std::move(out);
  core::WorkTable m;
  const int nm = t.query(0, "count(*)", m);
  for (int r = 0; r < nm; ++r) {
    tvolobjrec key;
    key.volname = std::string(m.cell_view(0, r));
    // lower_bound gives the first volume not below the key, which may be a later name, so the
    // second test makes sure the names are equal before the mounts are counted.
    auto it = std::lower_bound(list.begin(), list.end(), key, less_name);
    if (it != list.end() && !less_name(key, *it)) it->incmount(std::atoi(std::string(m.cell_view(1, r)).c_str()));
  }
  save(file, list);
}

void BM_DailyCheck(benchmark::State& st, int d) {
  Fixture& f = fixture();
  for (auto _ : st) {
    // Every iteration rebuilds its starting state with the timer stopped: no collections in memory
    // and no volcol.dat in the server folders. For a steady day, day 0 is then checked untimed, so
    // that the timed check meets known volumes.
    st.PauseTiming();
    vaulting::volume_stats().free_all();
    for (const auto& e : std::filesystem::directory_iterator(f.root))
      if (e.is_directory()) std::filesystem::remove(e.path() / "volcol.dat");
    vaulting::volume_stats().create_all();
    if (d > 0) {
      f.day(0);
      for (int s = 0; s < kServers; ++s) vaulting::volume_stats().do_daily_check(s, f.tsm[static_cast<size_t>(s)]);
    }
    f.day(d);
    st.ResumeTiming();
    for (int s = 0; s < kServers; ++s) vaulting::volume_stats().do_daily_check(s, f.tsm[static_cast<size_t>(s)]);
  }
}
// The fixed count also becomes part of the reported name as "/iterations:3", which print_ratios
// looks for; change both together.
BENCHMARK_CAPTURE(BM_DailyCheck, FirstDay_Volcol, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_DailyCheck, SteadyDay_Volcol, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_DailyAnchor(benchmark::State& st, int d) {
  Fixture& f = fixture();
  for (auto _ : st) {
    st.PauseTiming();
    // The lists live in memory for the iteration, so all servers can write the same anchor.dat;
    // the file is there for the cost of writing and is not read back.
    std::vector<std::vector<tvolobjrec>> lists(kServers);
    if (d > 0) {
      f.day(0);
      for (int s = 0; s < kServers; ++s)
        anchor_daily(f.tsm[static_cast<size_t>(s)], lists[static_cast<size_t>(s)], f.root + "anchor.dat");
    }
    f.day(d);
    st.ResumeTiming();
    for (int s = 0; s < kServers; ++s)
      anchor_daily(f.tsm[static_cast<size_t>(s)], lists[static_cast<size_t>(s)], f.root + "anchor.dat");
  }
}
BENCHMARK_CAPTURE(BM_DailyAnchor, FirstDay_Anchor, 0)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK_CAPTURE(BM_DailyAnchor, SteadyDay_Anchor, 1)->Unit(benchmark::kMillisecond)->Iterations(3);

void fill_all() {
  Fixture& f = fixture();
  vaulting::volume_stats().free_all();
  vaulting::volume_stats().create_all();
  f.day(0);
  for (int s = 0; s < kServers; ++s) vaulting::volume_stats().do_daily_check(s, f.tsm[static_cast<size_t>(s)]);
}

void BM_GlobalSum(benchmark::State& st) {
  fill_all();
  for (auto _ : st) vaulting::volume_stats().globalsum();
}
BENCHMARK(BM_GlobalSum)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GlobalAnchor(benchmark::State& st) {
  fill_all();
  std::vector<std::vector<tvolobjrec>> lists;
  for (int s = 0; s < kServers; ++s) lists.push_back(vaulting::volume_stats().server(s)->getorgdata());
  for (auto _ : st) {
    std::vector<tvolobjrec> all;
    for (const auto& l : lists) all.insert(all.end(), l.begin(), l.end());
    // The stable sort keeps records of one name in server order, so the lowest server's record is
    // the one the others are added to and whose remaining fields are kept.
    std::stable_sort(all.begin(), all.end(), less_name);
    std::vector<tvolobjrec> sum;
    for (const auto& r : all) {
      // In sorted order, a last sum that is not less than the record has the same name. With 5,000
      // volumes from each of 31 servers, 155,000 records shrink to 2,500 shared and 77,500 own
      // names, 80,000 in all.
      if (!sum.empty() && !less_name(sum.back(), r)) {
        sum.back().mounts += r.mounts;
        sum.back().w_tot += r.w_tot;
        sum.back().r_tot += r.r_tot;
      } else {
        sum.push_back(r);
      }
    }
    save(fixture().root + "anchor.dat", sum);
  }
}
BENCHMARK(BM_GlobalAnchor)->Unit(benchmark::kMillisecond)->Iterations(3);

// The heap the 32 collections hold once filled and summed.
void BM_Memory(benchmark::State& st) {
  vaulting::volume_stats().free_all();
  malloc_trim(0);
  const double before = heap_bytes();
  fill_all();
  vaulting::volume_stats().globalsum();
  const double after = heap_bytes();
  // The measuring is done before the loop; it runs once only because the library needs a loop, and
  // the result is the MB counter, not the time.
  for (auto _ : st) benchmark::DoNotOptimize(after);
  st.counters["MB"] = (after - before) / 1048576.0;
  std::printf("memory of the 32 collections: %.1f MB (goal < 50 MB) %s\n", (after - before) / 1048576.0,
              after - before < 50.0 * 1048576.0 ? "OK" : "OVER");
}
BENCHMARK(BM_Memory)->Iterations(1)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    // The time is per iteration in the benchmark's own unit, milliseconds for the pairs compared
    // below, so two entries can be divided directly.
    for (const auto& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratios() const {
    const std::pair<const char*, const char*> pairs[] = {
        {"BM_DailyCheck/FirstDay_Volcol", "BM_DailyAnchor/FirstDay_Anchor"},
        {"BM_DailyCheck/SteadyDay_Volcol", "BM_DailyAnchor/SteadyDay_Anchor"},
        {"BM_GlobalSum", "BM_GlobalAnchor"},
    };
    for (auto [a, b] : pairs) {
      auto x = times_.find(std::string(a) + "/iterations:3");
      auto y = times_.find(std::string(b) + "/iterations:3");
      // A pair is left out when a command-line filter kept one side from running, or when the
      // anchor's time would make the division meaningless. Otherwise 12 ms against 5 ms prints
      // 2.40 and OK.
      if (x == times_.end() || y == times_.end() || y->second <= 0) continue;
      const double ratio = x->second / y->second;
      std::printf("ratio %-34s = %.2f (goal < 3.0) %s\n", a, ratio, ratio < 3.0 ? "OK" : "OVER");
      bench::print_figure(std::string("volume stats ") + a + " / " + b, x->second, y->second, "ms", 3.0);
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
  vaulting::volume_stats().free_all();  // before the statics go
  benchmark::Shutdown();
  return 0;
}
