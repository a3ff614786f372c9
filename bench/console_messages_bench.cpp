// Console line handling on a recorded mix of lines against a plain program of the same work
// (each line's breaks blanked, its number looked up in a plain map of the same entries, its text
// kept in plain rings of strings as the stores keep it, counters, alert levels and the process
// and mount lists as the entries say; checked line for line against the stores), interleaved in
// the same run (the counter "x_plain", goal within 1.5x); the old anchor, a bare copy into a ring
// of strings, for information ("x_ring"); X/J batches of 1,500 lines, and the memory of full
// stores of 200-character lines for 31 servers.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "console/console_actions.h"
#include "console/console_module.h"
#include "console/message_handler.h"
#include "console/console_messages.h"
#include "console/msg_lookup.h"
#include "console/msg_store.h"
#include "console/watchdog_timer.h"
#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "core/log/password_mask.h"
#include "core/records/settings_record.h"
#include "core/text/row_text.h"
#include "core/text/tsm_fields.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"

namespace {

using namespace qorv;

constexpr int kAlertMask = 17;  // the settings' console_alert_selection() in this benchmark

// Actions that do nothing: the handler's own work is measured.
class QuietActions : public console::ConsoleActions {
 public:
  std::string getemail(int, std::string_view, int) override { return ""; }
  void sendfailalert(int, const std::string&, const std::string&, const std::string&, int) override {}
  void sendokalert(int, const std::string&, const std::string&, const std::string&) override {}
  void sendspecmsg(int, const std::string&, const std::string&) override {}
  void queuemancheckin(int, const std::string&) override {}
  void startthread(int, const std::string&) override {}
  bool run_script_mail(int, const std::string&, const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  bool ioerror_add(int, int, std::string_view, std::string_view, std::string_view) override { return true; }
  int localquery(int, std::string_view, core::WorkTable&) override { return 0; }
};

// A console's mix: mostly command echoes and sessions, some schedules, processes, mounts and
// errors.
std::vector<std::string> recorded_mix() {
  const std::vector<std::string> kinds = {
      "ANR2017I Administrator ADMIN issued command: select node_name,domain_name from nodes where locked='Yes'",
      "ANR0406I Session 1234 started for node NODE12 (WinNT) (Tcp/Ip node12.example.com(50123)).",
      "ANR0403I Session 1234 ended for node NODE12 (WinNT).",
      "ANR2017I Administrator ADMIN issued command: QUERY PROCESS",
      "ANR2507I Schedule DAILY for domain STANDARD started at 2026-12-16 01:00:00 for node NODE3 completed successfully at 2026-12-16 01:40:00.",
      "ANR2579E Schedule DAILY in domain STANDARD for node NODE4 failed (return code 12).",
      "ANR0984I Process 311 for MIGRATION started in the BACKGROUND at 06:00:00.",
      "ANR0985I Process 311 for MIGRATION running in the BACKGROUND completed with completion state SUCCESS at 06:10:00.",
      "ANR8337I LTO volume A00012L7 mounted in drive DR01 (/dev/rmt0).",
      "ANR8468I LTO volume A00012L7 dismounted from drive DR01 (/dev/rmt0) in library LIB1.",
      "ANE4952I (Session: 1234, Node: NODE12)  Total number of objects inspected:   12,345",
      "ANR1025W Migration process 77 terminated for storage pool DISKPOOL - insufficient space.",
  };
  std::vector<std::string> mix;
  for (int i = 0; i < 1000; ++i) mix.push_back(kinds[(i * 7) % kinds.size()]);
  return mix;
}

struct Setup {
  Setup() : timer(nullptr, "bench", 180000, {}) {
    dir = std::filesystem::temp_directory_path() / ("qorv_console_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    core::env().datapath = dir.string() + "/";
    core::tservrec r;
    core::initservrec(r, 0);
    r.inuse = 1;
    r.name() = "BENCH1";
    core::servarr().set(0, r);
    core::setrec().set(core::default_setrec());
    core::setrec().update([](core::tsetrec& s) { s.console_alert_selection() = kAlertMask; });
    console::set_console_actions(&actions);
    module = std::make_shared<console::ConsoleModule>(0, timer);
    console::message_handler().loadmsglookup(*module);
  }
  ~Setup() {
    console::set_console_actions(nullptr);
    module->shutdown(1000);
    std::filesystem::remove_all(dir);
  }
  std::filesystem::path dir;
  QuietActions actions;
  console::WatchdogTimer timer;
  std::shared_ptr<console::ConsoleModule> module;
};

// The plain program of the console's work on one line, written for this benchmark: what the
// handler does, in the plainest code that does it (no arena, no hash of its own, no caches of
// the registry). The stamp is made once a second, as any program would. The server's name and the
// alert mask are taken once where the console follows the registry and the settings: the plain
// program is, if anything, cheaper than it could be.
class PlainConsole {
 public:
  struct Ring {
    std::mutex mu;
    std::vector<std::string> text = std::vector<std::string>(console::kStoreSlots);
    std::vector<int> id = std::vector<int>(console::kStoreSlots, 0);
    int next = 0, newest = 0;
    void add(std::string t) {
      if (t.size() < console::kStoreMinText || t.size() > console::kStoreMaxText) return;
      std::lock_guard l(mu);
      text[static_cast<size_t>(next)] = std::move(t);
      id[static_cast<size_t>(next)] = ++newest;
      next = (next + 1) % console::kStoreSlots;
    }
    // The newest n texts, oldest first.
    std::vector<std::string> last(int n) {
      std::lock_guard l(mu);
      std::vector<std::string> out;
      for (int i = 0, at = next; i < n; ++i) {
        at = (at + console::kStoreSlots - 1) % console::kStoreSlots;
        if (id[static_cast<size_t>(at)] == 0) break;
        out.insert(out.begin(), text[static_cast<size_t>(at)]);
      }
      return out;
    }
  };

