/*
 * Supplies shared plumbing for benchmarks that run client programs against simulated servers.
 * Setup writes the client option files, fills server slot 0 and installs a provider that builds
 * each client invocation on demand. The provider, server slot and clock are process-wide state, so
 * a run ends with the teardown, which puts them back before deleting the run's folder. The
 * measuring helpers read CPU time and resident memory, and the printing helpers turn a pair of
 * measurements into one verdict line.
 */
#include "bench/bench_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "core/channel/client_invocation.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/service/collector_heap.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"

namespace qorv::bench {

namespace fs = std::filesystem;

std::string build_dir() {
  // A variable that is set but empty counts as unset.
  if (const char* d = std::getenv("QORV_BUILD_DIR"); d && *d) return d;
  char exe[PATH_MAX] = {0};
  // readlink adds no terminating null, so the string below is built from the returned length n.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  fs::path self = n > 0 ? fs::path(std::string(exe, static_cast<size_t>(n))) : fs::path(".");
  return self.parent_path().parent_path().string();  // <build>/bench/<name>_bench
}

std::string sim_clock() {
  const platform::DateParts p = platform::decode(platform::now());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02} x0.0001", p.year, p.month, p.day, p.hour, p.minute,
                     p.second);
}

double cpu_seconds(int who) {
  rusage u{};
  // RUSAGE_CHILDREN covers only children that have ended and been waited for, so read it after the
  // tool has been reaped.
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// argv must not be empty: its first element also names the tool in the failure message.
bool run_tool(const std::vector<std::string>& argv) {
  platform::ProcessSpec launch;
  launch.argv = argv;
  launch.env = {"QORV_CLOCK=" + sim_clock()};
  platform::RunOptions o;
  o.deadline_ms = 900000;
  auto r = platform::PosixProcessRunner().run(launch, o);
  if (!r.started || r.exit_code != 0) {
    std::fprintf(stderr, "%s failed: %s%s\n", argv[0].c_str(), r.error.c_str(), r.output.c_str());
    return false;
  }
  return true;
}

std::vector<std::string> client_env(const fs::path& sims, const fs::path& client) {
  return {"QORV_SIM_DIR=" + sims.string(), "DSM_DIR=" + client.string(),
          "DSM_CONFIG=" + (client / "dsm.opt").string(), "DSM_LOG=" + client.string()};
}

void use_stand_in_clients(const std::string& program, const fs::path& client, const std::vector<std::string>& env) {
  // Captures copies, since the provider runs long after the caller's arguments may be gone. Each
  // call starts from the unchanged env, so exactly one freshly read clock entry is appended per
  // command.
  core::set_client_invocation_provider([program, dir = client.string(), env](int s) {
    core::ClientInvocation inv;
    inv.configured = true;
    inv.program = program;
    inv.working_dir = dir;
    inv.env = env;
    inv.env.push_back("QORV_CLOCK=" + sim_clock());
    inv.stanza = core::servarr().get(s).name();
    inv.client_level = 8110;
    return inv;
  });
}

core::tservrec use_one_server(const fs::path& client, const std::string& name, int port, const std::string& password) {
  // The folder must already exist, as ofstream creates none. The temporary stream closes at the
  // end of the statement, so the file is complete before a client starts.
  std::ofstream(client / "dsm.sys") << "SErvername " << name << "\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n"
                                    << "   TCPPort " << port << "\n";
  std::ofstream(client / "dsm.opt") << "SErvername " << name << "\n";
  core::tservrec rec;
  core::initservrec(rec, 0);
  rec.inuse = 1;
  rec.con = {"127.0.0.1", name, "ADMIN", password};
  rec.port = std::to_string(port);
  rec.tsmvers = 820;
  core::servarr().set(0, rec);
  return rec;
}

void print_trace_tail(const fs::path& root) {
  std::ifstream t(root / "qorv_trace.txt");
  std::string line, tail;
  while (std::getline(t, line)) tail = tail.size() > 20000 ? line + "\n" : tail + line + "\n";
  std::fprintf(stderr, "%s", tail.c_str());
}

void end_one_server_run(const fs::path& root) {
  core::set_client_invocation_provider({});
  core::tservrec rec;
  core::initservrec(rec, 0);
  core::servarr().set(0, rec);
  // Logs close before their folder is removed below.
  core::close_logs();
  platform::set_clock(nullptr, nullptr);
  std::error_code ec;
  fs::remove_all(root, ec);
}

void print_figure_line(const std::string& what, const std::string& figure, const std::string& anchor, double ratio,
                       const std::string& goal, bool holds) {
  std::printf("FIGURE | %s | %s | %s | %.3f | %s | %s\n", what.c_str(), figure.c_str(), anchor.c_str(), ratio,
              goal.c_str(), holds ? "yes" : "NO");
  std::fflush(stdout);
}

void print_figure(const std::string& what, double figure, double anchor, const char* unit, double goal_max) {
  // A zero anchor gives ratio 0, which would meet the goal, so the verdict also requires a
  // positive anchor. For example, 10.5 against 10 gives 1.050 and holds at 1.10.
  const double ratio = anchor > 0 ? figure / anchor : 0;
  print_figure_line(what, fmt::format("{:.3f} {}", figure, unit), fmt::format("{:.3f} {}", anchor, unit), ratio,
                    fmt::format("<= {:.2f}", goal_max), anchor > 0 && ratio <= goal_max);
}

double rss_bytes() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  // statm counts pages: 512 resident pages of 4,096 bytes give 2,097,152.
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
}

int collector_bench_main(int argc, char** argv) {
  core::set_up_collector_heap();  // as the collector's main
  // Initialize removes the flags it knows from argv, so whatever remains is reported and ends the
  // run with 1.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace qorv::bench
