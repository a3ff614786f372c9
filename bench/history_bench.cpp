// The 365-day history run at the size sites run: one 5,000-node server, and an estate of 31
// servers (seven of 5,000 nodes, 44,540 nodes in all, about a million day-series keys), each on
// its first day (every key new) and on a steady day after it, each beside a plain program in the
// same run. First day: the collector's user CPU against the clients' (goal under a tenth), and its
// kernel time against a plain writer of the same file sizes in the same pattern (three writers,
// 1 MB runs, the header after each run, fdatasync; goal 1.5x), made while the day's client
// exchanges are made again plainly on the same cores, as the collector writes while its clients
// run: creating the files' page-cache pages costs any program the same; for evidence the day's
// work made plainly (plain_first_day) beside the collector's user time. Steady day (its files
// read once before it, so that every side starts from the same page cache): the collector's CPU
// against a plain steady day on its own files (each record's new slot, last use and ten-day
// means from its ring, 1 MB pread/pwrite runs, fdatasync) made together with the day's client
// exchanges, recorded from the collector's runs and made plainly, their rows read, at the same
// time on the same cores (goal 1.2x); for evidence the plain day alone on quiet cores, and the
// collector's database day alone (the same adds without the clients) against the plain day
// (goal 1.2x). And the collector's resident memory after the run and at its peak.
// Read and written bytes of the collector's window include those of its clients (the kernel adds
// a reaped child's to its parent's). Before a steady day each simulated server is brought to the
// day (its history rolled forward) by one of its exchanges, which the anchor's exchanges would not
// do again. The single server's first day is made five times on fresh databases and its first-day
// figures are the sums: its user time is some 70 of the kernel's 4 ms ticks.
// QORV_ESTATE_KEEP=DIR copies every server's "qorv_data.da4" and "min15.da3" there after each day
// (DIR/<run>/<day>/<server>/), and the trace so far (DIR/<run>/<day>/qorv_trace.txt), so that two
// builds' files can be compared byte for byte.
// QORV_ESTATE_SMALL=1 runs the single server only; QORV_ESTATE_NO_TRACE=1 runs with tracing off;
// QORV_STEADY_DAYS=N runs N steady days (5 unless set: one day's ratio moves by a fifth with the
// machine), whose figures are the medians of the days'.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cstring>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/channel/client_invocation.h"
#include "core/daydb/database_slots.h"
#include "core/daydb/day_database.h"
#include "core/daydb/day_records.h"
#include "core/daydb/key_records.h"
#include "core/history/history_run.h"
#include "core/log/audit_list.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/min15/min15_collection.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"
#include "platform/sys/malloc_arenas.h"

namespace {

namespace fs = std::filesystem;
using namespace qorv;
using namespace qorv::bench;
using clk = std::chrono::steady_clock;

constexpr const char* kPassword = "Bench1pw";
constexpr platform::TDateTime kFirstDay = 46372.25;  // 2026-12-16 06:00

struct ServerShape {
  int nodes;
  const char* level;
  int tsmvers;
};

// Seven 5,000-node servers among 24 smaller ones of four levels: 44,540 nodes.
std::vector<ServerShape> estate31() {
  std::vector<ServerShape> v;
  const ServerShape small[] = {{50, "6.3.5", 635}, {150, "7.1.7", 717}, {400, "7.1.10", 720}, {990, "8.1.10", 820}};
  size_t k = 0;
  for (int s = 0; s < 31; ++s) {
    if (s % 4 == 0 && s < 28)
      v.push_back({5000, "8.1.10", 820});
    else
      v.push_back(small[k++ % 4]);
  }
  return v;
}

double seconds(clk::duration d) { return std::chrono::duration<double>(d).count(); }

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// The collector's own system time: the kernel's part of its CPU (page cache, file writes).
double system_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return seconds(u.ru_stime);
}

double rss_mb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / 1048576.0;
}

