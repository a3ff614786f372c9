// localquery of a large select against the stand-in (a 5,000-node server with 30 days of
// summary rows): one day's rows (about 0.9 MB) and all of them (about 27 MB), each followed by
// a walk over every cell as a caller does. The anchor is a bare read: the same client command
// spawned, its whole output kept in one string, the child reaped. Wall time and this process's
// own CPU (the stand-in's is the children's) are printed side by side, goal within 1.10x.
#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "bench/bench_support.h"
#include "core/base/service_env.h"
#include "core/channel/client_invocation.h"
#include "core/channel/submit_job.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/text/work_table.h"
#include "platform/process/process_runner.h"

namespace {

namespace fs = std::filesystem;
using namespace qorv;
using namespace qorv::bench;

constexpr const char* kPassword = "Bench1pw";
constexpr const char* kDay = "select * from summary where start_time>current_timestamp - 1 days";
constexpr const char* kAll = "select * from summary";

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
    platform::ProcessSpec launch;
    launch.argv = {build_dir() + "/standin/qorvsim", "--dir", sims.string(), "create", "BIG", "--nodes", "5000",
                   "--days", "30", "--port", "1500", "--admin", std::string("ADMIN:") + kPassword};
    launch.inherit_env = true;
    auto r = platform::PosixProcessRunner().run(launch, {});
    if (!r.started || r.exit_code != 0) {
      std::fprintf(stderr, "cannot create the simulated server: %s%s\n", r.error.c_str(), r.output.c_str());
      return;
    }
    std::ofstream(client / "dsm.sys") << "SErvername BIG\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n"
                                         "   TCPPort 1500\n";
    std::ofstream(client / "dsm.opt") << "SErvername BIG\n";
    env = {"QORV_SIM_DIR=" + sims.string(), "DSM_DIR=" + client.string(),
           "DSM_CONFIG=" + (client / "dsm.opt").string(), "DSM_LOG=" + client.string()};
    core::env().datapath = root.string() + "/";
    std::ofstream(root / "trace");
    core::open_logs();
    core::tservrec rec;
    core::initservrec(rec, 0);
    rec.inuse = 1;
    rec.con = {"127.0.0.1", "BIG", "ADMIN", kPassword};
    rec.port = "1500";
    core::servarr().set(0, rec);
    core::setrec().update([](core::tsetrec& s) { s.command_timeout_minutes() = 15; });
    core::set_client_invocation_provider([this](int) {
      core::ClientInvocation inv;
      inv.configured = true;
      inv.program = program;
      inv.working_dir = client.string();
      inv.env = env;
      inv.stanza = "BIG";
      return inv;
    });
    ok = true;
  }
  ~Fixture() {
    core::close_logs();
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

// Spawns the client with the arguments the channel uses and keeps its whole output.
size_t bare_read(const Fixture& f, const char* select) {
  std::vector<std::string> args = {f.program, "-se=BIG", "-id=ADMIN", std::string("-pa=") + kPassword, "-tab", select};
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
  std::string text;
  if (rc == 0) {
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    waitpid(pid, nullptr, 0);
  }
  close(out[0]);
  return text.size();
}

// localquery and a walk over every cell; returns the bytes of the cells.
size_t query_and_walk(const char* select, int* rows_out) {
  core::WorkTable grid;
  const int rows = core::localquery("bench", 0, select, grid);
  size_t bytes = 0;
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < grid.col_count(); ++c) bytes += grid.cell_view(c, r).size();
  *rows_out = rows;
  return bytes;
}

double cpu_ms() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Localquery and bare runs in pairs, each pair's two side by side in time (and in turn the one
// or the other first), so that the machine's ups and downs hit both alike; the goal is the
// median of the pairs' ratios.
void compare(const Fixture& f, const char* name, const char* select, int runs) {
  using clk = std::chrono::steady_clock;
  std::vector<double> bare, lq, bare_cpu, lq_cpu, ratios;
  size_t out_bytes = 0;
  int rows = 0;
  for (int i = 0; i < runs + 1; ++i) {
    double wall[2] = {}, cpu[2] = {};  // bare, localquery
    for (int k = 0; k < 2; ++k) {
      const int side = (i + k) % 2;
      const double c0 = cpu_ms();
      const auto t0 = clk::now();
      if (side == 0)
        out_bytes = bare_read(f, select);
      else
        query_and_walk(select, &rows);
      cpu[side] = cpu_ms() - c0;
      wall[side] = std::chrono::duration<double, std::milli>(clk::now() - t0).count();
    }
    if (i == 0) continue;  // the first pair warms the caches
    bare.push_back(wall[0]);
    lq.push_back(wall[1]);
    bare_cpu.push_back(cpu[0]);
    lq_cpu.push_back(cpu[1]);
    ratios.push_back(wall[0] > 0 ? wall[1] / wall[0] : 0);
  }
  std::sort(lq.begin(), lq.end());
  const double b = median(bare), q = median(lq), ratio = median(ratios);
  std::printf("localquery %s (%.1f MB, %d rows): %.1f ms (min %.1f, max %.1f), bare read %.1f ms, %.3fx "
              "(goal <= 1.10) %s; this process's CPU %.1f ms against %.1f ms\n",
              name, out_bytes / 1048576.0, rows, q, lq.front(), lq.back(), b, ratio, ratio <= 1.10 ? "OK" : "OVER",
              median(lq_cpu), median(bare_cpu));
  print_figure_line(std::string("localquery ") + name + " / bare read (wall, median of the pairs' ratios)",
                    fmt::format("{:.3f} ms", q), fmt::format("{:.3f} ms", b), ratio, "<= 1.10", b > 0 && ratio <= 1.10);
}

}  // namespace

// "day" or "all" runs one of the two (for a profile).
int main(int argc, char** argv) {
  const std::string only = argc > 1 && argv[1][0] != '-' ? argv[1] : "";
  Fixture f;
  if (!f.ok) return 1;
  if (only.empty() || only == "day") compare(f, "of one day", kDay, 15);
  if (only.empty() || only == "all") compare(f, "of 30 days", kAll, 15);
  return 0;
}
