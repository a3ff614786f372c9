// Twenty consolidated daily reports over 31 simulated servers of mixed size and level with a
// finding in most items, built by the real items through the stand-in's administrative client,
// with the collector's heap set up as its main does. The collector's CPU (to the microsecond,
// summed over the runs) is printed as its share of all the CPU of the runs (goal under a tenth;
// the clients' selects are the work the report cannot avoid), and the resident memory (once the
// heap's free part is given back) and the heap in use after the last run beside those after
// run 5 (the items' stores are emptied after each run).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <sys/resource.h>
#include <malloc.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/channel/client_invocation.h"
#include "core/log/trace.h"
#include "core/records/report_definition.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"
#include "reporting/consolidated_report.h"

namespace {

namespace fs = std::filesystem;
using namespace qorv;
using namespace qorv::bench;
using clk = std::chrono::steady_clock;

constexpr const char* kPassword = "Bench1pw";
constexpr platform::TDateTime kReportTime = 46372.0 + 6.0 / 24 + 5.0 / 1440;  // 2026-12-16 06:05
constexpr int kServers = 31;
constexpr int kRuns = 20;  // QORV_BENCH_RUNS may ask another number (at least 6)

int runs() {
  const char* v = std::getenv("QORV_BENCH_RUNS");
  const int n = v ? std::atoi(v) : 0;
  return n >= 6 ? n : kRuns;
}

// The heap's blocks in use, in MB (what the report still holds after a run).
double heap_in_use_mb() {
  const struct mallinfo2 mi = mallinfo2();
  return static_cast<double>(mi.uordblks + mi.hblkhd) / 1048576.0;
}

// This process's CPU, to the microsecond and better (a report's 40-60 ms are a few of rusage's ticks).
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double rss_mb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

void BM_Consolidated_31Servers(benchmark::State& state) {
  for (auto _ : state) {
    platform::FakeClock clock{kReportTime};
    platform::set_clock(&clock, &clock);
    char tmpl[] = "/tmp/qorvcons.XXXXXX";
    if (!mkdtemp(tmpl)) return state.SkipWithError("no temporary folder");
    const fs::path root = tmpl, sims = root / "sims", client = root / "client";
    fs::create_directories(client);
    core::env().datapath = root.string() + "/";
    std::ofstream(root / "trace");
    core::open_logs();
    core::setrec().set(core::default_setrec());
    const std::string qorvsim = build_dir() + "/standin/qorvsim";
    const char* levels[] = {"5.5.0", "6.3.4", "7.1.7", "8.1.10"};
    const int tsmvers[] = {550, 634, 717, 820};
    std::ofstream sys(client / "dsm.sys");
    core::tdreparray defs{};
    defs[1].enabled = 1;
    defs[1].name = "All";
    for (auto& f : defs[1].sections) f = 1;
    for (int s = 0; s < kServers; ++s) {
      const std::string name = fmt::format("SRV{:02}", s);
      const int nodes = s % 3 == 0 ? 500 : s % 3 == 1 ? 100 : 20;  // mixed sizes
      const int port = 1500 + s;
      std::fprintf(stderr, "making %s (%d nodes, level %s) ...\n", name.c_str(), nodes, levels[s % 4]);
      if (!run_tool({qorvsim, "--dir", sims.string(), "create", name, "--nodes", std::to_string(nodes), "--days", "2",
                     "--level", levels[s % 4], "--port", std::to_string(port), "--admin",
                     std::string("ADMIN:") + kPassword}) ||
          !run_tool({qorvsim, "--dir", sims.string(), "set", name, "report_findings=1"}))
        return state.SkipWithError("no stand-in");
      sys << "SErvername " << name << "\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n   TCPPort " << port << "\n";
      core::tservrec rec;
      core::initservrec(rec, s);
      rec.inuse = 1;
      rec.con = {"127.0.0.1", name, "ADMIN", kPassword};
      rec.port = std::to_string(port);
      rec.tsmvers = tsmvers[s % 4];
      core::servarr().set(s, rec);
      fs::create_directories(root / name);
      defs[1].servers[static_cast<size_t>(s)] = 1;
    }
    sys.close();
    std::ofstream(client / "dsm.opt") << "SErvername SRV00\n";
    core::dreprecc().set(defs);
    use_stand_in_clients(build_dir() + "/standin/dsmadmc", client, client_env(sims, client));

    reporting::ConsolidatedReport report;
    std::vector<double> walls, shares, rss, in_use;
    double self_total = 0, children_total = 0;
    size_t size = 0;
    for (int run = 0; run < runs(); ++run) {
      const double self0 = process_cpu_seconds(), children0 = cpu_seconds(RUSAGE_CHILDREN);
      const auto t0 = clk::now();
      report.run();
      walls.push_back(std::chrono::duration<double>(clk::now() - t0).count());
      const double self = process_cpu_seconds() - self0, children = cpu_seconds(RUSAGE_CHILDREN) - children0;
      self_total += self;
      children_total += children;
      shares.push_back(self + children > 0 ? self / (self + children) * 100 : 0);
      clock.advance_ms(60000);
      // The heap's free part is what the collector's heap set-up keeps for the next report (up to
      // its threshold); what a run holds is the resident memory once that is given back.
      const double kept = rss_mb();
      malloc_trim(0);
      rss.push_back(rss_mb());
      in_use.push_back(heap_in_use_mb());
      std::fprintf(stderr, "run %d: wall %.1f s, collector share %.1f %%, RSS %.1f MB (%.1f MB with the free heap "
                   "kept), heap in use %.2f MB\n", run + 1, walls.back(), shares.back(), rss.back(), kept,
                   in_use.back());
    }
    for (const auto& e : fs::directory_iterator(root))
      if (e.path().filename().string().rfind(reporting::kConsolidatedPrefix, 0) == 0) size = fs::file_size(e.path());
    std::vector<double> sorted = shares;
    std::sort(sorted.begin(), sorted.end());
    // Run 5 on: the heap has grown to what a report needs and the collector's heap set-up keeps it.
    const size_t settled = std::min<size_t>(4, rss.size() - 1);
    const double rss_settled = rss[settled], rss_last = rss.back();
    const double share = self_total + children_total > 0 ? self_total / (self_total + children_total) : 0;
    state.counters["share_min_pct"] = sorted.front();
    state.counters["share_median_pct"] = sorted[sorted.size() / 2];
    state.counters["share_max_pct"] = sorted.back();
    state.counters["rss_first_mb"] = rss.front();
    state.counters["rss_last_mb"] = rss_last;
    std::sort(walls.begin(), walls.end());
    std::printf("consolidated report over %d servers, %d runs, report %zu bytes: wall min/median/max %.1f/%.1f/%.1f s; "
                "collector share of each run's CPU min/median/max %.1f/%.1f/%.1f %%; RSS after run 1 %.1f MB, after "
                "run %zu %.1f MB, after run %d %.1f MB; heap in use after run %zu %.2f MB, after run %d %.2f MB\n",
                kServers, runs(), size, walls.front(), walls[walls.size() / 2], walls.back(), sorted.front(),
                sorted[sorted.size() / 2], sorted.back(), rss.front(), settled + 1, rss_settled, runs(), rss_last,
                settled + 1, in_use[settled], runs(), in_use.back());
    print_figure_line(fmt::format("consolidated report: collector CPU share over {} runs", runs()),
                      fmt::format("{:.3f} s", self_total), fmt::format("{:.3f} s clients", children_total), share,
                      "< 0.10", share < 0.10);
    print_figure_line(fmt::format("consolidated report: RSS after run {} / after run {}", runs(), settled + 1),
                      fmt::format("{:.1f} MB", rss_last), fmt::format("{:.1f} MB", rss_settled),
                      rss_settled > 0 ? rss_last / rss_settled : 0, "<= run 5 + 0.25 MB",
                      rss_last <= rss_settled + 0.25 && in_use.back() <= in_use[settled] + 0.25);
    std::fflush(stdout);
    core::set_client_invocation_provider({});
    for (int s = 0; s < kServers; ++s) core::initservrec(s);
    core::close_logs();
    platform::set_clock(nullptr, nullptr);
    std::error_code ec;
    fs::remove_all(root, ec);
  }
}
BENCHMARK(BM_Consolidated_31Servers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qorv::bench::collector_bench_main(argc, argv); }
