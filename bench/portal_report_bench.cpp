// A 20 MB report through the administrator portal: a fake collector on loopback answers the
// logon and the report list, and the report as one 20 MB reply. The portal's route (session,
// list place, fetch, answer over HTTP) is timed, interleaved in the same run, against a plain
// relay of the same bytes (the exchange read piece by piece, each piece sent on to the HTTP
// client as it came: the plain program of the portal's own work) and against the bare exchange
// alone (reading the same bytes with a bare ProtocolClient), each goal within 1.5x; a relay that
// sends only after the whole exchange is timed for information. Then the most heap the portal
// holds while it answers, against the report's size (goal under 3x).
#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <fmt/format.h>
#include <malloc.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "core/wire/scrambler.h"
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

constexpr size_t kReportBytes = 20u * 1000 * 1000 - 4096;  // within the portal's 20,000,000-byte cap

std::string report_bytes() {
  std::string r = "<html><body><table>\r\n";
  while (r.size() < kReportBytes - 32) r += "<tr><td>NODE_100042</td><td>Completed</td><td>12,345.67</td></tr>\r\n";
  const std::string tail = "</table></body>\r\n";
  r.resize(kReportBytes - tail.size(), ' ');
  return r + tail;
}

struct FakeCollector {
  platform::TcpServer server;
  uint16_t port = 0;
  const std::string report = report_bytes();
  FakeCollector() {
    std::string err;
    server.activate({{"127.0.0.1", 0, false}},
                    [this](platform::Connection& c) {
                      char hb[12];
                      if (!c.read_exact(hb, 12, 5000)) return;
                      core::tsockhead h = core::tsockhead::from_bytes(std::string_view(hb, 12));
                      std::string p(static_cast<size_t>(h.len), '\0');
                      if (!c.read_exact(p.data(), p.size(), 5000)) return;
                      const std::string text = p.substr(0, 1) + core::DecryptStr(p.substr(1), static_cast<uint16_t>(h.encode));
                      const core::RequestFields f = core::split_request(text);
                      std::string small;
                      if (f.cmd() == "C") small = "SYSTEM\x07\x06";
                      else if (f.cmd() == "O" && f.p(1) == "Y") small = std::string("12/16/2026 06:05\xA4" "big.htm\r\n") + '\0';
                      const std::string& reply = f.cmd() == "X" ? report : small;
                      // Header and payload apart: no copy of the report on this side.
                      h.retcode = 0;
                      h.len = static_cast<int32_t>(reply.size());
                      const std::string head = h.to_bytes();
                      c.write_all(head.data(), head.size());
                      c.write_all(reply.data(), reply.size());
                    },
                    &err);
    port = server.bound().at(0).port;
  }
};

FakeCollector& collector() {
  static FakeCollector f;
  return f;
}

uint16_t free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t n = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &n);
  ::close(s);
  return ntohs(a.sin_port);
}

// The administrator portal as its program runs it, with one session that has shown the list.
struct Portal {
  portals::PortalTrace trace;
  portals::PortalClient client{portals::PortalKind::Admin, portals::CollectorTarget{"127.0.0.1", collector().port}, &trace};
  portals::SessionStore sessions;
  portals::LogonThrottle throttle;
  portals::PortalApp app{portals::PortalKind::Admin, client, trace, sessions, throttle, [] {
                           portals::AppOptions o;
                           o.cookie_name = "QorvaneAdmweb";
                           o.server_names = [] { return std::vector<std::string>{"SRV1"}; };
                           return o;
                         }()};
  std::unique_ptr<portals::WebServer> web;
  uint16_t port = free_port();
  std::string cookie;
  Portal() {
    portals::WebOptions w;
    w.addresses = {"127.0.0.1"};
    w.port = port;
    web = std::make_unique<portals::WebServer>(app, sessions, trace, w);
    std::string err;
    if (!web->start(&err)) std::fprintf(stderr, "portal: %s\n", err.c_str());
    portals::WebRequest r;
    r.method = "POST";
    r.path = "/logon";
    r.params = {{"user", "ADMIN"}, {"password", "PW"}, {"server", "SRV1"}};
    const portals::WebResponse w1 = app.handle(r);
    for (const auto& [k, v] : w1.headers)
      if (k == "Set-Cookie") cookie = v.substr(0, v.find(';'));
    app.handle(get("/reports/daily"));
  }
  portals::WebRequest get(const std::string& path) const {
    portals::WebRequest r;
    r.method = "GET";
    r.path = path;
    r.cookie = cookie;
    return r;
  }
};

