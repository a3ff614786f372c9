// A day and a night of the estate: the real collector over the 31 simulated servers of
// scripts/make-demo-servers --estate (44,540 nodes) on the test clock at x60, with their consoles
// (the server daemons of the relayed levels beside it) and a real SMTP server, for 24 test hours
// from 05:58 (the history run due at 06:00, the daily and consolidated reports at 07:05, every
// minute job of the day). Each test hour the collector's resident memory, its bytes written to
// disk, threads and descriptors are sampled. Goals: RSS under 150 MB at every sample, no growth
// over the last 12 test hours, the consolidated report's RSS back within 20 MB of where it was
// before it, and the day's bytes written within 3 times the data the day stores (each day-series
// record once, every other file the day wrote at its end size, the trace as appended). The bytes
// written are the kernel's count of what the collector sent to the disk: a page written again
// after the page cache wrote it out counts again, so a loaded machine that writes back often
// counts more for the trace's and the files' last pages; the bytes handed to write calls are
// printed beside them. The kernel adds an ended child's counts to its parent's: the stand-in
// administrative clients, which write the simulated servers' databases, log their own
// (QORV_STANDIN_IO_LOG, every fifth of a second and at their end) and are taken out once reaped;
// a client killed at a timeout leaves in at most what it wrote after its last line. The console
// message stores start full (each server's and the global ones, at their caps), as a collector
// that has run for months holds them: started empty, they fill all day toward their caps, real
// data that reads as growth, and the steady state is measured with them full.
// QORV_SOAK_HOURS=N runs N test hours (the goals over fewer samples); QORV_SOAK_ESTATE=DIR keeps
// the estate there (default <build>/soak-estate, made once and reused); QORV_SOAK_NO_TRACE=1 runs
// without the trace (the consolidated report's moments are then not seen).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "console/console_messages.h"
#include "console/msg_store.h"
#include "core/base/service_env.h"
#include "core/records/report_definition.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/sys/instance_store.h"
#include "platform/tdatetime.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace qorv;
using clk = std::chrono::steady_clock;

constexpr int kServers = 31;
constexpr double kSpeed = 60;
constexpr const char* kPassword = "admin";  // make-demo-servers' default
constexpr const char* kStart = "2026-12-16T05:58:00";
constexpr double kRssGoalMb = 150, kConsolidatedGoalMb = 20, kWriteGoal = 3, kFlatGoalMbPerHour = 0.25;