// The resident peak since reset_peak_rss (VmHWM): a day's own, not the benchmark's evidence of
// an earlier day.
double peak_rss_mb() {
  std::ifstream f("/proc/self/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::atof(line.c_str() + 6) / 1024.0;
  return 0;
}
void reset_peak_rss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// ---- the plain programs the days are measured against ---------------------------------------

constexpr size_t kLastuseOff = 152, kDatOff = 160, kAvgOff = 3080, kDatesOff = 16;
constexpr size_t kRunRecords = 310;  // 1 MB of records
constexpr int kWriters = 3;          // the history run's workers

int32_t le32(const uint8_t* p) {
  int32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
void put_le32(uint8_t* p, int32_t v) { std::memcpy(p, &v, 4); }
off_t record_at(size_t i) { return static_cast<off_t>(core::kInfraSize + i * core::kRecSize); }

// Runs work(i) for i in [0, n) on kWriters threads, i spread over them in turn.
template <class F>
void on_writers(size_t n, F work) {
  std::vector<std::thread> t;
  for (int w = 0; w < kWriters; ++w)
    t.emplace_back([&, w] {
      for (size_t i = static_cast<size_t>(w); i < n; i += kWriters) work(i);
    });
  for (auto& x : t) x.join();
}

// A run of n records from record `first` written, then the header's count naming them.
void write_run(int fd, const std::vector<uint8_t>& run, size_t n, size_t first, std::vector<uint8_t>& head) {
  ::pwrite(fd, run.data(), n * core::kRecSize, record_at(first));
  put_le32(head.data(), static_cast<int32_t>(first + n));
  ::pwrite(fd, head.data(), 4, 0);
}

// A day file's end: fdatasync, the header, fdatasync.
void end_day_file(int fd, const std::vector<uint8_t>& head) {
  ::fdatasync(fd);
  ::pwrite(fd, head.data(), head.size(), 0);
  ::fdatasync(fd);
  ::close(fd);
}

// The first day's writing, plainly: a file of `bytes` written in 1 MB runs of records, the
// header's count after each run, fdatasync, the header, fdatasync.
void plain_first_day_file(const fs::path& path, size_t bytes) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  std::vector<uint8_t> head(core::kInfraSize), run(kRunRecords * core::kRecSize, 1);
  ::pwrite(fd, head.data(), head.size(), 0);
  const size_t records = bytes > core::kInfraSize ? (bytes - core::kInfraSize) / core::kRecSize : 0;
  for (size_t first = 0; first < records; first += kRunRecords)
    write_run(fd, run, std::min(kRunRecords, records - first), first, head);
  end_day_file(fd, head);
}

// A steady day on a day-series file, plainly: every record in use read, given the day's value in
// its new slot, its last-use date and its ten-day means recomputed from its ring, and written
// back, in 1 MB runs by one pread and one pwrite; fdatasync, the header, fdatasync.
void plain_steady_day_file(const fs::path& path, double today) {
  const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return;
  std::vector<uint8_t> head(core::kInfraSize), run(kRunRecords * core::kRecSize);
  if (::pread(fd, head.data(), head.size(), 0) != static_cast<ssize_t>(head.size())) return (void)::close(fd);
  const auto records = static_cast<size_t>(std::max(0, le32(head.data())));
  const auto slot = static_cast<size_t>(le32(head.data() + 4));
  for (size_t first = 0; first < records; first += kRunRecords) {
    const size_t n = std::min(kRunRecords, records - first);
    ::pread(fd, run.data(), n * core::kRecSize, record_at(first));
    for (size_t r = 0; r < n; ++r) {
      uint8_t* rec = run.data() + r * core::kRecSize;
      if (rec[0] == 0) continue;
      put_le32(rec + kDatOff + 4 * slot, le32(rec + kDatOff + 4 * slot) + 1);
      std::memcpy(rec + kLastuseOff, &today, 8);
      size_t at = slot + 1 == core::kDaySlots ? 0 : slot + 1;  // the oldest day first
      for (int g = 0; g < core::kMeanSlots; ++g) {
        int64_t sum = 0;
        for (int k = 0; k < 10; ++k, at = at + 1 == core::kDaySlots ? 0 : at + 1) sum += le32(rec + kDatOff + 4 * at);
        put_le32(rec + kAvgOff + 4 * static_cast<size_t>(g), static_cast<int32_t>(sum / 10));
      }
    }
    ::pwrite(fd, run.data(), n * core::kRecSize, record_at(first));
  }
  const double yesterday = today - 1;
  std::memcpy(head.data() + kDatesOff + 8 * slot, &yesterday, 8);
  put_le32(head.data() + 4, static_cast<int32_t>((slot + 1) % core::kDaySlots));
  end_day_file(fd, head);
}

// The trace of the plain first day: a line per new key, stamped as the collector stamps it, the
// stamp made once a second; one file for the writers, under a lock.
class PlainTrace {
 public:
  explicit PlainTrace(const fs::path& path) : f_(std::fopen(path.c_str(), "wb")) {}
  ~PlainTrace() {
    if (f_) std::fclose(f_);
  }
  void new_key(const std::string& server, const std::string& key, int32_t value) {
    if (!f_) return;
    std::lock_guard<std::mutex> l(mu_);
    const std::time_t now = std::time(nullptr);
    if (now != second_) {
      std::tm t{};
      localtime_r(&now, &t);
      std::strftime(stamp_, sizeof stamp_, "%d.%m.%Y %H:%M:%S", &t);
      second_ = now;
    }
    std::fprintf(f_, "%s  118 database (%s ) addvalue creating new entry, key=%s value=%d length=%zu\r\n", stamp_,
                 server.c_str(), key.c_str(), value, key.size());
  }

 private:
  std::FILE* f_;
  std::mutex mu_;
  std::time_t second_ = -1;
  char stamp_[32] = {};
};

// A client's output read plainly: each line split at its tabs, each cell that is a whole number
// read as one (their sum is returned, so that the reading is not optimised away).
int64_t plain_read_rows(std::string_view out) {
  int64_t sum = 0;
  for (size_t at = 0; at < out.size();) {
    size_t end = out.find('\n', at);
    if (end == std::string_view::npos) end = out.size();
    const std::string_view line = out.substr(at, end - at);
    at = end + 1;
    for (size_t c = 0;;) {
      const size_t tab = line.find('\t', c);
      const std::string_view cell = line.substr(c, tab == std::string_view::npos ? std::string_view::npos : tab - c);
      int64_t v = 0;
      if (std::from_chars(cell.data(), cell.data() + cell.size(), v).ec == std::errc()) sum += v;
      if (tab == std::string_view::npos) break;
      c = tab + 1;
    }
  }
  return sum;
}

// The keys of a day-series file's records in use, in the order of the records.
std::vector<std::string> record_keys(const fs::path& path) {
  std::vector<std::string> keys;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return keys;
  std::vector<uint8_t> head(core::kInfraSize), run(kRunRecords * core::kRecSize);
  if (::pread(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size())) {
    const auto records = static_cast<size_t>(std::max(0, le32(head.data())));
    for (size_t first = 0; first < records; first += kRunRecords) {
      const size_t n = std::min(kRunRecords, records - first);
      if (::pread(fd, run.data(), n * core::kRecSize, record_at(first)) != static_cast<ssize_t>(n * core::kRecSize)) break;
      for (size_t r = 0; r < n; ++r) {
        const uint8_t* rec = run.data() + r * core::kRecSize;
        if (rec[0] != 0) keys.emplace_back(reinterpret_cast<const char*>(rec + 2), std::min<size_t>(rec[1], core::kKeyMax));
      }
    }
  }
  ::close(fd);
  return keys;
}

// A server's first day, plainly, for evidence beside the user-time figure: its clients' outputs
// read (plain_read_rows), then for each of its keys in the order of their records the key
// upper-cased and added to a hash map (every key is new), a trace line, and its record made in a
// 1 MB run (cleared, in use, its key, the day's value, last use, the first ten-day mean), each run
// written with the header's count after it; fdatasync, the header, fdatasync. Its user time is
// the question (the plain writer answers the kernel's): it writes to /dev/null, since making
// another day's page cache and dropping it would change what the next anchors find.
int64_t plain_first_day(const std::string& server, const std::vector<std::string>& outputs,
                        const std::vector<std::string>& keys, PlainTrace* trace, double today) {
  int64_t read = 0;
  for (const std::string& o : outputs) read += plain_read_rows(o);
  const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (fd < 0) return read;
  std::vector<uint8_t> head(core::kInfraSize), run(kRunRecords * core::kRecSize);
  ::pwrite(fd, head.data(), head.size(), 0);
  std::unordered_map<std::string, int32_t> records;
  std::string ukey;
  size_t in_run = 0, first = 0;
  const int32_t value = 1;
  for (const std::string& key : keys) {
    ukey.clear();
    for (const char c : key) ukey += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const auto [it, fresh] = records.try_emplace(ukey, static_cast<int32_t>(records.size()));
    if (!fresh) continue;
    if (trace) trace->new_key(server, ukey, value);
    uint8_t* rec = run.data() + in_run * core::kRecSize;
    std::memset(rec, 0, core::kRecSize);
    rec[0] = 1;
    rec[1] = static_cast<uint8_t>(std::min(ukey.size(), core::kKeyMax));
    std::memcpy(rec + 2, ukey.data(), rec[1]);
    put_le32(rec + kDatOff + 4 * core::kNewFileNextFree, value);
    std::memcpy(rec + kLastuseOff, &today, 8);
    put_le32(rec + kAvgOff, value / 10);
    if (++in_run == kRunRecords) {
      write_run(fd, run, in_run, first, head);
      first += in_run;
      in_run = 0;
    }
  }
  if (in_run > 0) write_run(fd, run, in_run, first, head);
  end_day_file(fd, head);
  return read;
}

// The collector's client runs of a day, recorded on their way to the real runner, so that the
// steady day's anchor can make the same exchanges plainly.
struct Exchange {
  platform::ProcessSpec launch;
  std::string input;
};
class RecordingRunner : public platform::ProcessRunner {
 public:
  platform::RunResult run(const platform::ProcessSpec& launch, const platform::RunOptions& opt) override {
    {
      std::lock_guard<std::mutex> g(mu_);
      runs_.push_back({launch, opt.input});
    }
    return real_.run(launch, opt);
  }
  int spawn_detached(const platform::ProcessSpec& launch, platform::ExitHandler on_exit, std::string* error) override {
    return real_.spawn_detached(launch, std::move(on_exit), error);
  }
  std::vector<Exchange> take() {
    std::lock_guard<std::mutex> g(mu_);
    return std::exchange(runs_, {});
  }

 private:
  std::mutex mu_;
  std::vector<Exchange> runs_;
  platform::PosixProcessRunner real_;
};

// One client run made plainly: the program started with its arguments, environment and folder,
// its input fed, its output read to the end (into *output when given, else dropped), its end
// waited for.
void plain_exchange(const Exchange& x, std::string* output = nullptr) {
  int out[2], in[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  if (::pipe2(in, O_CLOEXEC) != 0) return (void)(::close(out[0]), ::close(out[1]));
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  if (!x.launch.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&fa, x.launch.working_dir.c_str());
  std::vector<char*> argv, envp;
  for (const std::string& a : x.launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  for (const std::string& e : x.launch.env) envp.push_back(const_cast<char*>(e.c_str()));
  argv.push_back(nullptr);
  envp.push_back(nullptr);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), x.launch.inherit_env ? environ : envp.data());
  posix_spawn_file_actions_destroy(&fa);
  ::close(in[0]);
  ::close(out[1]);
  if (rc == 0) {
    // The input is a few lines: the pipe takes it whole before the client answers.
    for (size_t at = 0; at < x.input.size();) {
      const ssize_t n = ::write(in[1], x.input.data() + at, x.input.size() - at);
      if (n <= 0) break;
      at += static_cast<size_t>(n);
    }
  }
  ::close(in[1]);
  char buf[65536];
  for (ssize_t n; rc == 0 && (n = ::read(out[0], buf, sizeof buf)) > 0;)
    if (output) output->append(buf, static_cast<size_t>(n));
  ::close(out[0]);
  if (rc == 0) ::waitpid(pid, nullptr, 0);
}

struct Cpu {
  double user = 0, system = 0;
  long minor_faults = 0, switches = 0;
  // From /proc/self/io: bytes and calls of read and write (files and pipes alike).
  long long rchar = 0, wchar = 0, syscr = 0, syscw = 0;
  long long read_bytes = 0;  // of them read from the disk, not the page cache
};
Cpu self_cpu() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  Cpu c{seconds(u.ru_utime), seconds(u.ru_stime), u.ru_minflt, u.ru_nvcsw + u.ru_nivcsw};
  std::ifstream io("/proc/self/io");
  std::string name;
  long long v = 0;
  while (io >> name >> v) {
    if (name == "rchar:") c.rchar = v;
    if (name == "wchar:") c.wchar = v;
    if (name == "syscr:") c.syscr = v;
    if (name == "syscw:") c.syscw = v;
    if (name == "read_bytes:") c.read_bytes = v;
  }
  return c;
}

