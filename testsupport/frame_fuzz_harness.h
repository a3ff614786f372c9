// The loopback connection of the frame fuzz targets: a listener of the test's own, the bytes of
// one input as a request (with a header that fits them when the first byte is odd), and the
// command server's handling of that connection on the calling thread while a peer thread writes
// the input and reads the reply.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "core/history/history_run.h"
#include "core/log/audit_list.h"
#include "core/protocol/command_server.h"
#include "core/wire/wire_format.h"
#include "platform/net/tcp_server.h"

namespace qorv::testing {

class FrameFuzzHarness {
 public:
  FrameFuzzHarness() {
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(listener_, 8) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      std::abort();
    port_ = ntohs(a.sin_port);
  }

  static std::string input_bytes(const uint8_t* data, size_t size) {
    if (size < 4 || (data[0] & 1) == 0) return std::string(reinterpret_cast<const char*>(data), size);
    static constexpr int16_t kVersions[] = {98, 99, 63, 70, 71};
    core::tsockhead h;
    h.servnum = static_cast<int8_t>(data[1]);
    h.encode = static_cast<int8_t>(data[2]);
    h.clientvers = kVersions[data[3] % 5];
    return core::frame(h, std::string_view(reinterpret_cast<const char*>(data + 4), size - 4));
  }

  // The command server the inputs go to: short read bounds, root's connections served.
  static core::CommandServer& server() {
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

  // One input through `server`, as root's connection.
  void run(core::CommandServer& server, const uint8_t* raw, size_t raw_size) {
    const std::string input = input_bytes(raw, raw_size);
    const auto* data = reinterpret_cast<const uint8_t*>(input.data());
    const size_t size = input.size();
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port_);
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
    int s = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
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
      server.IdTCPServer1Execute(conn);
    }
    peer.join();
    // The 365-day workers an input started (U/R) end before the next input: the leak check
    // between inputs must not meet one halfway.
    core::wait_history(30000);
    core::clear_audit_list();
  }

 private:
  int listener_ = -1;
  uint16_t port_ = 0;
};

}  // namespace qorv::testing
