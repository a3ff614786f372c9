// Command protocol round trips: 32 clients on loopback, one request per connection, for 10
// seconds each, against the collector's command server and against a bare accept-read-reply loop
// in the same run, taking turns in five rounds. Reports requests per second and the 99th
// percentile latency of each, the ratio of the two rates, and whether the goal holds (at least
// 0.5 of the bare loop's rate, p99 at most twice its p99).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base/service_env.h"
#include "core/protocol/command_server.h"
#include "core/service/collector_heap.h"
#include "core/wire/protocol_client.h"
#include "core/wire/wire_socket.h"
#include "platform/net/tcp_server.h"

namespace {

using namespace qorv;
using Clock = std::chrono::steady_clock;

constexpr int kClients = 32;

// QORV_BENCH_SECONDS shortens a run by hand; 10 seconds otherwise.
int run_seconds() {
  const char* s = std::getenv("QORV_BENCH_SECONDS");
  int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : 10;
}

struct Result {
  double rps = 0;
  double p99_ms = 0;
  int64_t failed = 0;
};

// Latencies and time of every round of one side, pooled.
struct Samples {
  std::vector<double> lat;
  double secs = 0;
  int64_t failed = 0;
  Result result() const {
    Result res;
    res.failed = failed;
    if (lat.empty() || secs <= 0) return res;
    std::vector<double> all = lat;
    std::sort(all.begin(), all.end());
    res.rps = static_cast<double>(all.size()) / secs;
    res.p99_ms = all[std::min(all.size() - 1, all.size() * 99 / 100)];
    return res;
  }
};

// The two sides take turns in rounds of this many seconds, so that a change in the machine's
// load falls on both.
constexpr int kRounds = 5;

// A cheap command that runs nothing on a TSM server: Q with an unknown sub-letter answers "OK".
void drive(uint16_t port, double seconds, Samples& out) {
  const auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::vector<double>> lat(kClients);
  std::atomic<int64_t> failed{0};
  std::vector<std::thread> threads;
  const auto start = Clock::now();
  for (int i = 0; i < kClients; ++i) {
    threads.emplace_back([&, i] {
      core::ClientOptions o;
      o.port = port;
      o.reply_timeout_ms = 10000;
      core::ProtocolClient client(o);
      while (Clock::now() < until) {
        const auto t0 = Clock::now();
        core::ClientReply r = client.request("Q\a\aZ", 99, 5);
        if (r.retcode() != 0 || r.text() != "OK") {
          ++failed;
          continue;
        }
        lat[static_cast<size_t>(i)].push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& t : threads) t.join();
  out.secs += std::chrono::duration<double>(Clock::now() - start).count();
  out.failed += failed;
  for (auto& v : lat) out.lat.insert(out.lat.end(), v.begin(), v.end());
}

// The command server on a loopback port of its own, as the collector runs it.
void run_command_server(double seconds, Samples& out, std::string* err) {
  char tmpl[] = "/tmp/qorv_bench_XXXXXX";
  const char* d = mkdtemp(tmpl);
  core::env().datapath = std::string(d ? d : "/tmp") + "/";
  core::env().shortversion = 63;
  core::PeerRules rules = core::peer_rules_of(platform::PlatformConfig{});
  auto cs = std::make_shared<core::CommandServer>(core::CommandServerOptions{}, rules, "BenchPortalSecret");
  platform::TcpServer server;
  server.set_max_connections(256);
  if (server.activate({{"127.0.0.1", 0, false}}, [cs](platform::Connection& c) { cs->IdTCPServer1Execute(c); },
                      err)) {
    drive(server.bound().at(0).port, seconds, out);
    server.deactivate();
  }
  std::error_code ec;
  std::filesystem::remove_all(core::env().datapath, ec);
}

// The least a server can do per connection: accept, read the header and the payload, write one
// "OK" reply, close; on one thread.
void run_bare_loop(double seconds, Samples& out, std::string* err) {
  int lfd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t alen = sizeof a;
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(lfd, 128) != 0 ||
      ::getsockname(lfd, reinterpret_cast<sockaddr*>(&a), &alen) != 0) {
    *err = "cannot listen";
    return;
  }
  const uint16_t port = ntohs(a.sin_port);
  std::atomic<bool> stop{false};
  std::thread loop([&] {
    const std::string reply = core::frame(core::tsockhead{0, 0, 0, 5, 99}, std::string("OK\0", 3));
    std::string buf(300000, '\0');
    while (!stop) {
      int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      platform::Connection c(fd);
      char hb[core::kSockheadSize];
      if (!c.read_exact(hb, sizeof hb, 5000)) continue;
      const core::tsockhead h = core::tsockhead::from_bytes(std::string_view(hb, sizeof hb));
      if (h.len > 0 && h.len <= core::kRequestLimit && !c.read_exact(buf.data(), static_cast<size_t>(h.len), 5000))
        continue;
      c.write_all(reply.data(), reply.size());
    }
  });
  drive(port, seconds, out);
  stop = true;
  ::shutdown(lfd, SHUT_RDWR);
  // Wake the loop's accept with one last connection.
  std::string werr;
  int w = core::wire_connect("127.0.0.1", port, "", 1000, &werr);
  if (w >= 0) ::close(w);
  loop.join();
  ::close(lfd);
}

void BM_ProtocolAgainstBareLoop(benchmark::State& state) {
  core::set_up_collector_heap();  // as the collector's main
  std::string err;
  Samples bare_s, cmd_s;
  const double round_s = static_cast<double>(run_seconds()) / kRounds;
  for (auto _ : state) {
    for (int r = 0; r < kRounds && err.empty(); ++r) {
      run_bare_loop(round_s, bare_s, &err);
      if (err.empty()) run_command_server(round_s, cmd_s, &err);
    }
  }
  const Result bare = bare_s.result(), cmd = cmd_s.result();
  if (!err.empty()) {
    state.SkipWithError(err.c_str());
    return;
  }
  const double ratio = bare.rps > 0 ? cmd.rps / bare.rps : 0;
  state.counters["req_per_s"] = cmd.rps;
  state.counters["bare_req_per_s"] = bare.rps;
  state.counters["ratio"] = ratio;
  state.counters["p99_ms"] = cmd.p99_ms;
  state.counters["bare_p99_ms"] = bare.p99_ms;
  state.counters["failed"] = static_cast<double>(cmd.failed + bare.failed);
  // The latency goal is the bare loop's in the same run: 32 clients on two loaded cores put
  // either p99 anywhere from 2 to 10 ms, whatever serves them.
  state.counters["goal_met"] = ratio >= 0.5 && cmd.p99_ms <= 2 * bare.p99_ms && cmd.failed == 0 ? 1 : 0;
  bench::print_figure_line(fmt::format("command server: requests/s against a bare loop's (p99 {:.2f} ms, bare {:.2f} ms)",
                                       cmd.p99_ms, bare.p99_ms),
                           fmt::format("{:.0f}/s", cmd.rps), fmt::format("{:.0f}/s", bare.rps), ratio,
                           ">= 0.50, p99 <= 2x bare", state.counters["goal_met"] == 1);
}
BENCHMARK(BM_ProtocolAgainstBareLoop)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
