// The whole 365-day history run for 31 simulated servers of mixed size and level on the three
// workers: wall time, and the share of each worker's time spent outside the client processes.
// QORV_HISTORY_BENCH_SCALE (default 1) multiplies the node counts.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/channel/client_invocation.h"
#include "core/daydb/database_slots.h"
#include "core/history/history_run.h"
#include "core/log/audit_list.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/process/process_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace qorv;
using clk = std::chrono::steady_clock;

constexpr const char* kPassword = "Bench1pw";
constexpr int kServers = 31;

std::string build_dir() {
  if (const char* d = std::getenv("QORV_BUILD_DIR"); d && *d) return d;
  char exe[PATH_MAX] = {0};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  fs::path self = n > 0 ? fs::path(std::string(exe, static_cast<size_t>(n))) : fs::path(".");
  return self.parent_path().parent_path().string();  // <build>/bench/history_bench
}

int scale() {
  const char* s = std::getenv("QORV_HISTORY_BENCH_SCALE");
  const int v = s ? std::atoi(s) : 1;
  return v > 0 ? v : 1;
}

// The real runner, with the time each worker thread spends inside it.
class TimingRunner : public platform::ProcessRunner {
 public:
  struct Span {
    clk::time_point first{}, last{};
    clk::duration inside{};
    int runs = 0;
  };
  platform::RunResult run(const platform::ProcessSpec& launch, const platform::RunOptions& opt) override {
    const auto t0 = clk::now();
    platform::RunResult r = real_.run(launch, opt);
    const auto t1 = clk::now();
    std::lock_guard l(mu_);
    Span& s = spans_[std::this_thread::get_id()];
    if (s.runs++ == 0) s.first = t0;
    s.last = t1;
    s.inside += t1 - t0;
    return r;
  }
  int spawn_detached(const platform::ProcessSpec& launch, platform::ExitHandler on_exit, std::string* error) override {
    return real_.spawn_detached(launch, std::move(on_exit), error);
  }
  std::map<std::thread::id, Span> take() {
    std::lock_guard l(mu_);
    return std::exchange(spans_, {});
  }

 private:
  platform::PosixProcessRunner real_;
  std::mutex mu_;
  std::map<std::thread::id, Span> spans_;
};

struct Fixture {
  fs::path root, sims, client;
  std::string program;
  std::vector<std::string> env;
  int nodes_total = 0;
  bool ok = false;

  Fixture() {
    char tmpl[] = "/tmp/qorvhistbench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    sims = root / "sims";
    client = root / "client";
    fs::create_directories(client);
    program = build_dir() + "/standin/dsmadmc";
    const std::string qorvsim = build_dir() + "/standin/qorvsim";
    const char* levels[] = {"5.5.7", "6.3.5", "7.1.7", "8.1.10"};
    const int tsmvers[] = {557, 635, 717, 820};
    const int sizes[] = {6, 12, 25, 50};
    std::string stanzas;
    core::env().datapath = root.string() + "/";
    std::ofstream(root / "trace");
    core::open_logs();
    core::setrec().update([](core::tsetrec& s) { s.int_[21] = 15; });
    core::databases().set_name_source([](int s) {
      const core::tservrec r = core::servarr().get(s);
      return r.inuse != 0 ? r.con[1] : std::string();
    });
    std::fprintf(stderr, "making %d simulated servers ...\n", kServers);
    for (int s = 0; s < kServers; ++s) {
      const std::string name = fmt::format("BENCH{:02}", s);
      const int nodes = sizes[s % 4] * scale();
      nodes_total += nodes;
      platform::ProcessSpec launch;
      launch.argv = {qorvsim, "--dir", sims.string(), "create", name, "--nodes", std::to_string(nodes), "--days", "3",
                   "--level", levels[(s / 4) % 4], "--port", std::to_string(1500 + s), "--seed",
                   std::to_string(100 + s), "--admin", std::string("ADMIN:") + kPassword};
      launch.inherit_env = true;
      auto r = platform::PosixProcessRunner().run(launch, {});
      if (!r.started || r.exit_code != 0) {
        std::fprintf(stderr, "cannot create %s with %s: %s%s\n", name.c_str(), qorvsim.c_str(), r.error.c_str(),
                     r.output.c_str());
        return;
      }
      stanzas += fmt::format("SErvername {}\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n   TCPPort {}\n",
                             name, 1500 + s);
      core::tservrec rec;
      core::initservrec(rec, s);
      rec.inuse = 1;
      rec.con = {"127.0.0.1", name, "ADMIN", kPassword};
      rec.port = std::to_string(1500 + s);
      rec.tsmvers = tsmvers[(s / 4) % 4];
      core::servarr().set(s, rec);
      core::databases().create(s);
      core::databases().load(s);
    }
    std::ofstream(client / "dsm.sys") << stanzas;
    std::ofstream(client / "dsm.opt") << "SErvername BENCH00\n";
    env = {"QORV_SIM_DIR=" + sims.string(), "DSM_DIR=" + client.string(),
           "DSM_CONFIG=" + (client / "dsm.opt").string(), "DSM_LOG=" + client.string()};
    core::set_client_invocation_provider([this](int s) {
      core::ClientInvocation inv;
      inv.configured = true;
      inv.program = program;
      inv.working_dir = client.string();
      inv.env = env;
      inv.stanza = core::servarr().get(s).con[1];
      inv.client_level = 8110;
      return inv;
    });
    ok = true;
  }
  ~Fixture() {
    core::set_client_invocation_provider({});
    core::databases().free_all();
    core::close_logs();
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

double seconds(clk::duration d) { return std::chrono::duration<double>(d).count(); }

double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void BM_HistoryRun31Servers(benchmark::State& state) {
  static Fixture f;
  if (!f.ok) return state.SkipWithError("no stand-in");
  TimingRunner runner;
  platform::set_process_runner(&runner);
  for (auto _ : state) {
    const double self0 = cpu_seconds(RUSAGE_SELF), children0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = clk::now();
    core::build365data(true);
    if (!core::wait_history(3600 * 1000)) return state.SkipWithError("the run did not end");
    const double wall = seconds(clk::now() - t0);
    const double self = cpu_seconds(RUSAGE_SELF) - self0, children = cpu_seconds(RUSAGE_CHILDREN) - children0;

    double span = 0, inside = 0;
    int runs = 0;
    for (auto& [id, s] : runner.take()) {
      span += seconds(s.last - s.first);
      inside += seconds(s.inside);
      runs += s.runs;
    }
    const double outside = span > 0 ? (span - inside) / span * 100 : 0;
    const double cpu_share = self + children > 0 ? self / (self + children) * 100 : 0;
    int ended_ok = 0;
    for (const std::string& line : core::audit_lines())
      ended_ok += line.find("History collection ended OK") != std::string::npos;
    core::clear_audit_list();
    state.counters["wall_s"] = wall;
    state.counters["clients"] = runs;
    state.counters["outside_pct"] = outside;
    state.counters["cpu_share_pct"] = cpu_share;
    std::printf("history run: %d servers (%d nodes), %d ended OK, %d client runs, wall %.1f s; per worker %.1f s, "
                "%.1f s of it inside the client runs: collector share %.2f %% (limit 10 %%) %s; CPU: collector "
                "%.1f s, clients %.1f s (%.1f %%)\n",
                kServers, f.nodes_total, ended_ok, runs, wall, span / 3, inside / 3, outside,
                outside < 10 ? "OK" : "OVER", self, children, cpu_share);
  }
  platform::set_process_runner(nullptr);
}
BENCHMARK(BM_HistoryRun31Servers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
