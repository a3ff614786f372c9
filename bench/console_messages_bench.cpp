// Console line handling on a recorded mix of lines against copying the same lines into a plain
// ring of strings (the ratios are the counters "x_ring" and "x_ring_alone", goal within 20), X/J
// batches of 1,500 lines, and the memory of full stores of 200-character lines for 31 servers.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"
#include <unistd.h>

#include <ctime>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "console/console_actions.h"
#include "console/console_module.h"
#include "console/message_handler.h"
#include "console/msg_store.h"
#include "console/watchdog_timer.h"
#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"

namespace {

using namespace qorv;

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
    core::setrec().update([](core::tsetrec& s) { s.console_alert_selection() = 17; });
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

// Each round of the handler is followed by a round of the ring, so that both see the same
// machine: on a loaded one the anchor moves with the measurement ("x_ring"). "x_ring_alone"
// takes the ring as measured before, on its own, with the caches all its own.
// The last run's figures, for the closing line.
double last_handled_ns = 0, last_ring_ns = 0;

void BM_handlemessage(benchmark::State& state) {
  Setup s;
  const auto mix = recorded_mix();
  std::vector<std::string> ring(console::kStoreSlots);
  size_t next = 0;
  for (int r = 0; r < 20; ++r) ring_round(mix, ring, next);  // the ring's strings take their room
  double alone = 0;
  for (int r = 0; r < 200; ++r) alone += ring_round(mix, ring, next);
  alone /= 200.0 * static_cast<double>(mix.size());
  int64_t lines = 0;
  double handled = 0, copied = 0;
  for (auto _ : state) {
    const double t0 = cpu_ns();
    for (const auto& l : mix) console::message_handler().handlemessage(*s.module, l);
    handled += cpu_ns() - t0;
    copied += ring_round(mix, ring, next);
    lines += static_cast<int64_t>(mix.size());
  }
  state.SetItemsProcessed(lines);
  state.counters["ns_line"] = handled / static_cast<double>(lines);
  state.counters["ns_ring"] = copied / static_cast<double>(lines);
  state.counters["x_ring"] = handled / copied;
  state.counters["x_ring_alone"] = handled / static_cast<double>(lines) / alone;
  last_handled_ns = handled / static_cast<double>(lines);
  last_ring_ns = copied / static_cast<double>(lines);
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
  if (last_ring_ns > 0)
    qorv::bench::print_figure("console line handled / copied into a plain ring (per line)", last_handled_ns,
                              last_ring_ns, "ns", 20);
  benchmark::Shutdown();
  return 0;
}