Portal& portal() {
  static Portal p;
  return p;
}

void BM_bare_report(benchmark::State& state) {
  core::ClientOptions o;
  o.port = collector().port;
  core::ProtocolClient c(o);
  for (auto _ : state) {
    core::ClientReply r = c.request("X\x07SRV1\x07\x07\x07Z\x07J\x07" "big.htm\x07\x07", 63, 7);
    if (r.payload.size() != kReportBytes) {
      std::fprintf(stderr, "bare reply: %zu bytes, reply %d\n", r.payload.size(), r.retcode());
      state.SkipWithError("short reply");
    }
    benchmark::DoNotOptimize(r.payload.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReportBytes));
}
BENCHMARK(BM_bare_report)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// One GET read as a browser reads it: large reads into one buffer until the server closes.
// (httplib's own client reads 4 KB at a time and polls before each read, which would time the
// client rather than the portal.)
std::string raw_get(uint16_t port, const std::string& path, const std::string& cookie) {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  std::string out;
  if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const std::string req = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " + cookie +
                            "\r\nConnection: close\r\n\r\n";
    if (::send(s, req.data(), req.size(), 0) == static_cast<ssize_t>(req.size())) {
      out.resize(kReportBytes + 65536);
      size_t got = 0, want = std::string::npos;
      while (got < want) {
        if (got == out.size()) out.resize(out.size() * 2);
        const ssize_t n = ::recv(s, out.data() + got, out.size() - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (want == std::string::npos) {
          // Done at the end of the announced body, not when the server closes.
          const std::string_view seen(out.data(), got);
          const size_t end = seen.find("\r\n\r\n");
          const size_t cl = seen.find("Content-Length: ");
          if (end != std::string::npos && cl != std::string::npos && cl < end)
            want = end + 4 + std::stoull(std::string(seen.substr(cl + 16, seen.find("\r\n", cl) - cl - 16)));
        }
      }
      out.resize(got);
    }
  }
  ::close(s);
  return out;
}

void BM_portal_report(benchmark::State& state) {
  Portal& p = portal();
  for (auto _ : state) {
    const std::string r = raw_get(p.port, "/reports/daily/1/0", p.cookie);
    const size_t body = r.find("\r\n\r\n");
    if (r.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos || r.size() - body - 4 != kReportBytes)
      state.SkipWithError("no report");
    benchmark::DoNotOptimize(r.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReportBytes));
}
BENCHMARK(BM_portal_report)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The plain relays' pieces: a loopback listener, the request's head read and dropped, a send
// of every byte.
int loopback_listener(uint16_t port) {
  const int l = ::socket(AF_INET, SOCK_STREAM, 0);
  const int one = 1;
  ::setsockopt(l, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(l, 8) != 0) {
    ::close(l);
    return -1;
  }
  return l;
}

void read_request_head(int s) {
  std::string req;
  char buf[4096];
  while (req.find("\r\n\r\n") == std::string::npos) {
    const ssize_t n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<size_t>(n));
  }
}

