// One server's daily report at site size: a 5,000-node simulated server with a finding in every
// section and 50 owner groups, built by the real builder through the stand-in client. The anchor
// is the clients' own CPU (every select starts the administrative client once): the collector's
// share of the CPU is printed with its goal, and what the run adds to the collector's resident
// memory with its own.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/channel/client_invocation.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/owners/owner_list.h"
#include "core/owners/owner_lists.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"
#include "reporting/report_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace qorv;
using clk = std::chrono::steady_clock;

constexpr const char* kPassword = "Bench1pw";
constexpr const char* kServer = "REP5000";
// The value counts days, with the time as a fraction: 6 * 60 + 5 = 365 minutes of 1,440.
constexpr platform::TDateTime kReportTime = 46372.0 + (6 * 60 + 5) / 1440.0;  // 2026-12-16 06:05

// A non-empty QORV_BUILD_DIR wins; otherwise the folder is taken from the running program's own
// path, two levels up.
std::string build_dir() {
  if (const char* d = std::getenv("QORV_BUILD_DIR"); d && *d) return d;
  char exe[PATH_MAX] = {0};
  // readlink() writes no terminating zero, so the string is cut by the returned length; -1 means
  // failure.
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  fs::path self = n > 0 ? fs::path(std::string(exe, static_cast<size_t>(n))) : fs::path(".");
  return self.parent_path().parent_path().string();  // <build>/bench/daily_report_bench
}

// Reads the platform clock, so the fake clock must be installed first. The simulated server and
// its clients then live on the collector's date.
std::string sim_clock() {
  const platform::DateParts p = platform::decode(platform::now());
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02} x0.0001", p.year, p.month, p.day, p.hour, p.minute,
                     p.second);
}