  PlainConsole(const console::MsgLookupTable& table, std::string server, int slot)
      : server_(std::move(server)), slot_(slot) {
    for (const auto& [number, e] : table) entries_[upper(number)] = e;
  }

  void handle(const std::string& raw) {
    std::string line = raw;
    for (char& c : line)
      if (c == '\r' || c == '\n' || c == '\x06' || c == '\x07') c = ' ';
    const double servertime = platform::now_coarse();
    const auto found = entries_.find(upper(line.substr(0, 7)));
    const console::tmsglookuprec* e = found == entries_.end() ? nullptr : &found->second;
    char category = 'X';
    if (e) {
      category = e->ignore ? 'A' : e->category;
      if (e->hasactions) actions(*e, line);
    }
    const std::string& stamp = stamp_of(servertime);
    const std::string shown = core::may_hold_password(line) ? core::mask_passwords(line) : line;
    const std::string own = std::string(1, category) + stamp + " " + shown;
    const std::string global = std::string(1, category) + server_ + " : " + stamp + " " + shown;
    norm.add(own);
    if (category == 'H' || category == 'J' || category == 'K') {
      {
        std::lock_guard l(record_mu_);
        ++counters_[category == 'H' ? 1 : category == 'K' ? 2 : 3];
      }
      sched.add(own);
      globsched.add(global);
    }
    if (category == 'B' || category == 'C' || category == 'D' || category == 'E') globspec.add(global);
    if (line.size() < 9 || category == 'A') return;
    const char sev = line[7];
    if ((sev != 'D' && sev != 'E' && sev != 'S' && sev != 'W') || line[6] < '0' || line[6] > '9') return;
    globerr.add(global);
    err.add(own);
    std::lock_guard l(record_mu_);
    console::raise_alert(sev, kAlertMask, emailalert_, yellowalert_);
  }

  Ring norm, sched, err, globsched, globspec, globerr;

