// A whole daily report of a 5,000-node server with 50 owner groups of 100 nodes each, built by
// the real builder through the stand-in's administrative client, with a finding in every section
// and a day of 1,500 messages, three times over (QORV_REPORT_RUNS). The collector's CPU, to the
// nanosecond over all the reports, is printed as its share of all the CPU of the run (goal under a
// tenth; the clients' selects are the work a report cannot avoid), with its share of the wall time
// beside it, and the resident memory the runs add.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/channel/client_invocation.h"
#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/text/grid_pool.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"
#include "reporting/report_builder.h"
#include "reporting/report_context.h"
#include "reporting/report_sections.h"

namespace {

namespace fs = std::filesystem;
using namespace qorv;
using namespace qorv::bench;
using clk = std::chrono::steady_clock;

constexpr const char* kPassword = "Bench1pw";
constexpr platform::TDateTime kReportTime = 46372.0 + 6.0 / 24 + 5.0 / 1440;  // 2026-12-16 06:05
constexpr int kNodes = 5000;
constexpr int kGroups = 50;

long minor_faults() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_minflt;
}

double rss_mb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// This process's CPU to the nanosecond: a report's 40-60 ms are a few of rusage's ticks.
double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Reports built one after another on the same server (QORV_REPORT_RUNS, default 3).
int report_runs() {
  const char* v = std::getenv("QORV_REPORT_RUNS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 3;
}

double peak_rss_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;
}

