// What the administrator portal holds after a burst of its largest page: 32 browsers at once on
// the 30-day event history of a 5,000-node server (about 6 MB of HTML a page), through the real
// web server, app and protocol client against a fake collector on loopback. The anchor is the
// simplest program doing the same work: 32 threads that parse the same reply into strings and
// concatenate the same table. The resident size after the burst is printed against its goal:
// at most twice the idle figure plus 50 MB.
#include <benchmark/benchmark.h>
#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "core/wire/wire_format.h"
#include "platform/net/tcp_server.h"
#include "portals/logon_throttle.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"
#include "portals/portal_run.h"
#include "portals/portal_trace.h"
#include "portals/sessions.h"
#include "portals/web_server.h"

namespace {

using namespace qorv;

constexpr int kClients = 32;
constexpr int kNodes = 5000;

// The second field of statm counts resident pages, so 25,600 pages of 4,096 bytes give 100 MB. If
// the file can't be read, both counts stay 0 and so does the result.
double rss_mb() {
  std::ifstream in("/proc/self/statm");
  long pages = 0, resident = 0;
  in >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// The collector's 30-day grid: the day numbers, then a row per schedule and node.
const std::string& history_reply() {
  // Built once, on the first call, and shared by reference afterwards. The client threads
  // therefore read one text that no longer changes.
  static const std::string text = [] {
    // The heading row starts with an empty cell, which stands above the column of names.
    std::string t = "\x07";
    // The day numbers wrap after 31: d = 1 gives 18, d = 14 gives 31, d = 15 gives 1 and d = 30
    // gives 16.
    for (int d = 1; d <= 30; ++d) t += std::to_string((d + 16) % 31 + 1) + "\x07";
    t += "\x06";
    const char* letters = "CCCCFMPSCCCCCCCCCCCCCCCCCC CCF";
    for (int n = 0; n < kNodes; ++n) {
      t += "DAILY_INCR NODE_" + std::to_string(100000 + n) + "\x07";
      // Each node starts one letter further along, so node 0 begins with C and node 4 with F. A
      // space becomes an empty cell that still gets its \x07, which keeps every row at 31 cells.
      for (int d = 0; d < 30; ++d) t += (letters[(d + n) % 30] == ' ' ? std::string() : std::string(1, letters[(d + n) % 30])) + "\x07";
      t += "\x06";
    }
    return t;
  }();
  return text;
}

struct FakeCollector {
  platform::TcpServer server;
  uint16_t port = 0;
  FakeCollector() {
    server.set_max_connections(256);
    server.set_max_per_peer(256);
    std::string err;
    // Port 0 lets the system pick a free port; the number it chose is read back from bound()
    // below.
    server.activate({{"127.0.0.1", 0, false}},
                    [](platform::Connection& c) {
                      char hb[12];
                      if (!c.read_exact(hb, 12, 5000)) return;
                      // The 12-byte header carries the payload's length in len, which sizes the
                      // second read.
                      core::tsockhead h = core::tsockhead::from_bytes(std::string_view(hb, 12));
                      std::string p(static_cast<size_t>(h.len), '\0');
                      if (!c.read_exact(p.data(), p.size(), 5000)) return;
                      // Only a payload starting with N gets the history. Any other request, an
                      // empty one included, gets a single row with the cell "ok".
                      const std::string out = core::frame(h, p.empty() || p[0] != 'N' ? std::string("ok\x07\x06") : history_reply());
                      c.write_all(out.data(), out.size());
                    },
                    &err);
    port = server.bound().at(0).port;
  }
};

// The administrator portal on a free port with one logged-on session.
struct Portal {
  // Members are built in the order declared: client needs the collector's port, and app needs
  // client, trace, sessions, throttle and options. Teardown runs backwards, so web goes before the
  // app and sessions it was given.
  FakeCollector collector;
  portals::PortalTrace trace;
  portals::PortalClient client{portals::PortalKind::Admin, portals::CollectorTarget{"127.0.0.1", collector.port}, &trace};
  portals::SessionStore sessions;
  portals::LogonThrottle throttle;
  portals::AppOptions options = [] {
    portals::AppOptions o;
    o.cookie_name = "QorvaneAdmweb";
    return o;
  }();
  portals::PortalApp app{portals::PortalKind::Admin, client, trace, sessions, throttle, options};
  std::unique_ptr<portals::WebServer> web;
  int port = 0;
  std::string cookie;
  Portal() {
    for (port = 18950; port < 19050 && !web; ++port) {
      portals::WebOptions wo;
      wo.addresses = {"127.0.0.1"};
      wo.port = port;
      auto w = std::make_unique<portals::WebServer>(app, sessions, trace, wo);
      std::string err;
      if (w->start(&err)) web = std::move(w);
    }
    // The loop steps port once more after the start that worked: a server on 18950 leaves 18951
    // here, and this takes it back.
    --port;
    // The session is put straight into the store, so no logon request is sent. The cookie must
    // carry the name set in options and this session's id.
    auto s = sessions.create("admin ADMIN");
    s->server = "TSM1";
    s->admin = "ADMIN";
    s->pass = "pw";
    s->verified = {"TSM1"};
    s->lists_read = true;
    cookie = "QorvaneAdmweb=" + s->id;
  }
};

Portal& portal() {
  static Portal p;
  return p;
}
double g_idle = 0, g_portal_after = 0, g_plain_after = 0, g_portal_peak = 0;

// Runs on its own thread until done is set. peak is a plain double, so others may read it only
// after that thread is joined. A rise shorter than the 5 ms pause can be missed.
void sample_peak(std::atomic<bool>& done, double& peak) {
  while (!done) {
    peak = std::max(peak, rss_mb());
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void BM_portal_history_32_clients(benchmark::State& state) {
  Portal& p = portal();
  size_t bytes = 0;
  for (auto _ : state) {
    std::atomic<bool> done{false};
    std::thread sampler([&] { sample_peak(done, g_portal_peak); });
    std::vector<std::thread> clients;
    std::atomic<size_t> got{0};
    for (int i = 0; i < kClients; ++i)
      clients.emplace_back([&] {
        httplib::Client c("127.0.0.1", p.port);
        c.set_read_timeout(120);
        auto r = c.Get("/history", {{"Cookie", p.cookie}});
        // A failed request or a status other than 200 adds nothing, so it shows up as missing
        // bytes in the sum checked below.
        if (r && r->status == 200) got += r->body.size();
      });
    for (auto& t : clients) t.join();
    done = true;
    sampler.join();
    bytes += got;
    if (got < static_cast<size_t>(kClients) * 1000000) state.SkipWithError("a page came short");
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  // The pause lets the burst's work wind down, so that the reading shows what the process keeps
  // rather than what is still being released.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  g_portal_after = rss_mb();
  state.counters["rss_after_MB"] = g_portal_after;
  state.counters["rss_peak_MB"] = g_portal_peak;
}
// Real time is used because the work happens on other threads while this one waits in join. Being
// registered first, this benchmark takes its reading before the plain one has added to the
// process's memory.
BENCHMARK(BM_portal_history_32_clients)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The plain program: split the reply, concatenate the same table, 32 at once.
std::string plain_page(const std::string& reply) {
  // One row is there from the start so that back() is valid. Every \x06 opens another, so the
  // reply's last one leaves an empty row, written as a bare tr pair.
  std::vector<std::vector<std::string>> rows(1);
  std::string cell;
  for (char c : reply) {
    if (c == '\x07') {
      rows.back().push_back(cell);
      cell.clear();
    } else if (c == '\x06') {
      rows.emplace_back();
    }
    else cell += c;
  }
  std::string html = "<table class=\"evgrid\">";
  for (const auto& r : rows) {
    html += "<tr>";
    // The first cell is the name; the others show only as a class, F as ev-F and an empty cell as
    // ev-n. The heading row takes the same path, so day 18 becomes ev-18.
    for (size_t c = 0; c < r.size(); ++c)
      html += c < 1 ? "<th class=\"name\">" + r[c] + "</th>" : "<td class=\"ev-" + (r[c].empty() ? std::string("n") : r[c]) + "\"></td>";
    html += "</tr>";
  }
  return html + "</table>";
}

void BM_plain_history_32_threads(benchmark::State& state) {
  size_t bytes = 0;
  for (auto _ : state) {
    std::vector<std::thread> ts;
    std::atomic<size_t> got{0};
    for (int i = 0; i < kClients; ++i)
      ts.emplace_back([&] {
        // A copy for each thread, so that 32 replies are held at once instead of the one shared
        // text.
        const std::string reply = history_reply();  // as received
        got += plain_page(reply).size();
      });
    for (auto& t : ts) t.join();
    bytes += got;
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  g_plain_after = rss_mb();
  state.counters["rss_after_MB"] = g_plain_after;
}
BENCHMARK(BM_plain_history_32_threads)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  qorv::portals::set_up_portal_heap();  // as the portal programs run
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  // The reply and the portal are built before the idle reading, so their own memory counts as idle
  // and not as growth from the burst.
  history_reply();
  portal();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  g_idle = rss_mb();
  benchmark::RunSpecifiedBenchmarks();
  // An idle figure of 40 MB gives a goal of 130 MB. The verdict is only printed; the exit code
  // stays 0 either way.
  const double goal = 2 * g_idle + 50;
  std::printf("administrator portal, 32 clients on a 5,000-node history: RSS idle %.0f MB, peak %.0f MB, after %.0f MB "
              "(goal <= %.0f MB) %s\n",
              g_idle, g_portal_peak, g_portal_after, goal, g_portal_after <= goal ? "OK" : "OVER");
  benchmark::Shutdown();
  return 0;
}