 private:
  static std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }
  const std::string& stamp_of(double servertime) {
    const auto second = static_cast<int64_t>(servertime * 86400.0 + 1e-6);
    if (second != stamp_second_) {
      stamp_ = platform::format_stamp(static_cast<double>(second) / 86400.0, platform::format_settings());
      stamp_second_ = second;
    }
    return stamp_;
  }
  void actions(const console::tmsglookuprec& e, const std::string& line) {
    console::ConsoleActions& act = console::console_actions();
    for (int i = 1; i <= console::kActionSlots; ++i) {
      const int variant = e.action[static_cast<size_t>(i)];
      if (variant < 1) continue;
      if (i == console::kSlotScheduleAlert || i == console::kSlotCompleted) {
        const std::string node = core::getpart(line, e.startdelim, e.enddelim);
        const std::string to = act.getemail(slot_, node, i == console::kSlotCompleted ? 2 : variant == 1 ? 1 : 4);
        if (!to.empty()) act.sendokalert(slot_, line, node, to);
      } else if (i == console::kSlotProcess) {
        const std::string process = core::getpart(line, "Process ", " for ");
        std::lock_guard l(lists_mu_);
        if (variant == 1) {
          procs_.push_back(core::row_line({process, core::getpart(line, e.startdelim, e.enddelim), std::to_string(slot_), "P"}));
        } else if (variant == 2) {
          const auto it = std::find_if(procs_.begin(), procs_.end(), [&](const std::string& r) {
            return r.compare(0, process.size() + 1, process + core::delimit) == 0;
          });
          if (it != procs_.end()) procs_.erase(it);
        }
      } else if (i == console::kSlotMount) {
        const std::string drive = core::getpart(line, "drive ", ")") + ")";
        std::lock_guard l(lists_mu_);
        if (variant == 1) {
          mounts_.push_back(core::row_line({drive, core::getpart(line, "volume ", " mounted"), std::to_string(slot_), "M"}));
        } else if (variant == 2) {
          const auto it = std::find_if(mounts_.begin(), mounts_.end(), [&](const std::string& r) {
            return r.compare(0, drive.size() + 1, drive + core::delimit) == 0;
          });
          if (it != mounts_.end()) mounts_.erase(it);
        }
      }
    }
  }