void BM_DailyReport_5000Nodes50Groups(benchmark::State& state) {
  for (auto _ : state) {
    platform::FakeClock clock{kReportTime};
    platform::set_clock(&clock, &clock);
    char tmpl[] = "/tmp/qorvreport.XXXXXX";
    if (!mkdtemp(tmpl)) return state.SkipWithError("no temporary folder");
    const fs::path root = tmpl, sims = root / "sims", client = root / "client";
    fs::create_directories(client);
    core::env().datapath = root.string() + "/";
    std::ofstream(root / "trace");
    core::open_logs();
    core::setrec().set(core::default_setrec());  // the command timeout among them
    const std::string qorvsim = build_dir() + "/standin/qorvsim";
    std::fprintf(stderr, "making a %d-node simulated server ...\n", kNodes);
    if (!run_tool({qorvsim, "--dir", sims.string(), "create", "BIG1", "--nodes", std::to_string(kNodes), "--days", "2",
                   "--level", "8.1.10", "--port", "1500", "--admin", std::string("ADMIN:") + kPassword, "--report-findings"}) ||
        !run_tool({qorvsim, "--dir", sims.string(), "set", "BIG1", "report_findings=1", "report_messages=1500"}))
      return state.SkipWithError("no stand-in");
    core::tservrec rec = use_one_server(client, "BIG1", 1500, kPassword);
    fs::create_directories(root / "BIG1");
    use_stand_in_clients(build_dir() + "/standin/dsmadmc", client, client_env(sims, client));

    // 50 owner groups of 100 nodes each, every one with its daily sub-report (no addresses: built,
    // not mailed), and one definition of every section without recipients.
    reporting::RunSnapshot snap;
    snap.settings = core::default_setrec();
    snap.server = rec;
    snap.defs[1].enabled = 1;
    snap.defs[1].name = "All";
    for (auto& f : snap.defs[1].sections) f = 1;
    {
      core::PooledGrid nodes = core::getgrid();
      const int n = core::localquery("100", 0, "select node_name from nodes", *nodes);
      for (int g = 0; g < kGroups; ++g) snap.groups.push_back({"0", fmt::format("Group {:02}", g), "", "", "0010"});
      for (int r = 0; r < n; ++r) snap.node_groups.push_back({nodes->cell(0, r), r % kGroups});
    }

    const double rss0 = rss_mb();
    const double self0 = process_cpu_seconds(), children0 = cpu_seconds(RUSAGE_CHILDREN);
    const long faults0 = minor_faults();
    const auto t0 = clk::now();
    bool saved = true;
    double query_cpu = 0;
    const int runs = report_runs();
    for (int run = 0; run < runs; ++run) {
      bool saved_now = false;
      reporting::RepContext c;
      c.snapshot = [&](int) { return snap; };
      // The collector's CPU inside the queries (starting the client, reading and parsing its
      // output) apart from the building of the pages.
      const reporting::QueryFn runner = reporting::localquery_runner();
      c.query = [&](int slot, const std::string& q, core::WorkTable& g) {
        const double before = cpu_seconds(RUSAGE_SELF);
        const int n = runner(slot, q, g);
        query_cpu += cpu_seconds(RUSAGE_SELF) - before;
        return n;
      };
      // The CPU of each section of 10 ms or more: the builder asks whether to stop before each
      // one and at the end.
      std::vector<double> marks;
      // On a thread of its own, as the collector's report thread runs it.
      std::thread worker([&] {
        saved_now = reporting::builddailyrep(c, 0, [&] {
          marks.push_back(cpu_seconds(RUSAGE_SELF));
          return false;
        });
      });
      worker.join();
      saved = saved && saved_now;
      const auto& list = reporting::report_sections();
      for (size_t i = 0; i + 1 < marks.size() && i < list.size(); ++i)
        if (marks[i + 1] - marks[i] >= 0.01)
          std::fprintf(stderr, "  section %-34s %.3f s\n", list[i].name, marks[i + 1] - marks[i]);
      size_t sub_lines = 0;
      for (const auto& s : c.subreps) sub_lines += s.size();
      // QORV_REPORT_DUMP=folder keeps the full report, the definition's and each sub-report's
      // lines there, to compare two builds of the collector byte for byte.
      if (const char* dump = std::getenv("QORV_REPORT_DUMP"); dump && *dump) {
        auto write = [&](const std::string& name, const auto& lines) {
          std::ofstream out(fs::path(dump) / name, std::ios::binary);
          for (const auto& l : lines) out << l << "\n";
        };
        fs::create_directories(dump);
        write("full.txt", c.mainlist);
        write("definition1.txt", c.deflists[1]);
        for (size_t g = 0; g < c.subreps.size(); ++g) write(fmt::format("group{:02}.txt", g), c.subreps[g]);
      }
      state.counters["report_lines"] = static_cast<double>(c.mainlist.size());
      state.counters["subreport_lines"] = static_cast<double>(sub_lines);
      state.counters["rss_added_mb"] = rss_mb() - rss0;
    }
    const double wall = std::chrono::duration<double>(clk::now() - t0).count();
    const double self = process_cpu_seconds() - self0, children = cpu_seconds(RUSAGE_CHILDREN) - children0;
    // The goal's share: the collector's CPU against all the CPU of the run (its own and the
    // clients'), which is the wall time of the run on an idle machine, where the collector waits
    // while a client runs. Against the wall time of a loaded machine it would look smaller; that
    // figure is printed beside it.
    const double share = self + children > 0 ? self / (self + children) * 100 : 0;
    const double wall_share = wall > 0 ? self / wall * 100 : 0;
    const double added = state.counters["rss_added_mb"];
    state.counters["wall_s"] = wall;
    state.counters["collector_cpu_s"] = self;
    state.counters["clients_cpu_s"] = children;
    state.counters["share_pct"] = share;
    state.counters["share_of_wall_pct"] = wall_share;
    state.counters["collector_query_cpu_s"] = query_cpu;
    state.counters["collector_page_faults"] = static_cast<double>(minor_faults() - faults0);
    std::printf("%d daily reports of %d nodes, %d owner groups: %s, %.0f lines, %.0f sub-report lines; wall %.1f s; CPU "
                "collector %.2f s (%.2f s of it in the queries), clients (anchor) %.2f s: collector share %.1f %% (goal < 10 %%) %s (%.1f %% of the wall time); RSS added "
                "%.1f MB (goal < 50 MB) %s, peak %.0f MB\n",
                runs, kNodes, kGroups, saved ? "saved" : "NOT SAVED", state.counters["report_lines"].value,
                state.counters["subreport_lines"].value, wall, self, query_cpu, children, share, share < 10 ? "OK" : "OVER", wall_share, added,
                added < 50 ? "OK" : "OVER", peak_rss_mb());
    std::fflush(stdout);
    print_figure_line(fmt::format("daily report of {} nodes: collector CPU share over {} reports", kNodes, runs),
                      fmt::format("{:.3f} s", self), fmt::format("{:.3f} s clients", children), share / 100, "< 0.10",
                      share < 10);
    print_figure_line("daily report: RSS added", fmt::format("{:.1f} MB", added), "-", 0, "< 50 MB", added < 50);

    if (!saved || state.counters["report_lines"].value < 100) {
      // Something kept the selects from the server: the trace says what.
      print_trace_tail(root);
    }
    end_one_server_run(root);
    if (!saved) state.SkipWithError("the report was not saved");
  }
}
BENCHMARK(BM_DailyReport_5000Nodes50Groups)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qorv::bench::collector_bench_main(argc, argv); }