// What a window of work cost and moved, for the evidence lines.
std::string cost_text(const Cpu& a, const Cpu& b) {
  return fmt::format("user {:.2f} s, system {:.2f} s, {} minor faults, {} switches, read {:.0f} MB in {} calls, "
                     "written {:.0f} MB in {} calls, {:.0f} MB from the disk",
                     b.user - a.user, b.system - a.system, b.minor_faults - a.minor_faults, b.switches - a.switches,
                     static_cast<double>(b.rchar - a.rchar) / 1048576.0, b.syscr - a.syscr,
                     static_cast<double>(b.wchar - a.wchar) / 1048576.0, b.syscw - a.syscw,
                     static_cast<double>(b.read_bytes - a.read_bytes) / 1048576.0);
}

// The simulated servers, the client's option files and the collector's tables for them.
struct Estate {
  std::string label;
  fs::path root, sims, client;
  std::vector<ServerShape> shapes;
  std::vector<std::string> names;
  int nodes_total = 0;
  bool ok = false;
  platform::FakeClock clock{kFirstDay};

  Estate(std::string lab, std::vector<ServerShape> sp) : label(std::move(lab)), shapes(std::move(sp)) {
    platform::set_clock(&clock, &clock);
    char tmpl[] = "/tmp/qorvestate.XXXXXX";
    if (!mkdtemp(tmpl)) return;
    root = tmpl;
    sims = root / "sims";
    client = root / "client";
    fs::create_directories(client);
    const std::string program = build_dir() + "/standin/dsmadmc";
    const std::string qorvsim = build_dir() + "/standin/qorvsim";
    core::env().datapath = root.string() + "/";
    if (!std::getenv("QORV_ESTATE_NO_TRACE")) std::ofstream(root / "trace");
    core::open_logs();
    core::setrec().update([](core::tsetrec& s) { s.command_timeout_minutes() = 15; });
    core::databases().set_name_source([](int s) {
      const core::tservrec r = core::servarr().get(s);
      return r.inuse != 0 ? r.name() : std::string();
    });
    std::string stanzas;
    std::fprintf(stderr, "%s: making %zu simulated servers ...\n", label.c_str(), shapes.size());
    for (size_t s = 0; s < shapes.size(); ++s) {
      const ServerShape& sp = shapes[s];
      const std::string name = fmt::format("EST{:02}", s);
      names.push_back(name);
      nodes_total += sp.nodes;
      const int port = 1500 + static_cast<int>(s);
      if (!run_tool({qorvsim, "--dir", sims.string(), "create", name, "--nodes", std::to_string(sp.nodes), "--days",
                     "3", "--level", sp.level, "--port", std::to_string(port), "--seed", std::to_string(300 + s),
                     "--admin", std::string("ADMIN:") + kPassword}))
        return;
      stanzas += fmt::format("SErvername {}\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n   TCPPort {}\n",
                             name, port);
      core::tservrec rec;
      core::initservrec(rec, static_cast<int>(s));
      rec.inuse = 1;
      rec.con = {"127.0.0.1", name, "ADMIN", kPassword};
      rec.port = std::to_string(port);
      rec.tsmvers = sp.tsmvers;
      core::servarr().set(static_cast<int>(s), rec);
      core::databases().create(static_cast<int>(s));
      core::databases().load(static_cast<int>(s));
    }
    std::ofstream(client / "dsm.sys") << stanzas;
    std::ofstream(client / "dsm.opt") << "SErvername EST00\n";
    use_stand_in_clients(program, client, client_env(sims, client));
    ok = true;
  }

