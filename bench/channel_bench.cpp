// The command channel's own cost: submitjob of a short select against the stand-in beside a bare
// spawn-and-read of the same client command, the parse of a tab output at the output cap, and
// the memory over 1,000 commands.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "core/base/service_env.h"
#include "core/channel/batch_command.h"
#include "core/channel/client_invocation.h"
#include "core/channel/output_walk.h"
#include "core/channel/submit_job.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/process/process_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace qorv;
using namespace qorv::bench;

constexpr const char* kSelect = "select node_name,domain_name,platform_name from nodes";
constexpr const char* kPassword = "Bench1pw";

// The stand-in with one simulated server, the collector's client folder, trace on.
struct Fixture {
  fs::path root, sims, client;
  std::string program;
  std::vector<std::string> env;
  bool ok = false;

  Fixture() {
    char tmpl[] = "/tmp/qorvbench.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    sims = root / "sims";
    client = root / "client";
    fs::create_directories(client);
    program = build_dir() + "/standin/dsmadmc";
    std::string qorvsim = build_dir() + "/standin/qorvsim";
    platform::ProcessSpec launch;
    launch.argv = {qorvsim, "--dir", sims.string(), "create", "BENCH1", "--nodes", "20", "--days", "2", "--port",
                 "1500", "--admin", std::string("ADMIN:") + kPassword};
    launch.inherit_env = true;
    auto r = platform::PosixProcessRunner().run(launch, {});
    if (!r.started || r.exit_code != 0) {
      std::fprintf(stderr, "cannot create the simulated server with %s: %s%s\n", qorvsim.c_str(), r.error.c_str(),
                   r.output.c_str());
      return;
    }
    std::ofstream(client / "dsm.sys") << "SErvername BENCH1\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n"
                                         "   TCPPort 1500\n";
    std::ofstream(client / "dsm.opt") << "SErvername BENCH1\n";
    env = {"QORV_SIM_DIR=" + sims.string(), "DSM_DIR=" + client.string(),
           "DSM_CONFIG=" + (client / "dsm.opt").string(), "DSM_LOG=" + client.string()};

    core::env().datapath = root.string() + "/";
    std::ofstream(root / "trace");
    core::open_logs();
    core::tservrec rec;
    core::initservrec(rec, 0);
    rec.inuse = 1;
    rec.con = {"127.0.0.1", "BENCH1", "ADMIN", kPassword};
    rec.port = "1500";
    core::servarr().set(0, rec);
    core::setrec().update([](core::tsetrec& s) { s.command_timeout_minutes() = 15; });
    core::set_client_invocation_provider([this](int) {
      core::ClientInvocation inv;
      inv.configured = true;
      inv.program = program;
      inv.working_dir = client.string();
      inv.env = env;
      inv.stanza = "BENCH1";
      return inv;
    });
    ok = true;
  }
  ~Fixture() {
    core::close_logs();
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  std::vector<std::string> argv() const {
    return {program, "-se=BENCH1", "-id=ADMIN", std::string("-pa=") + kPassword, "-tab", kSelect};
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// The bare run: spawn the client with the same arguments, read its output to the end, reap it.
size_t bare_run(const Fixture& f) {
  auto args = f.argv();
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  auto envs = f.env;
  std::vector<char*> envp;
  for (auto& e : envs) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (pipe(out) != 0) return 0;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  posix_spawn_file_actions_addclose(&fa, out[0]);
  posix_spawn_file_actions_addchdir_np(&fa, f.client.c_str());
  pid_t pid;
  int rc = posix_spawn(&pid, args[0].c_str(), &fa, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  close(out[1]);
  size_t total = 0;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) total += static_cast<size_t>(n);
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  return total;
}

size_t channel_run() {
  std::vector<std::string> rows;
  int rc = core::submitjob("bench", 0, kSelect, "ADMIN", kPassword, true, rows);
  return rc == 0 ? rows.size() : 0;
}

void BM_SubmitjobSelect(benchmark::State& state) {
  if (!fixture().ok) return state.SkipWithError("no stand-in");
  for (auto _ : state) {
    size_t rows = channel_run();
    if (rows == 0) return state.SkipWithError("submitjob failed");
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_SubmitjobSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareSpawnSelect(benchmark::State& state) {
  if (!fixture().ok) return state.SkipWithError("no stand-in");
  for (auto _ : state) benchmark::DoNotOptimize(bare_run(fixture()));
}
BENCHMARK(BM_BareSpawnSelect)->Unit(benchmark::kMillisecond)->UseRealTime();

// Client output of a select at the output cap: the head, then TAB rows, then the end lines.
const std::string& cap_output() {
  static const std::string text = [] {
    std::string s =
        "IBM Spectrum Protect\nCommand Line Administrative Interface - Version 8, Release 1, Level 10.0\n\n"
        "Session established with server BENCH1: Linux/x86_64\n  Server date/time: 12/16/2026 03:24:05\n\n"
        "ANS8000I Server command: 'select * from summary'.\n";
    const std::string row =
        "2026-12-16 03:24:05.000000\t2026-12-16 03:54:05.000000\tBACKUP\t1234\tNODE_00017\tSTANDARD\t"
        "9876543210\t12345\t0\t1\tYES\n";
    s.reserve(core::kOutputCap);
    while (s.size() + row.size() <= core::kOutputCap - 40) s += row;
    s += "\nANS8002I Highest return code was 0.\n\n";
    return s;
  }();
  return text;
}

// One parse as submitjob does it: the runner's buffer handed over, converted, the head found,
// the lines after it cut and the rows made.
size_t parse_once(std::string buffer) {
  core::BatchOutput out;
  core::clean_output(std::move(buffer), false, "dsmadmc -se=BENCH1 -tab select * from summary", out);
  std::vector<std::string> rows;
  core::walk_output(out.body_lines(), 0, true, core::kBatchWalk, rows);
  return rows.size();
}

void BM_ParseTabOutputAtCap(benchmark::State& state) {
  const std::string& raw = cap_output();
  size_t rows_made = 0;
  for (auto _ : state) {
    // The runner hands its buffer over; making the copy and freeing the rows is not the parse.
    state.PauseTiming();
    std::string buffer = raw;
    auto out = std::make_unique<core::BatchOutput>();
    auto rows = std::make_unique<std::vector<std::string>>();
    state.ResumeTiming();
    core::clean_output(std::move(buffer), false, "dsmadmc -se=BENCH1 -tab select * from summary", *out);
    core::walk_output(out->body_lines(), 0, true, core::kBatchWalk, *rows);
    benchmark::DoNotOptimize(rows->data());
    state.PauseTiming();
    rows_made = rows->size();
    rows.reset();
    out.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * raw.size()));
  state.counters["rows"] = static_cast<double>(rows_made);
}
BENCHMARK(BM_ParseTabOutputAtCap)->Unit(benchmark::kMillisecond);

// The same in a process whose allocator keeps what was freed (a long-running collector's heap):
// what is left is the parse itself, without the first touch of fresh pages. Registered last, as
// the allocator setting stays.
void BM_ParseTabOutputAtCapWarmHeap(benchmark::State& state) {
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  benchmark::DoNotOptimize(parse_once(cap_output()));  // the heap's first growth
  BM_ParseTabOutputAtCap(state);
}
BENCHMARK(BM_ParseTabOutputAtCapWarmHeap)->Unit(benchmark::kMillisecond);

long rss_kb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// How fast this machine hands out fresh memory (first touch of new pages), for reading the
// parse figures: on some virtual machines it is slower than the parse itself.
void report_fresh_memory_rate() {
  constexpr size_t n = 40u << 20;
  auto t0 = std::chrono::steady_clock::now();
  char* p = static_cast<char*>(mmap(nullptr, n, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
  if (p == MAP_FAILED) return;
  for (size_t i = 0; i < n; i += 4096) p[i] = 1;
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  munmap(p, n);
  std::printf("fresh memory on this machine: %.0f MB/s (first touch of 40 MB in %.0f ms)\n", 40.0 * 1.048576 / (ms / 1000),
              ms);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Channel and bare runs interleaved, so that the machine's ups and downs hit both alike.
void report_overhead_and_memory() {
  Fixture& f = fixture();
  if (!f.ok) return;
  using clk = std::chrono::steady_clock;
  std::vector<double> bare, chan;
  for (int i = 0; i < 5; ++i) {
    bare_run(f);
    channel_run();
  }
  for (int i = 0; i < 100; ++i) {
    auto t0 = clk::now();
    bare_run(f);
    auto t1 = clk::now();
    channel_run();
    auto t2 = clk::now();
    bare.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    chan.push_back(std::chrono::duration<double, std::milli>(t2 - t1).count());
  }
  double b = median(bare), c = median(chan);
  double overhead = b > 0 ? (c - b) / b * 100 : 0;
  std::printf("channel overhead: submitjob %.2f ms, bare spawn-and-read %.2f ms, ratio %.3f, overhead %.1f %% "
              "(limit 10 %%) %s\n",
              c, b, b > 0 ? c / b : 0, overhead, overhead < 10 ? "OK" : "OVER");
  bench::print_figure("channel: submitjob / bare spawn-and-read (wall)", c, b, "ms", 1.10);

  long before = rss_kb();
  for (int i = 0; i < 1000; ++i) channel_run();
  long after = rss_kb();
  std::printf("memory over 1,000 commands: %ld kB -> %ld kB (%+ld kB) %s\n", before, after, after - before,
              after - before < 8192 ? "flat" : "GROWS");
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // Before the benchmarks: the warm-heap parse changes the allocator's settings for good.
  report_overhead_and_memory();
  report_fresh_memory_rate();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