  std::unordered_map<std::string, console::tmsglookuprec> entries_;
  std::string server_;
  int slot_;
  int64_t stamp_second_ = INT64_MIN;
  std::string stamp_;
  std::mutex record_mu_, lists_mu_;
  int counters_[4] = {};
  int32_t emailalert_ = 0, yellowalert_ = 0;
  std::vector<std::string> procs_, mounts_;
};

// The texts of a store with their stamps left out (the two runs' seconds may differ).
std::vector<std::string> unstamped(std::vector<std::string> texts, size_t at, size_t len) {
  for (std::string& t : texts)
    if (t.size() > at + len) t.erase(at, len);
  return texts;
}

// The plain program keeps what the stores keep: the last 1,500 lines of each store, the same.
bool plain_keeps_the_same(console::ConsoleModule& m, PlainConsole& plain) {
  const size_t len = console::ConsoleMessages::stamp(platform::now_coarse()).size();
  auto same = [&](console::tmsglist& store, PlainConsole::Ring& ring, size_t at, const char* what) {
    std::vector<std::string> got;
    store.getuntil(0, console::kStoreWalk, got);
    const auto want = unstamped(ring.last(static_cast<int>(got.size())), at, len);
    if (got.empty() || unstamped(got, at, len) != want) {
      std::fprintf(stderr, "the plain program's %s store differs from the console's (%zu lines)\n", what, got.size());
      return false;
    }
    return true;
  };
  console::ConsoleMessages& s = m.messages();
  return same(s.msgnorm, plain.norm, 1, "normal") && same(s.msgsched, plain.sched, 1, "schedule") &&
         same(s.msgerr, plain.err, 1, "error");
}

// This thread's processor time in nanoseconds: the ratio holds on a busy machine too.
double cpu_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

// One round of the mix copied into the ring; the processor time it took.
double ring_round(const std::vector<std::string>& mix, std::vector<std::string>& ring, size_t& next) {
  const double t0 = cpu_ns();
  for (const auto& l : mix) {
    ring[next].assign(l);
    if (++next == ring.size()) next = 0;
    benchmark::DoNotOptimize(ring[next].data());
  }
  return cpu_ns() - t0;
}

// One round of the mix through the plain program; the processor time it took.
double plain_round(const std::vector<std::string>& mix, PlainConsole& plain) {
  const double t0 = cpu_ns();
  for (const auto& l : mix) plain.handle(l);
  return cpu_ns() - t0;
}

// Each round of the handler is followed by a round of the plain program and one of the ring, so
// that all see the same machine: on a loaded one the anchor moves with the measurement.
// The last run's figures, for the closing line.
double last_handled_ns = 0, last_plain_ns = 0;
bool plain_checked = false;

void BM_handlemessage(benchmark::State& state) {
  Setup s;
  const auto mix = recorded_mix();
  PlainConsole plain(*s.module->messages().lookup(), "BENCH1", 0);
  std::vector<std::string> ring(console::kStoreSlots);
  size_t next = 0;
  for (int r = 0; r < 20; ++r) {  // the rings' strings take their room
    ring_round(mix, ring, next);
    plain_round(mix, plain);
    for (const auto& l : mix) console::message_handler().handlemessage(*s.module, l);
  }
  plain_checked = plain_keeps_the_same(*s.module, plain);
  int64_t lines = 0;
  double handled = 0, plained = 0, copied = 0;
  for (auto _ : state) {
    const double t0 = cpu_ns();
    for (const auto& l : mix) console::message_handler().handlemessage(*s.module, l);
    handled += cpu_ns() - t0;
    plained += plain_round(mix, plain);
    copied += ring_round(mix, ring, next);
    lines += static_cast<int64_t>(mix.size());
  }
  state.SetItemsProcessed(lines);
  state.counters["ns_line"] = handled / static_cast<double>(lines);
  state.counters["ns_plain"] = plained / static_cast<double>(lines);
  state.counters["ns_ring"] = copied / static_cast<double>(lines);
  state.counters["x_plain"] = handled / plained;
  state.counters["x_ring"] = handled / copied;
  last_handled_ns = handled / static_cast<double>(lines);
  last_plain_ns = plained / static_cast<double>(lines);
}
BENCHMARK(BM_handlemessage)->Unit(benchmark::kMillisecond);

void BM_batch_1500(benchmark::State& state) {
  console::tmsglist store;
  for (int i = 0; i < console::kStoreSlots; ++i) store.add("X2026-12-16 06:00:00 " + std::string(180, 'a' + i % 26));
  for (auto _ : state) {
    std::vector<std::string> lines;
    const int newest = store.getuntil(0, 1500, lines);
    std::string text = std::to_string(newest);
    text += core::delimit;
    size_t size = text.size();
    for (const auto& l : lines) size += l.size() + 2;
    text.reserve(size);
    for (const auto& l : lines) {
      text += l;
      text += "\r\n";
    }
    benchmark::DoNotOptimize(text.data());
  }
  state.SetItemsProcessed(state.iterations() * 1500);
}
BENCHMARK(BM_batch_1500)->Unit(benchmark::kMicrosecond);

long rss_kb() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

void BM_full_stores_rss(benchmark::State& state) {
  for (auto _ : state) {
    const long before = rss_kb();
    std::vector<std::unique_ptr<console::tmsglist>> stores;
    for (int s = 0; s < 3 * core::kSlots; ++s) {
      stores.push_back(std::make_unique<console::tmsglist>(0));
      for (int i = 0; i < console::kStoreSlots; ++i)
        stores.back()->add(std::string(200, static_cast<char>('a' + (i + s) % 26)));
    }
    state.counters["rss_mb"] = static_cast<double>(rss_kb() - before) / 1024.0;
  }
}
BENCHMARK(BM_full_stores_rss)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  if (last_plain_ns > 0 && !plain_checked)
    std::printf("the plain console program does not keep what the console keeps: no figure\n");
  else if (last_plain_ns > 0)
    qorv::bench::print_figure("console line handled / the plain program's (per line)", last_handled_ns, last_plain_ns,
                              "ns", 1.5);
  benchmark::Shutdown();
  return 0;
}