  ~Estate() {
    core::set_client_invocation_provider({});
    core::databases().free_all();
    for (size_t s = 0; s < shapes.size(); ++s) {
      core::tservrec rec;
      core::initservrec(rec, static_cast<int>(s));
      core::servarr().set(static_cast<int>(s), rec);
    }
    core::close_logs();
    platform::set_clock(nullptr, nullptr);
    std::error_code ec;
    if (!root.empty()) fs::remove_all(root, ec);
  }

  // One history run at 06:00 of the given day, then one quarter-hour sample at 06:15.
  // Reads every server's day file once, so that the collector's day and the plain programs after
  // it start from the same page cache (the first of them would pay alone for what the machine's
  // other work pushed out of it). Returns the megabytes that came from the disk.
  double warm_files() const {
    const Cpu a = self_cpu();
    std::vector<char> buf(1 << 20);
    for (const std::string& name : names) {
      const int fd = ::open((root / name / "qorv_data.da4").c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      while (::read(fd, buf.data(), buf.size()) > 0) {
      }
      ::close(fd);
    }
    return static_cast<double>(self_cpu().read_bytes - a.read_bytes) / 1048576.0;
  }

  // Each simulated server brought to the day before it: its first session of a day rolls its
  // history forward (the stand-in's own writes), which the collector's clients would otherwise do
  // during its day and the anchor's same exchanges after it would not. One of the server's recorded
  // exchanges, made plainly on the current clock.
  void roll_servers() const {
    std::vector<Exchange> probes;
    for (const auto& [stanza, x] : probe_) {
      Exchange now = x;
      for (std::string& e : now.launch.env)
        if (e.rfind("QORV_CLOCK=", 0) == 0) e = "QORV_CLOCK=" + sim_clock();
      probes.push_back(std::move(now));
    }
    on_writers(probes.size(), [&](size_t i) { plain_exchange(probes[i]); });
  }

  void run_day(benchmark::State& state, int day, const char* day_label) {
    clock.set(kFirstDay + day);
    if (day != 0) {
      roll_servers();
      std::printf("%s, %s: %.0f MB of the day files read from the disk before the day; %zu simulated servers rolled "
                  "to the day before it\n", label.c_str(), day_label, warm_files(), probe_.size());
    }
    const double self0 = cpu_seconds(RUSAGE_SELF), children0 = cpu_seconds(RUSAGE_CHILDREN);
    const double system0 = system_seconds();
    const Cpu c0 = self_cpu();
    reset_peak_rss();
    const auto t0 = clk::now();
    RecordingRunner recorder;
    platform::set_process_runner(&recorder);
    core::build365data(true);
    const bool ended = core::wait_history(3600 * 1000);
    platform::set_process_runner(nullptr);
    if (!ended) return state.SkipWithError("the run did not end");
    const std::vector<Exchange> exchanges = recorder.take();
    for (const Exchange& x : exchanges)
      for (const std::string& a : x.launch.argv)
        if (a.rfind("-se=", 0) == 0) probe_.emplace(a, x);  // the first of each server's
    const double wall = seconds(clk::now() - t0);
    const double self = cpu_seconds(RUSAGE_SELF) - self0, children = cpu_seconds(RUSAGE_CHILDREN) - children0;
    const double system = system_seconds() - system0;
    const Cpu c1 = self_cpu();
    const double user = c1.user - c0.user;
    const long faults = c1.minor_faults - c0.minor_faults;
    const double rss_after = rss_mb(), peak = peak_rss_mb();
    int ended_ok = 0;
    for (const std::string& line : core::audit_lines())
      ended_ok += line.find("History collection ended OK") != std::string::npos;
    core::clear_audit_list();
    size_t keys = 0;
    for (size_t s = 0; s < shapes.size(); ++s)
      if (auto db = core::databases().get(static_cast<int>(s))) keys += db->key_count();

    clock.set(kFirstDay + day + 1.0 / 96);
    core::run_min15_collection(6, 15);
    keep(day_label);

    // The plain program of the same day, in the same run: for the first day a writer of the same
    // file sizes in the same pattern (its kernel time is the anchor: the page cache's pages cost
    // any program the same) while the day's client exchanges are made again plainly, their outputs
    // kept for the plain first day below; for a steady day the day itself on the collector's own
    // files.
    std::vector<fs::path> files;
    for (const std::string& name : names) files.push_back(root / name / "qorv_data.da4");
    std::vector<std::string> outputs;
    const Cpu p0 = self_cpu();
    const auto pt0 = clk::now();
    if (day == 0) {
      fs::create_directories(root / "plain");
      outputs.resize(exchanges.size());
      std::thread clients([&] {
        on_writers(exchanges.size(), [&](size_t i) { plain_exchange(exchanges[i], &outputs[i]); });
      });
      on_writers(files.size(), [&](size_t i) {
        std::error_code ec;
        plain_first_day_file(root / "plain" / fmt::format("{}.da4", i), fs::file_size(files[i], ec));
      });
      clients.join();
    } else {
      const double today = static_cast<double>(static_cast<int64_t>(kFirstDay + day)) + 1;
      on_writers(files.size(), [&](size_t i) { plain_steady_day_file(files[i], today); });
    }
    const double plain_wall = seconds(clk::now() - pt0);
    const Cpu p1 = self_cpu();
    const double plain_user = p1.user - p0.user, plain_system = p1.system - p0.system;
    const double plain_day_user = day == 0 ? plain_first_day_user(exchanges, std::move(outputs)) : 0;
    platform::give_back_freed_heap();  // its outputs and keys are not counted in the next day's peak
    std::error_code ec;
    fs::remove_all(root / "plain", ec);

    // For a steady day the anchor is the plain day on the files together with the collector's
    // client exchanges of the day made plainly, their rows read (plain_read_rows), at the same
    // time on the same cores, as the collector makes them: it cannot collect without starting its
    // clients and reading their rows while it writes, and neither can any program doing its work.
    // (The plain day above, alone on quiet cores, is printed beside it.)
    Cpu x0, x1;
    double exchange_children = 0;
    if (day != 0) {
      const double today = static_cast<double>(static_cast<int64_t>(kFirstDay + day)) + 1;
      const double ch0 = cpu_seconds(RUSAGE_CHILDREN);
      x0 = self_cpu();
      std::atomic<int64_t> read{0};
      std::thread clients([&] {
        on_writers(exchanges.size(), [&](size_t i) {
          std::string out;
          plain_exchange(exchanges[i], &out);
          read += plain_read_rows(out);
        });
      });
      on_writers(files.size(), [&](size_t i) { plain_steady_day_file(files[i], today); });
      clients.join();
      x1 = self_cpu();
      benchmark::DoNotOptimize(read.load());
      exchange_children = cpu_seconds(RUSAGE_CHILDREN) - ch0;
    }
    const double plain_with_clients = (x1.user - x0.user) + (x1.system - x0.system);

    // Evidence beside the steady day's figure: the collector's database day alone on the same
    // files, without its clients (every key added once more, in record order, on three workers).
    std::string db_only;
    double db_only_cpu = 0;
    if (day != 0) {
      std::vector<core::KeyRecords> keys_of(shapes.size());
      for (size_t s = 0; s < shapes.size(); ++s) {
        if (auto db = core::databases().get(static_cast<int>(s))) db->getkeyrecords(keys_of[s], "");
        std::sort(keys_of[s].entries().begin(), keys_of[s].entries().end(),
                  [](const auto& a, const auto& b) { return a.record < b.record; });
      }
      const Cpu d0 = self_cpu();
      on_writers(shapes.size(), [&](size_t s) {
        auto db = core::databases().get(static_cast<int>(s));
        if (!db) return;
        core::CollectionDay open(*db);
        for (const auto& e : keys_of[s].entries()) db->addvalue(keys_of[s].key(e), 1);
      });
      const Cpu d1 = self_cpu();
      db_only = cost_text(d0, d1);
      db_only_cpu = (d1.user - d0.user) + (d1.system - d0.system);
      keys_of.clear();
      keys_of.shrink_to_fit();
      platform::give_back_freed_heap();  // the keys' memory is not counted in the next day's peak
    }

    const double share = self + children > 0 ? self / (self + children) * 100 : 0;
    state.counters["wall_s"] = wall;
    state.counters["collector_cpu_s"] = self;
    state.counters["collector_system_s"] = system;
    state.counters["clients_cpu_s"] = children;
    state.counters["share_pct"] = share;
    state.counters["rss_mb"] = rss_after;
    state.counters["peak_rss_mb"] = peak;
    std::printf("%s, %s: %zu servers, %d nodes, %zu keys, %d ended OK; wall %.1f s; CPU collector %.2f s (system %.2f s), "
                "clients %.2f s: the collector's share of all the CPU %.1f %%; RSS %.0f MB after, peak %.0f MB "
                "(goal < 150 MB) %s\n",
                label.c_str(), day_label, shapes.size(), nodes_total, keys, ended_ok, wall, self, system, children, share,
                rss_after, peak, peak < 150 ? "OK" : "OVER");
    std::printf("%s, %s: collector's minor page faults %ld; plain program wall %.2f s, CPU %.2f s (user %.2f s, "
                "system %.2f s), minor page faults %ld\n",
                label.c_str(), day_label, faults, plain_wall, plain_user + plain_system, plain_user, plain_system,
                p1.minor_faults - p0.minor_faults);
    std::printf("%s, %s: collector %s\n%s, %s: plain program %s\n", label.c_str(), day_label, cost_text(c0, c1).c_str(),
                label.c_str(), day_label, cost_text(p0, p1).c_str());
    std::printf("%s, %s: %zu client runs, the clients' CPU %.1f ms a run\n", label.c_str(), day_label, exchanges.size(),
                exchanges.empty() ? 0.0 : children * 1000 / static_cast<double>(exchanges.size()));
    if (day != 0) {
      std::printf("%s, %s: plain day with the same client exchanges made plainly at once %s (the clients' CPU %.2f s)\n",
                  label.c_str(), day_label, cost_text(x0, x1).c_str(), exchange_children);
      std::printf("%s, %s: the collector's database day alone (no clients) %s\n", label.c_str(), day_label,
                  db_only.c_str());
    }
    std::fflush(stdout);
    const std::string what = label + ", " + day_label;
    if (day == 0) {
      firsts_.push_back(First{user, children, system, plain_system, peak, plain_day_user});
      std::printf("%s: user / clients' %.3f, kernel / plain writer's %.3f; the plain first day's user %.3f s, "
                  "/ clients' %.3f\n",
                  what.c_str(), ratio(user, children), ratio(system, plain_system), plain_day_user,
                  ratio(plain_day_user, children));
    } else {
      const Steady d{self, plain_with_clients, plain_user + plain_system, db_only_cpu, peak};
      steady_.push_back(d);
      std::printf("%s: CPU %.3f s; plain day with its client exchanges %.3f s (%.3f); plain day alone on quiet cores "
                  "%.3f s (%.3f); the collector's database day alone %.3f s (%.3f of the plain day)\n",
                  what.c_str(), d.self, d.anchor, ratio(d.self, d.anchor), d.alone, ratio(d.self, d.alone), d.db_only,
                  ratio(d.db_only, d.alone));
    }
  }

  // The first days' figures over all of them: the kernel splits a process's CPU into user and
  // system time by where its 4 ms ticks land, so one first day of one server (some 70 ticks) reads
  // its user time to within about 15 ms; the sums of several read it some times closer.
  void print_first() const {
    if (firsts_.empty()) return;
    First t{};
    for (const First& f : firsts_) {
      t.user += f.user;
      t.children += f.children;
      t.system += f.system;
      t.plain_system += f.plain_system;
      t.peak = std::max(t.peak, f.peak);
      t.plain_day_user += f.plain_day_user;
    }
    const std::string what =
        firsts_.size() == 1 ? label + ", first day" : fmt::format("{}, first day (sums of {})", label, firsts_.size());
    const double user_share = ratio(t.user, t.children);
    print_figure_line(what + ": collector user CPU / clients' CPU", fmt::format("{:.2f} s", t.user),
                      fmt::format("{:.2f} s", t.children), user_share, "< 0.10", t.children > 0 && user_share < 0.10);
    print_figure(what + ": kernel time / plain writer's", t.system, t.plain_system, "s", 1.5);
    print_figure_line(what + ": peak RSS", fmt::format("{:.0f} MB", t.peak), "-", 0, "< 150 MB", t.peak < 150);
    std::printf("%s: collector user CPU / the plain first day's %.2f s = %.3f; the plain first day's / clients' "
                "CPU %.3f (evidence)\n",
                what.c_str(), t.plain_day_user, ratio(t.user, t.plain_day_user), ratio(t.plain_day_user, t.children));
  }

  // The collector's databases made anew and empty, for another first day on the same servers.
  void fresh_databases() const {
    core::databases().free_all();
    for (size_t s = 0; s < shapes.size(); ++s) {
      std::error_code ec;
      fs::remove(root / names[s] / "qorv_data.da4", ec);
      core::databases().create(static_cast<int>(s));
      core::databases().load(static_cast<int>(s));
    }
  }

  // The steady days' figures: the medians of the days' ratios, each day's sides side by side.
  void print_steady() const {
    if (steady_.empty()) return;
    auto median = [this](auto f) {
      std::vector<double> v;
      for (const Steady& d : steady_) v.push_back(f(d));
      std::sort(v.begin(), v.end());
      return v[v.size() / 2];
    };
    const std::string what = fmt::format("{}, steady day (median of {})", label, steady_.size());
    const double r = median([](const Steady& d) { return ratio(d.self, d.anchor); });
    print_figure_line(what + ": CPU / plain steady day's with its client exchanges",
                      fmt::format("{:.3f} s", median([](const Steady& d) { return d.self; })),
                      fmt::format("{:.3f} s", median([](const Steady& d) { return d.anchor; })), r, "<= 1.20", r <= 1.2);
    std::printf("%s: CPU / plain steady day's alone on quiet cores = %.3f (evidence)\n", what.c_str(),
                median([](const Steady& d) { return ratio(d.self, d.alone); }));
    const double rd = median([](const Steady& d) { return ratio(d.db_only, d.alone); });
    print_figure_line(what + ": the collector's database day alone / plain file day",
                      fmt::format("{:.3f} s", median([](const Steady& d) { return d.db_only; })),
                      fmt::format("{:.3f} s", median([](const Steady& d) { return d.alone; })), rd, "<= 1.20", rd <= 1.2);
    double peak = 0;
    for (const Steady& d : steady_) peak = std::max(peak, d.peak);
    print_figure_line(what + ": peak RSS", fmt::format("{:.0f} MB", peak), "-", 0, "< 150 MB", peak < 150);
  }

  static double ratio(double a, double b) { return b > 0 ? a / b : 0; }
  struct Steady {
    double self, anchor, alone, db_only, peak;
  };
  std::vector<Steady> steady_;
  struct First {
    double user, children, system, plain_system, peak, plain_day_user;
  };

  // The user CPU of the first day's work made plainly (plain_first_day) on the day's keys, in the
  // order of their records, and on its clients' outputs (out[i] of exchanges[i]); the servers on
  // the history run's three workers, as the collector makes them.
  double plain_first_day_user(const std::vector<Exchange>& exchanges, std::vector<std::string> out) const {
    std::vector<std::vector<std::string>> outputs(names.size());
    for (size_t i = 0; i < exchanges.size(); ++i)
      for (const std::string& a : exchanges[i].launch.argv)
        for (size_t s = 0; s < names.size(); ++s)
          if (a == "-se=" + names[s]) outputs[s].push_back(std::move(out[i]));
    // The keys from the collector's files, record by record: asking its key list for them would
    // sort it, which its next day would then find done.
    std::vector<std::vector<std::string>> keys(names.size());
    for (size_t s = 0; s < names.size(); ++s) keys[s] = record_keys(root / names[s] / "qorv_data.da4");
    std::unique_ptr<PlainTrace> trace;
    if (!std::getenv("QORV_ESTATE_NO_TRACE")) trace = std::make_unique<PlainTrace>("/dev/null");
    const double today = static_cast<double>(static_cast<int64_t>(kFirstDay)) + 1;
    std::atomic<int64_t> read{0};
    const Cpu a = self_cpu();
    on_writers(names.size(), [&](size_t s) {
      read += plain_first_day(names[s], outputs[s], keys[s], trace.get(), today);
    });
    const Cpu b = self_cpu();
    benchmark::DoNotOptimize(read.load());
    return b.user - a.user;
  }
  std::vector<First> firsts_;
  std::map<std::string, Exchange> probe_;  // by its stanza: a server's first exchange

  void keep(const char* day_label) const {
    const char* keep_dir = std::getenv("QORV_ESTATE_KEEP");
    if (!keep_dir || !*keep_dir) return;
    for (const std::string& name : names) {
      const fs::path to = fs::path(keep_dir) / label / day_label / name;
      fs::create_directories(to);
      for (const char* f : {"qorv_data.da4", "min15.da3"}) {
        std::error_code ec;
        fs::copy_file(root / name / f, to / f, fs::copy_options::overwrite_existing, ec);
      }
    }
    std::error_code ec;
    fs::copy_file(root / "qorv_trace.txt", fs::path(keep_dir) / label / day_label / "qorv_trace.txt",
                  fs::copy_options::overwrite_existing, ec);
  }
};

// Steady days after the first (QORV_STEADY_DAYS, 5 unless set): their figures are the medians.
int steady_days() {
  const char* v = std::getenv("QORV_STEADY_DAYS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 5;
}

bool small_only() {
  const char* s = std::getenv("QORV_ESTATE_SMALL");
  return s && *s == '1';
}

// firsts: first days on fresh databases before the steady days, their figures summed.
void run_estate(benchmark::State& state, const char* label, std::vector<ServerShape> shapes, int firsts) {
  for (auto _ : state) {
    Estate e(label, std::move(shapes));
    if (!e.ok) return state.SkipWithError("no stand-in");
    for (int f = 1; f <= firsts; ++f) {
      if (f > 1) e.fresh_databases();
      e.run_day(state, 0, firsts == 1 ? "first day" : fmt::format("first day {}", f).c_str());
    }
    e.print_first();
    for (int d = 1; d <= steady_days(); ++d) e.run_day(state, d, fmt::format("steady day {}", d).c_str());
    e.print_steady();
  }
}

void BM_History_OneServer5000Nodes(benchmark::State& state) {
  run_estate(state, "one 5000-node server", {{5000, "8.1.10", 820}}, 5);
}
BENCHMARK(BM_History_OneServer5000Nodes)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void BM_History_Estate31Servers(benchmark::State& state) {
  if (small_only()) return state.SkipWithError("QORV_ESTATE_SMALL=1");
  run_estate(state, "estate of 31 servers", estate31(), 1);
}
BENCHMARK(BM_History_Estate31Servers)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qorv::bench::collector_bench_main(argc, argv); }
