// qorvsimserver: the network side of one simulated server for the console relay path. It listens
// on the server's address and port (loopback), answers the console sign-on and streams the
// server's console messages, until SIGTERM or SIGINT.
// Usage: qorvsimserver [--dir DIR] NAME     (DIR defaults to QORV_SIM_DIR)
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/loop/signal_stop.h"
#include "platform/net/tcp_server.h"
#include "standin/console_server.h"
#include "standin/console_wire.h"
#include "standin/sim_directory.h"
#include "standin/sim_server.h"

namespace {

int fail(const std::string& why) {
  std::fprintf(stderr, "qorvsimserver: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qorv;
  platform::block_stop_signals();
  if (!platform::init_clock_from_env()) return fail("QORV_CLOCK is malformed");
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir = standin::sim_dir_from_env();
  if (args.size() >= 2 && args[0] == "--dir") {
    dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() != 1 || dir.empty()) return fail("usage: qorvsimserver [--dir DIR] NAME");
  standin::SimEntry entry = standin::find_server_by_name(dir, args[0]);
  if (entry.path.empty()) return fail("no simulated server " + args[0] + " in " + dir);
  std::string address = entry.address == "localhost" ? "127.0.0.1" : entry.address;

  std::atomic<bool> stop{false};
  const std::string path = entry.path;
  platform::TcpServer listener;
  std::string err;
  bool v6 = address.find(':') != std::string::npos;
  auto handler = [&stop, path](platform::Connection& c) {
    std::string why;
    auto server = standin::SimServer::open(path, why);
    if (!server) return;
    standin::FdStream s(::dup(c.fd()));
    standin::serve_console_session(s, *server, stop);
  };
  if (!listener.activate({{address, static_cast<uint16_t>(entry.port), v6}}, handler, &err)) return fail(err);
  std::printf("qorvsimserver %s listening on %s port %d\n", entry.name.c_str(), address.c_str(), entry.port);
  std::fflush(stdout);

  platform::SignalStop signals([&] { stop = true; });
  signals.start();
  signals.wait();
  listener.deactivate(5000);
  return 0;
}