bool send_all(int s, const char* p, size_t len) {
  for (size_t at = 0; at < len;) {
    const ssize_t n = ::send(s, p + at, len - at, 0);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// A plain relay on loopback: each connection's request head read and dropped, then `answer`
// writes the reply of an exchange with the collector; its thread serves until the program ends.
struct Relay {
  uint16_t port = free_port();
  int listener = -1;
  std::thread th;
  explicit Relay(std::function<void(int s, core::ProtocolClient& c)> answer) {
    listener = loopback_listener(port);
    if (listener < 0) return;
    th = std::thread([this, answer = std::move(answer)] {
      core::ClientOptions o;
      o.port = collector().port;
      core::ProtocolClient c(o);
      for (;;) {
        const int s = ::accept(listener, nullptr, nullptr);
        if (s < 0) return;
        read_request_head(s);
        answer(s, c);
        ::close(s);
      }
    });
  }
};

void send_head(int s, size_t body) {
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body) + "\r\n\r\n";
  ::send(s, head.data(), head.size(), MSG_MORE);
}

// The plain program of the portal's work, for where its time goes: the bare exchange's reply
// written by one send after the exchange.
Relay& plain_relay() {
  static Relay* r = new Relay([](int s, core::ProtocolClient& c) {
    const core::ClientReply r = c.request("X\x07SRV1\x07\x07\x07Z\x07J\x07" "big.htm\x07\x07", 63, 7);
    send_head(s, r.payload.size());
    send_all(s, r.payload.data(), r.payload.size());
  });
  return *r;
}

// The plain relay that passes the reply on as it arrives, as the portal does: the exchange's
// pieces (up to 1 MB) each sent to the HTTP client at once.
Relay& passing_relay() {
  static Relay* r = new Relay([piece = std::vector<char>(1u << 20)](int s, core::ProtocolClient& c) mutable {
    core::ReplyStream r = c.open_request("X\x07SRV1\x07\x07\x07Z\x07J\x07" "big.htm\x07\x07", 63, 7);
    send_head(s, r.size());
    for (size_t k; (k = r.read_some(piece.data(), piece.size())) > 0;)
      if (!send_all(s, piece.data(), k)) break;
  });
  return *r;
}

void BM_plain_relay(benchmark::State& state) {
  Relay& p = plain_relay();
  for (auto _ : state) {
    const std::string r = raw_get(p.port, "/", "");
    const size_t body = r.find("\r\n\r\n");
    if (body == std::string::npos || r.size() - body - 4 != kReportBytes) state.SkipWithError("no report");
    benchmark::DoNotOptimize(r.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReportBytes));
}
BENCHMARK(BM_plain_relay)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The answer's body as the HTTP side takes it: a body read while it is sent goes through a
// buffer of its own in the pieces the web server reads; returns its bytes.
size_t body_bytes(portals::WebResponse& w) {
  if (!w.stream) return w.body.size();
  std::vector<char> piece(1u << 20);
  size_t n = 0;
  for (size_t k; (k = w.stream->read(piece.data(), piece.size())) > 0;) {
    benchmark::DoNotOptimize(piece.data());
    n += k;
  }
  return n;
}

// The route alone, without HTTP: where the time goes.
void BM_portal_route(benchmark::State& state) {
  Portal& p = portal();
  for (auto _ : state) {
    portals::WebResponse w = p.app.handle(p.get("/reports/daily/1/0"));
    if (body_bytes(w) != kReportBytes) state.SkipWithError("no report");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kReportBytes));
}
BENCHMARK(BM_portal_route)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same on a thread of its own, as the web server's workers run it.
void BM_portal_route_on_thread(benchmark::State& state) {
  Portal& p = portal();
  for (auto _ : state) {
    size_t n = 0;
    std::thread t([&] {
      portals::WebResponse w = p.app.handle(p.get("/reports/daily/1/0"));
      n = body_bytes(w);
    });
    t.join();
    if (n != kReportBytes) state.SkipWithError("no report");
  }
}
BENCHMARK(BM_portal_route_on_thread)->Unit(benchmark::kMillisecond)->UseRealTime();

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// The portal, the passing relay, the bare exchange and the relay after the exchange in turn,
// round after round, so that the machine's ups and downs hit all alike; the medians compared.
void compare_in_turn(int rounds) {
  using clk = std::chrono::steady_clock;
  Portal& p = portal();
  core::ClientOptions o;
  o.port = collector().port;
  core::ProtocolClient bare(o);
  std::vector<double> t_portal, t_passing, t_bare, t_after;
  bool ok = true;
  auto timed = [](auto&& f) {
    const auto t0 = clk::now();
    f();
    return std::chrono::duration<double, std::milli>(clk::now() - t0).count();
  };
  auto body_ok = [&](const std::string& r) {
    const size_t body = r.find("\r\n\r\n");
    if (r.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos || r.size() - body - 4 != kReportBytes) ok = false;
  };
  for (int i = 0; i <= rounds; ++i) {
    const double a = timed([&] { body_ok(raw_get(p.port, "/reports/daily/1/0", p.cookie)); });
    const double b = timed([&] { body_ok(raw_get(passing_relay().port, "/", "")); });
    const double c = timed([&] {
      if (bare.request("X\x07SRV1\x07\x07\x07Z\x07J\x07" "big.htm\x07\x07", 63, 7).payload.size() != kReportBytes) ok = false;
    });
    const double d = timed([&] { body_ok(raw_get(plain_relay().port, "/", "")); });
    if (i == 0) continue;  // the first round warms the caches
    t_portal.push_back(a);
    t_passing.push_back(b);
    t_bare.push_back(c);
    t_after.push_back(d);
  }
  if (!ok) {
    std::printf("a report did not come through whole: no figures\n");
    return;
  }
  const double portal_ms = median(t_portal), passing_ms = median(t_passing), bare_ms = median(t_bare),
               after_ms = median(t_after);
  std::printf("a %.1f MB report, medians of %d rounds: the portal %.1f ms, the plain relay passing it on %.1f ms, the "
              "bare exchange %.1f ms, a relay sending after the whole exchange %.1f ms (%.2fx the bare exchange)\n",
              kReportBytes / 1e6, rounds, portal_ms, passing_ms, bare_ms, after_ms, after_ms / bare_ms);
  bench::print_figure("portal: 20 MB report / plain relay passing it on (wall)", portal_ms, passing_ms, "ms", 1.5);
  bench::print_figure("portal: 20 MB report / bare exchange (wall)", portal_ms, bare_ms, "ms", 1.5);
}