// User plus system time. RUSAGE_CHILDREN counts only children that have ended and been waited for,
// so a client still running is missing from the figure.
double cpu_seconds(int who) {
  rusage u{};
  getrusage(who, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// The second field of statm is the resident size in pages; the first is read only to step over it.
// An unreadable file gives 0.
double rss_mb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// 50 groups by node-name prefix over the generated names (WINFS0001, LNX0001, ...), none with a
// daily sub-report mail: the routing into every sub-report is measured, the mailing is not.
std::string owner_groups() {
  std::string file;
  int g = 0;
  // Ten prefixes times five digits make the 50 groups. g runs on across both loops: g = 7 falls on
  // the second prefix with d = 2, so Group 07 takes WINFS12.
  for (const char* prefix : {"WINFS0", "WINFS1", "LNX0", "LNX1", "AIX0", "SQL0", "ORA0", "VMDM0", "HYPV0", "NAS0"})
    for (int d = 0; d < 5; ++d, ++g)
      file += fmt::format("1\r\nGroup {:02}\r\ngroup{:02}@example.com\r\n{}{}\r\n0000\r\n", g, g, prefix, d);
  return file;
}

// Everything the report needs, built in the constructor and undone in the destructor. An early
// return leaves ok false, yet the object counts as constructed, so the destructor still runs and
// must cope with a half-built site.
struct Site {
  fs::path root, sims, client;
  bool ok = false;
  platform::FakeClock clock{kReportTime};

  Site() {
    // Must precede every sim_clock() call below, or the simulated data would be dated by another
    // clock than the report.
    platform::set_clock(&clock, &clock);
    char tmpl[] = "/tmp/qorvreport.XXXXXX";
    // mkdtemp() fills in the X's in place, hence the writable array. On failure root stays empty,
    // which the destructor tests.
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    sims = root / "sims";
    client = root / "client";
    fs::create_directories(client);
    fs::create_directories(root / kServer);
    const std::string program = build_dir() + "/standin/dsmadmc";
    core::env().datapath = root.string() + "/";
    std::ofstream(root / "trace");
    core::open_logs();
    core::tsetrec st = core::default_setrec();
    st.bol[2] = 1;
    core::setrec().set(st);
    std::fprintf(stderr, "making a 5000-node simulated server ...\n");
    platform::ProcessSpec launch;
    launch.argv = {build_dir() + "/standin/qorvsim", "--dir", sims.string(), "create", kServer, "--nodes", "5000",
                   "--days", "3", "--level", "8.1.10", "--port", "1500", "--seed", "5000", "--report-findings",
                   "--admin", std::string("ADMIN:") + kPassword};
    launch.env = {"QORV_CLOCK=" + sim_clock()};
    platform::RunOptions o;
    o.deadline_ms = 600000;
    auto r = platform::PosixProcessRunner().run(launch, o);
    if (!r.started || r.exit_code != 0) {
      std::fprintf(stderr, "cannot create %s: %s%s\n", kServer, r.error.c_str(), r.output.c_str());
      return;
    }
    std::ofstream(client / "dsm.sys") << fmt::format(
        "SErvername {}\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n   TCPPort 1500\n", kServer);
    std::ofstream(client / "dsm.opt") << "SErvername " << kServer << "\n";
    core::tservrec rec;
    core::initservrec(rec, 0);
    rec.inuse = 1;
    // The second value is read back as con[1] for the client's stanza, so it has to match the
    // SErvername line in dsm.sys.
    rec.con = {"127.0.0.1", kServer, "ADMIN", kPassword};
    rec.port = "1500";
    rec.tsmvers = 820;
    core::servarr().set(0, rec);
    // program is a local and is copied into the lambda; the folders are reached through this, so
    // the provider may not outlive the Site. sim_clock() runs again at each call, giving a client
    // the fake time of that moment.
    core::set_client_invocation_provider([this, program](int s) {
      core::ClientInvocation inv;
      inv.configured = true;
      inv.program = program;
      inv.working_dir = client.string();
      inv.env = {"QORV_SIM_DIR=" + sims.string(), "DSM_DIR=" + client.string(),
                 "DSM_CONFIG=" + (client / "dsm.opt").string(), "DSM_LOG=" + client.string(),
                 "QORV_CLOCK=" + sim_clock()};
      inv.stanza = core::servarr().get(s).con[1];
      inv.client_level = 8110;
      return inv;
    });
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // owner list is built from it.
    std::ofstream(root / kServer / "owners.txt", std::ios::binary) << owner_groups();
    core::create_owner_list(0);
    // Waits up to ten minutes, so that the owner build is over before the benchmark takes its
    // first readings.
    ok = core::wait_owner_builds(600000);
  }

  ~Site() {
    core::free_owner_list(0);
    core::set_client_invocation_provider({});
    core::tservrec rec;
    core::initservrec(rec, 0);
    core::servarr().set(0, rec);
    core::close_logs();
    // The clock is a member and dies after this body, so the global pointers to it are dropped
    // first.
    platform::set_clock(nullptr, nullptr);
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }
};

void BM_DailyReport_OneServer5000Nodes(benchmark::State& state) {
  for (auto _ : state) {
    Site site;
    if (!site.ok) return state.SkipWithError("no stand-in");
    reporting::RepContext c;
    // The baselines are taken after the Site is ready: creating the server and building the owner
    // list stay out of the figures.
    const double rss0 = rss_mb();
    const double self0 = cpu_seconds(RUSAGE_SELF), children0 = cpu_seconds(RUSAGE_CHILDREN);
    const auto t0 = clk::now();
    const bool saved = reporting::builddailyrep(c, 0);
    const double wall = std::chrono::duration<double>(clk::now() - t0).count();
    const double self = cpu_seconds(RUSAGE_SELF) - self0, children = cpu_seconds(RUSAGE_CHILDREN) - children0;
    // Read while c still holds the report's lines; clear_run() comes only after the figures are
    // printed.
    const double added = rss_mb() - rss0;
    // For example, 2 s in the collector and 38 s in the clients give 5 %. With no measured CPU at
    // all the share is 0.
    const double share = self + children > 0 ? self / (self + children) * 100 : 0;
    size_t sub_lines = 0;
    for (const auto& s : c.subreps) sub_lines += s.size();
    state.counters["wall_s"] = wall;
    state.counters["collector_cpu_s"] = self;
    state.counters["clients_cpu_s"] = children;
    state.counters["share_pct"] = share;
    state.counters["rss_added_mb"] = added;
    // A missed goal or an unsaved report only changes the printed words; the benchmark itself does
    // not fail.
    std::printf("daily report of a 5000-node server with %zu owner groups: %s, %zu lines, %zu sub-report lines; "
                "wall %.1f s; CPU collector %.2f s, clients (anchor) %.2f s: collector share %.1f %% (goal < 10 %%) "
                "%s; RSS added %.1f MB (goal < 50 MB) %s\n",
                c.subreps.size(), saved ? "saved" : "NOT SAVED", c.mainlist.size(), sub_lines, wall, self, children,
                share, share < 10 ? "OK" : "OVER", added, added < 50 ? "OK" : "OVER");
    std::fflush(stdout);
    c.clear_run();
  }
}
// One iteration, since each would create the 5,000-node server anew. Real time is used because
// much of the work runs in client processes, which the benchmark's own CPU time does not include.
BENCHMARK(BM_DailyReport_OneServer5000Nodes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