int hours() {
  const char* v = std::getenv("QORV_SOAK_HOURS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 && n <= 24 ? n : 24;
}

fs::path source_dir() {
  if (const char* d = std::getenv("QORV_SOURCE_DIR"); d && *d) return d;
  fs::path f = __FILE__;  // relative to the build folder when the compiler cache made it so
  if (f.is_relative()) f = fs::path(bench::build_dir()) / f;
  return fs::weakly_canonical(f).parent_path().parent_path();
}

// The estate's servers as make-demo-servers makes them.
struct Shape {
  std::string name, level;
  int tsmvers;
};
std::vector<Shape> estate() {
  std::vector<Shape> v;
  const Shape small[] = {{"", "6.3.5", 635}, {"", "7.1.7.300", 717}, {"", "7.1.10", 720}, {"", "8.1.10", 820}};
  int k = 0;
  for (int s = 0; s < kServers; ++s) {
    Shape sh = s % 4 == 0 && s < 28 ? Shape{"", "8.1.10", 820} : small[k++ % 4];
    sh.name = fmt::format("EST{:02}", s);
    v.push_back(sh);
  }
  return v;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env, const fs::path& out) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = -1;
  if (posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data()) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

bool end_child(pid_t pid, int seconds) {
  if (pid <= 0) return true;
  kill(pid, SIGTERM);
  for (int i = 0; i < seconds * 10; ++i) {
    if (waitpid(pid, nullptr, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  return false;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
  close(fd);
  return ntohs(a.sin_port);
}

// A loopback address of this process's own for the command port (as the end-to-end tests do).
std::string own_address() {
  const auto pid = static_cast<unsigned>(getpid());
  return fmt::format("127.{}.{}.{}", 1 + ((pid >> 16) & 0x3f), (pid >> 8) & 0xff, pid & 0xff);
}

std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

struct ProcFigures {
  double rss_mb = 0;
  int threads = 0, fds = 0;
  int64_t write_bytes = 0, wchar = 0;
  bool alive = false;
};

ProcFigures figures(pid_t pid) {
  ProcFigures f;
  const fs::path proc = fs::path("/proc") / std::to_string(pid);
  std::ifstream st(proc / "status");
  std::string line;
  while (std::getline(st, line)) {
    if (line.rfind("VmRSS:", 0) == 0) f.rss_mb = std::atof(line.c_str() + 6) / 1024.0;
    if (line.rfind("Threads:", 0) == 0) f.threads = std::atoi(line.c_str() + 8);
    if (line.rfind("State:", 0) == 0) f.alive = line.find('Z') == std::string::npos;
  }
  std::ifstream io(proc / "io");
  std::string key;
  int64_t v = 0;
  while (io >> key >> v) {
    if (key == "write_bytes:") f.write_bytes = v;
    if (key == "wchar:") f.wchar = v;
  }
  std::error_code ec;
  for (auto it = fs::directory_iterator(proc / "fd", ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++f.fds;
  return f;
}

// Follows the collector's trace as it grows (and after a reset), counting what was appended.
struct TraceTail {
  fs::path path;
  int64_t offset = 0, appended = 0;
  std::string carry;
  // The new complete lines.
  std::vector<std::string> read() {
    std::vector<std::string> lines;
    std::error_code ec;
    const auto size = static_cast<int64_t>(fs::file_size(path, ec));
    if (ec) return lines;
    if (size < offset) offset = 0, carry.clear();  // reset by the housekeeping
    if (size == offset) return lines;
    std::ifstream f(path, std::ios::binary);
    f.seekg(offset);
    std::string chunk(static_cast<size_t>(size - offset), '\0');
    f.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    chunk.resize(static_cast<size_t>(f.gcount()));
    offset += static_cast<int64_t>(chunk.size());
    appended += static_cast<int64_t>(chunk.size());
    carry += chunk;
    size_t start = 0;
    for (size_t nl = carry.find('\n'); nl != std::string::npos; nl = carry.find('\n', start)) {
      lines.push_back(carry.substr(start, nl - start));
      start = nl + 1;
    }
    carry.erase(0, start);
    return lines;
  }
};

// The stand-in clients' own write counts, lines "pid start write_bytes wchar" of a run's counts so
// far. A run's last counts are taken out once it has ended and been reaped: only then does the
// kernel add them to the collector's.
struct ChildWrites {
  fs::path path;
  int64_t offset = 0, write_bytes = 0, wchar = 0;
  std::map<std::pair<long, long long>, std::pair<int64_t, int64_t>> running;  // (pid, start) -> counts

  static bool reaped(long pid, long long start) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
    std::string stat;
    if (!std::getline(f, stat)) return true;
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return true;
    std::istringstream rest(stat.substr(close + 2));
    std::string field;
    std::string state;
    long long t = 0;
    for (int i = 3; i <= 22 && rest >> field; ++i) {
      if (i == 3) state = field;
      if (i == 22) t = std::atoll(field.c_str());
    }
    return t != start;  // a later run of the same pid; a zombie is not reaped yet
  }

  void read() {
    std::ifstream f(path, std::ios::binary);
    if (f) {
      f.seekg(offset);
      std::string line;
      while (std::getline(f, line)) {
        if (f.eof()) break;  // a line still being written: read it next time
        offset += static_cast<int64_t>(line.size()) + 1;
        long pid = 0;
        long long start = 0, w = 0, c = 0;
        if (std::sscanf(line.c_str(), "%ld %lld %lld %lld", &pid, &start, &w, &c) == 4)
          running[{pid, start}] = {w, c};
      }
    }
    for (auto it = running.begin(); it != running.end();) {
      if (!reaped(it->first.first, it->first.second)) {
        ++it;
        continue;
      }
      write_bytes += it->second.first;
      wchar += it->second.second;
      it = running.erase(it);
    }
  }
};

struct HourSample {
  int hour;  // test hours since the start
  ProcFigures p;
  int64_t written = 0;  // write_bytes during the hour, the collector's own
  int64_t calls = 0;    // bytes handed to write calls during the hour (files, sockets, pipes)
  int64_t children = 0;  // write_bytes of the stand-in clients that ended during the hour
};

// The data the day stores: each day-series record once (header and records), every other file
// under the data folder that the day wrote, at its size at the end (the trace as appended).
int64_t stored_bytes(const fs::path& data, fs::file_time_type since, int64_t trace_appended) {
  int64_t n = trace_appended;
  for (const auto& e : fs::recursive_directory_iterator(data, fs::directory_options::skip_permission_denied)) {
    std::error_code ec;
    if (!e.is_regular_file(ec)) continue;
    const std::string name = e.path().filename().string();
    if (name.rfind("qorv_trace", 0) == 0) continue;
    if (name == "qorv_data.da4") {
      std::ifstream f(e.path(), std::ios::binary);
      int32_t numdb = 0;
      f.read(reinterpret_cast<char*>(&numdb), 4);
      n += 5856 + static_cast<int64_t>(numdb) * 3376;
      continue;
    }
    if (e.last_write_time(ec) >= since) n += static_cast<int64_t>(e.file_size(ec));
  }
  return n;
}

// The console stores of a collector that has run for months: each at its cap, in the files the
// collector loads at its start, written by its own store code (the texts as its message handler
// makes them, the newest a minute before the start, none left to alert). Without them the stores
// fill all day toward their caps and that real data reads as growth.
bool write_full_stores(const std::vector<Shape>& shapes, double start) {
  using console::tmsglist;
  const char* const kNodes[] = {"LNX0044", "AIX0014", "WIN0107", "LNX0213", "SOL0009", "WIN0032", "VMDM0003"};
  const char* const kScheds[] = {"DAILY_INCR", "NIGHTLY_FULL", "DB_LOGS"};
  const char* const kLocked[] = {"/data/app/report <draft>.txt", "/var/lib/db/table0001.ibd",
                                 "C:\\Users\\Public\\it's locked.pst"};
  // Line i of a store of lines over span days, the newest a minute before the start.
  auto at = [start](int i, double span) {
    return start - 1.0 / 1440 - span * static_cast<double>(console::kStoreSlots - 1 - i) / console::kStoreSlots;
  };
  // The server's own date and time form in the line texts ("12/15/2026 21:07:13").
  auto server_time = [](double t) {
    const std::string st(console::ConsoleMessages::stamp(t));  // "2026-12-15 21:07:13"
    return st.substr(5, 2) + "/" + st.substr(8, 2) + "/" + st.substr(0, 4) + st.substr(10);
  };
  auto sched_line = [&](int i, double t, char& cat) {
    const char* node = kNodes[i % 7];
    const char* sch = kScheds[i % 3];
    if (i % 9 == 4) {
      cat = 'K';
      return fmt::format("ANR2579E Schedule {} in domain STANDARD for node {} failed (return code 12).", sch, node);
    }
    if (i % 13 == 6) {
      cat = 'J';
      return fmt::format("ANR2578W Schedule {} in domain STANDARD for node {} has missed its scheduled start up window.",
                         sch, node);
    }
    cat = 'H';
    return fmt::format("ANR2507I Schedule {} for domain STANDARD started at {} for node {} completed successfully at {}.",
                       sch, server_time(t - (1 + i % 5) / 24.0 - (i % 60) / 1440.0), node, server_time(t));
  };
  auto err_line = [&](int i, double, char& cat) {
    cat = 'X';
    const int session = 400000 + i * 37;
    if (i % 5 == 2) {
      cat = 'K';
      return fmt::format("ANR2579E Schedule {} in domain STANDARD for node {} failed (return code 12).", kScheds[i % 3],
                         kNodes[i % 7]);
    }
    if (i % 5 == 4)
      return fmt::format("ANE4005E Error processing '/data/app/lock{:04}.db': file not found (SESSION: {})",
                         session % 10000, session);
    return fmt::format("ANE4987E Error processing '{}': the object is in use by another process (SESSION: {})",
                       kLocked[i % 3], session);
  };
  auto norm_line = [&](int i, double t, char& cat) {
    const int session = 500000 + i * 41;
    switch (i % 4) {
      case 0:
        cat = 'X';
        return fmt::format("ANR0406I Session {} started for node {} (Linux x86-64) (Tcp/Ip {}.example.com).", session,
                           kNodes[i % 7], kNodes[i % 7]);
      case 1:
        cat = 'X';
        return fmt::format("ANE4966I Network data transfer rate:          {},{:03}.{:02} KB/sec (SESSION: {})",
                           1 + i % 90, (i * 17) % 1000, i % 100, session);
      case 2: return err_line(i, t, cat);
      default: return sched_line(i, t, cat);
    }
  };
  auto spec_line = [&](int i, double t, char& cat) {
    const int process = 100 + i / 2;
    cat = i % 2 ? 'E' : 'B';
    const std::string clock = server_time(t).substr(11);
    if (i % 2 == 0)
      return fmt::format("ANR0984I Process {} for EXPIRE INVENTORY started in the BACKGROUND at {}.", process, clock);
    return fmt::format("ANR0987I Process {} for EXPIRE INVENTORY running in the BACKGROUND processed {} items with a "
                       "completion state of SUCCESS at {}.",
                       process, 10000 + i * 31, clock);
  };
  using Maker = std::function<std::string(int, double, char&)>;
  // A server's own store (global false) or a global one, which gathers the lines of every server.
  auto fill = [&](const std::string& file, const Maker& make, double span, bool global) {
    tmsglist store;
    store.init();
    for (int i = 0; i < console::kStoreSlots; ++i) {
      char cat = 'X';
      const double t = at(i, span);
      const std::string line = make(i, t, cat);
      const std::string_view stamp = console::ConsoleMessages::stamp(t);
      if (global) store.add_line(cat, shapes[static_cast<size_t>(i) % shapes.size()].name, stamp, line);
      else store.add_line(cat, stamp, line);
    }
    store.set_lastalert(store.newest());
    store.retarget(file);
    return store.save();
  };
  bool ok = true;
  for (const Shape& sh : shapes) {
    const std::optional<std::string> dir = core::servdir(sh.name);
    if (!dir) return false;
    ok = fill(*dir + "bufnorm.txt", norm_line, 1, false) && ok;
    ok = fill(*dir + "buferr.txt", err_line, 14, false) && ok;
    ok = fill(*dir + "bufsched.txt", sched_line, 3, false) && ok;
  }
  const std::string data = core::env().datapath;
  ok = fill(data + "bufspec.txt", spec_line, 7, true) && ok;
  ok = fill(data + "bufglobsched.txt", sched_line, 0.2, true) && ok;
  ok = fill(data + "bufgloberr.txt", err_line, 0.5, true) && ok;
  return ok;
}

void BM_Soak_Estate24TestHours(benchmark::State& state) {
  for (auto _ : state) {
    const std::string build = bench::build_dir();
    const fs::path estate_dir = std::getenv("QORV_SOAK_ESTATE") ? fs::path(std::getenv("QORV_SOAK_ESTATE"))
                                                                : fs::path(build) / "soak-estate";
    char tmpl[] = "/tmp/qorvsoak.XXXXXX";
    if (!mkdtemp(tmpl)) return state.SkipWithError("no temporary folder");
    const fs::path root = tmpl, data = root / "data";
    fs::create_directories(data / "secrets");
    const std::vector<Shape> shapes = estate();
    const std::string sim_clock = std::string("QORV_CLOCK=") + kStart + " x1";

    // The estate, once.
    if (!fs::exists(estate_dir / "EST30.db")) {
      std::fprintf(stderr, "making the estate in %s (some minutes) ...\n", estate_dir.c_str());
      const pid_t p = spawn({(source_dir() / "scripts" / "make-demo-servers").string(), "--estate", estate_dir.string(),
                             build + "/standin/qorvsim"},
                            {sim_clock}, root / "make-estate.txt");
      int status = 0;
      if (p <= 0 || waitpid(p, &status, 0) != p || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s", read_text(root / "make-estate.txt").c_str());
        return state.SkipWithError("the estate could not be made");
      }
    }

    // The collector's records, written by its own code.
    const int smtp_port = free_port();
    core::ServiceEnv saved = core::env();
    core::env().datapath = data.string() + "/";
    core::env().shortversion = 63;
    for (int s = 0; s < core::kSlots; ++s) core::initservrec(s);
    for (int s = 0; s < kServers; ++s) {
      core::tservrec r = core::servarr().get(s);
      r.inuse = 1;
      r.con = {"127.0.0.1", shapes[static_cast<size_t>(s)].name, "ADMIN", kPassword};
      r.port = std::to_string(1500 + s);
      r.tsmvers = shapes[static_cast<size_t>(s)].tsmvers;
      core::servarr().set(s, r);
    }
    core::tsetrec st = core::default_setrec();
    st.smtp_host() = "127.0.0.1";
    st.smtp_port() = smtp_port;
    st.helo_name() = "collector.soak";
    st.sender() = "qorvane@collector.soak";
    // An hour, a real minute at x60: on a loaded machine the stand-in's selects over the largest
    // servers took longer than the default quarter hour at the start, and those servers were
    // never collected.
    st.command_timeout_minutes() = 60;
    core::setrec().set(st);
    core::tdreparray per_server = core::default_dreprec(), cons = core::default_dreprecc();
    per_server[1].enabled = 1;
    per_server[1].recipients = "reports@soak.test";
    cons[1].recipients = "reports@soak.test";
    core::dreprec().set(per_server);
    core::dreprecc().set(cons);
    const bool written = core::saveservers() && core::savesetrec() && core::savedreprec() && core::savedreprecc() &&
                         write_full_stores(shapes, platform::encode_date(2026, 12, 16) + platform::encode_time(5, 58, 0));
    for (int s = 0; s < core::kSlots; ++s) core::initservrec(s);
    core::env() = saved;
    if (!written) return state.SkipWithError("the records could not be written");
    platform::InstanceStore key((data / "instancekey.txt").string());
    key.load();
    key.write_datetime("next365shot", platform::encode_date(2026, 12, 16) + platform::encode_time(6, 0, 0));
    std::ofstream(data / "platform.conf") << "admin_client = " << build << "/standin/dsmadmc\nclient_level = 8.1.10.0\n"
                                          << "listen = " << own_address() << "\n";
    const bool tracing = !std::getenv("QORV_SOAK_NO_TRACE");
    if (tracing) std::ofstream(data / "trace");

    // One time line for the collector and the server daemons.
    const std::string clock = fmt::format("QORV_CLOCK={} x{} @{}", kStart, kSpeed, platform::monotonic_now_ms());
    const pid_t smtp = spawn({"/usr/bin/python3", "-m", "aiosmtpd", "-n", "-c", "aiosmtpd.handlers.Sink", "-l",
                              fmt::format("127.0.0.1:{}", smtp_port)},
                             {}, root / "smtp.txt");
    std::vector<pid_t> daemons;
    for (const Shape& sh : shapes)
      if (sh.tsmvers < 718)
        daemons.push_back(spawn({build + "/standin/qorvsimserver", "--dir", estate_dir.string(), sh.name},
                                {clock}, root / (sh.name + ".daemon.txt")));
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto since = fs::file_time_type::clock::now();
    const pid_t collector = spawn({build + "/apps/qorvmgr_serv", "1", "--data-dir", data.string()},
                                  {clock, "QORV_SIM_DIR=" + estate_dir.string(),
                                   "QORV_STANDIN_IO_LOG=" + (root / "standin-io.txt").string()},
                                  root / "collector.txt");
    if (collector <= 0) return state.SkipWithError("qorvmgr_serv did not start");
    const auto t0 = clk::now();

    TraceTail tail;
    tail.path = data / "qorv_trace.txt";
    std::vector<HourSample> samples;
    double cons_before = -1, cons_peak = 0, cons_after = -1;
    bool in_cons = false;
    int64_t cons_end_ms = -1;
    ProcFigures last;
    int64_t hour_start_bytes = 0, hour_start_calls = 0, hour_start_children = 0;
    ChildWrites children;
    children.path = root / "standin-io.txt";
    // The collector's own counts: its figures without its ended children's.
    auto own = [&children](ProcFigures p) {
      children.read();
      p.write_bytes -= children.write_bytes;
      p.wchar -= children.wchar;
      return p;
    };
    bool died = false;
    const int n_hours = hours();
    // The test clock starts at 05:58: the samples fall on the test hours from 06:00 on.
    const double lead_s = 120 / kSpeed;
    for (int h = 0; h < n_hours && !died;) {
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      const ProcFigures p = figures(collector);
      if (!p.alive || waitpid(collector, nullptr, WNOHANG) == collector) {
        died = true;
        break;
      }
      const double real_s = std::chrono::duration<double>(clk::now() - t0).count();
      if (tracing)
        for (const std::string& line : tail.read()) {
          if (line.find("122 collect_and_build_dailyrep start") != std::string::npos) {
            cons_before = last.rss_mb > 0 ? last.rss_mb : p.rss_mb;
            in_cons = true;
          } else if (line.find("122 collect_and_build_dailyrep end") != std::string::npos) {
            in_cons = false;
            cons_end_ms = static_cast<int64_t>(real_s * 1000);
          }
        }
      if (in_cons) cons_peak = std::max(cons_peak, p.rss_mb);
      // A test minute after its end.
      if (cons_end_ms >= 0 && cons_after < 0 && real_s * 1000 > static_cast<double>(cons_end_ms) + 1000)
        cons_after = p.rss_mb;
      const ProcFigures o = own(p);
      last = o;
      if (real_s >= lead_s + (h + 1) * 3600 / kSpeed) {
        ++h;
        samples.push_back({h, o, o.write_bytes - hour_start_bytes, o.wchar - hour_start_calls,
                           children.write_bytes - hour_start_children});
        hour_start_bytes = o.write_bytes;
        hour_start_calls = o.wchar;
        hour_start_children = children.write_bytes;
        std::printf("test hour %2d (%02d:00): RSS %6.1f MB, written %8.1f MB this hour (%9.1f MB in all; write "
                    "calls %8.1f MB; the stand-in clients %8.1f MB), threads %d, descriptors %d\n",
                    h, (6 + h) % 24, p.rss_mb, static_cast<double>(samples.back().written) / 1048576.0,
                    static_cast<double>(o.write_bytes) / 1048576.0, static_cast<double>(samples.back().calls) / 1048576.0,
                    static_cast<double>(samples.back().children) / 1048576.0, p.threads, p.fds);
        std::fflush(stdout);
      }
    }
    const bool stopped = end_child(collector, 120);
    for (pid_t d : daemons) end_child(d, 10);
    end_child(smtp, 10);
    if (died) {
      std::fprintf(stderr, "%s", read_text(root / "collector.txt").c_str());
      return state.SkipWithError("the collector ended during the run");
    }

    const int64_t stored = stored_bytes(data, since, tail.appended);
    const int64_t total = last.write_bytes;
    double peak = 0;
    for (const HourSample& s : samples) peak = std::max(peak, s.p.rss_mb);
    // The slope of a straight line through the last 12 samples (all of them in a shorter run).
    const size_t from = samples.size() > 12 ? samples.size() - 12 : 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    const double n = static_cast<double>(samples.size() - from);
    for (size_t i = from; i < samples.size(); ++i) {
      const double x = samples[i].hour, y = samples[i].p.rss_mb;
      sx += x, sy += y, sxx += x * x, sxy += x * y;
    }
    const double slope = n > 1 ? (n * sxy - sx * sy) / (n * sxx - sx * sx) : 0;
    const double ratio = stored > 0 ? static_cast<double>(total) / static_cast<double>(stored) : 0;
    int mails = 0;
    {
      const std::string ml = read_text(data / "maillog.txt");
      for (size_t at = ml.find("successfully"); at != std::string::npos; at = ml.find("successfully", at + 1))
        ++mails;
    }
    state.counters["rss_peak_mb"] = peak;
    state.counters["rss_slope_mb_per_h"] = slope;
    state.counters["written_mb"] = static_cast<double>(total) / 1048576.0;
    state.counters["stored_mb"] = static_cast<double>(stored) / 1048576.0;
    std::printf("soak of %d test hours over %d servers: RSS at most %.1f MB at the samples (goal < %.0f MB) %s; "
                "slope over the last %d samples %.2f MB per test hour (goal flat, < %.2f) %s\n",
                n_hours, kServers, peak, kRssGoalMb, peak < kRssGoalMb ? "OK" : "OVER", static_cast<int>(n), slope,
                kFlatGoalMbPerHour, slope < kFlatGoalMbPerHour ? "OK" : "GROWS");
    std::printf("bytes written %.1f MB for %.1f MB the day stores: %.2f times (goal < %.0f) %s; %.1f MB handed to "
                "write calls; %.1f MB written by the stand-in clients (not counted); %d mails sent; stopped %s\n",
                static_cast<double>(total) / 1048576.0, static_cast<double>(stored) / 1048576.0, ratio, kWriteGoal,
                ratio < kWriteGoal ? "OK" : "OVER", static_cast<double>(last.wchar) / 1048576.0,
                static_cast<double>(children.write_bytes) / 1048576.0, mails,
                stopped ? "in order" : "by force");
    if (cons_before >= 0 && cons_after >= 0)
      std::printf("consolidated report: RSS %.1f MB before, %.1f MB at its peak, %.1f MB a test minute after "
                  "(goal within %.0f MB of before) %s\n",
                  cons_before, cons_peak, cons_after, kConsolidatedGoalMb,
                  cons_after - cons_before <= kConsolidatedGoalMb ? "OK" : "OVER");
    else
      std::printf("consolidated report: not seen in the trace\n");
    // The same goals in make bench's closing table.
    const std::string what = fmt::format("soak of {} test hours over {} servers", n_hours, kServers);
    bench::print_figure_line(what + ": RSS at most", fmt::format("{:.1f} MB", peak), "-", 0,
                      fmt::format("< {:.0f} MB", kRssGoalMb), peak < kRssGoalMb);
    bench::print_figure_line(what + ": RSS slope over the last samples", fmt::format("{:.2f} MB/h", slope), "-", 0,
                      fmt::format("< {:.2f} MB/h", kFlatGoalMbPerHour), slope < kFlatGoalMbPerHour);
    bench::print_figure_line(what + ": bytes written / the day stores", fmt::format("{:.1f} MB", static_cast<double>(total) / 1048576.0),
                      fmt::format("{:.1f} MB", static_cast<double>(stored) / 1048576.0), ratio, fmt::format("< {:.0f}", kWriteGoal),
                      stored > 0 && ratio < kWriteGoal);
    const bool cons_seen = cons_before >= 0 && cons_after >= 0;
    bench::print_figure_line(what + ": consolidated report, RSS a minute after / before",
                      cons_seen ? fmt::format("{:.1f} MB", cons_after) : "not seen",
                      cons_seen ? fmt::format("{:.1f} MB", cons_before) : "-",
                      cons_seen && cons_before > 0 ? cons_after / cons_before : 0,
                      fmt::format("<= before + {:.0f} MB", kConsolidatedGoalMb),
                      cons_seen && cons_after - cons_before <= kConsolidatedGoalMb);
    std::fflush(stdout);
    if (!std::getenv("QORV_SOAK_KEEP")) {
      std::error_code ec;
      fs::remove_all(root, ec);
    } else {
      std::printf("kept in %s\n", root.c_str());
    }
  }
}
BENCHMARK(BM_Soak_Estate24TestHours)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