// The portal's route alone and its body taken as the HTTP side takes it, its heap sampled while
// they run.
void print_memory() {
  Portal& p = portal();
  const size_t before = mallinfo2().uordblks;
  std::atomic<bool> done{false};
  std::atomic<size_t> peak{0};
  std::thread sampler([&] {
    while (!done) {
      const size_t now = mallinfo2().uordblks;
      if (now > peak) peak = now;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  size_t held = 0;
  {
    portals::WebResponse w = p.app.handle(p.get("/reports/daily/1/0"));
    held = mallinfo2().uordblks;
    if (held > peak) peak = held;
    const size_t n = body_bytes(w);
    held = mallinfo2().uordblks;
    if (held > peak) peak = held;
    if (n != kReportBytes) std::printf("the portal's answer has %zu bytes\n", n);
  }
  done = true;
  sampler.join();
  const double ratio = static_cast<double>(peak - before) / static_cast<double>(kReportBytes);
  std::printf("the portal's heap while it answers a %.1f MB report: at most %.1f MB more, %.2fx its size (goal < 3) %s\n",
              kReportBytes / 1e6, (peak - before) / 1e6, ratio, ratio < 3 ? "OK" : "OVER");
  bench::print_figure_line("portal: heap while answering a 20 MB report / its size",
                           fmt::format("{:.1f} MB", (peak - before) / 1e6), fmt::format("{:.1f} MB", kReportBytes / 1e6),
                           ratio, "< 3", ratio < 3);
}

}  // namespace

int main(int argc, char** argv) {
  portals::set_up_portal_heap();  // as the portal programs run
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  collector();
  portal();
  // A running portal is warm: its workers' heaps hold a report's pages already.
  for (int i = 0; i < 8; ++i) raw_get(portal().port, "/reports/daily/1/0", portal().cookie);
  passing_relay();
  plain_relay();
  benchmark::RunSpecifiedBenchmarks();
  compare_in_turn(31);
  print_memory();
  portal().web->stop();
  benchmark::Shutdown();
  return 0;
}
