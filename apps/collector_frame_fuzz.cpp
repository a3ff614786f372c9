// libFuzzer target: arbitrary bytes as one connection's request through the command server of
// the whole collector: the core and the console, reporting, analysis and vault subsystems
// installed and the service created in a scratch data folder, so that every letter of the
// command table reaches its handler. An input whose first byte is odd gets a header that fits
// it (servnum, encode and a version from its next bytes). No administrative client is
// configured: a TSM command fails at once with its own result code.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "console/console_subsystem.h"
#include "core/base/service_env.h"
#include "platform/clock.h"
#include "core/history/history_run.h"
#include "core/log/audit_list.h"
#include "core/protocol/command_server.h"
#include "core/service/core_wiring.h"
#include "core/service/instance_setup.h"
#include "core/service/service_module.h"
#include "platform/loop/main_loop.h"
#include "reporting/analysis/analysis_report.h"
#include "reporting/reporting_subsystem.h"
#include "vaulting/vault_subsystem.h"
#include "core/wire/wire_format.h"
#include "platform/net/tcp_server.h"

namespace {

using namespace qorv;

int listener = -1;
uint16_t listen_port = 0;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  // Sleeps of the registry (a rename's pause) must not stall the run.
  static platform::FakeClock clock;
  platform::set_clock(&clock, &clock);
  char tmpl[] = "/tmp/qorv_fuzz_XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) std::abort();
  static platform::MainLoop loop;
  core::install_core_wiring();
  console::install_console_subsystem(loop);
  reporting::install_reporting_subsystem();
  reporting::install_analysis_reports();
  vaulting::install_vault_subsystem();
  static core::ServiceModule service(loop, core::ServiceModule::Options{});
  core::CommandLine cl;
  cl.instance = 1;
  cl.data_dir = d;
  std::string err;
  if (!service.create(cl, std::string(d) + "/", &err)) std::abort();
  listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener, 8) != 0 ||
      getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    std::abort();
  listen_port = ntohs(a.sin_port);
}

core::CommandServer& server() {
  static core::CommandServer* s = [] {
    core::CommandServerOptions o;
    o.header_timeout_ms = 50;
    o.body_timeout_ms = 50;
    o.drain_idle_ms = 0;
    core::PeerRules rules;
    rules.users = {0};
    return new core::CommandServer(o, rules, "FuzzPortalSecret0123456789abcdef");
  }();
  return *s;
}

std::string input_bytes(const uint8_t* data, size_t size) {
  if (size < 4 || (data[0] & 1) == 0) return std::string(reinterpret_cast<const char*>(data), size);
  static constexpr int16_t kVersions[] = {98, 99, 63, 70, 71};
  core::tsockhead h;
  h.servnum = static_cast<int8_t>(data[1]);
  h.encode = static_cast<int8_t>(data[2]);
  h.clientvers = kVersions[data[3] % 5];
  return core::frame(h, std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t raw_size) {
  setup();
  const std::string input = input_bytes(raw, raw_size);
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  const size_t size = input.size();
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(listen_port);
  // A loaded machine may refuse a loopback connection for a moment (its ports shared with
  // every other program): tried again for a second before the run is given up.
  int c = -1;
  for (int attempt = 0; c < 0 && attempt < 50; ++attempt) {
    c = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (c >= 0 && connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      std::perror("fuzz target: loopback connection refused, trying again");
      close(c);
      c = -1;
      usleep(20000);
    }
  }
  if (c < 0) std::abort();
  int s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (s < 0) std::abort();
  // The client writes the input and reads whatever comes back, on a thread of its own.
  std::thread peer([c, data, size] {
    size_t off = 0;
    while (off < size) {
      ssize_t w = send(c, data + off, size - off, MSG_NOSIGNAL);
      if (w <= 0) break;
      off += static_cast<size_t>(w);
    }
    shutdown(c, SHUT_WR);
    char buf[4096];
    while (recv(c, buf, sizeof buf, 0) > 0) {
    }
    // An abortive close leaves no TIME_WAIT on either side: a run of some 30,000 inputs at the
    // fuzzer's pace would otherwise use up the loopback's ephemeral ports.
    const linger abort_close{1, 0};
    setsockopt(c, SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close);
    close(c);
  });
  {
    platform::Connection conn(s, uid_t{0});  // taken as root's at accept
    server().IdTCPServer1Execute(conn);
  }
  peer.join();
  // The 365-day workers an input started (U/R) end before the next input: the leak check
  // between inputs must not meet one halfway.
  core::wait_history(30000);
  core::clear_audit_list();
  return 0;
}
