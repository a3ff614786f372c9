// The collector's command server: one run of `IdTCPServer1Execute` per connection reads one
// request (text or record upload), answers it once and closes.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/protocol/peer_policy.h"
#include "core/protocol/refusal_log.h"
#include "core/wire/wire_format.h"
#include "platform/net/tcp_server.h"

namespace qorv::core {

struct CommandServerOptions {
  // Clock milliseconds.
  int64_t header_timeout_ms = 30000;  // for the 12-byte header
  int64_t body_timeout_ms = 60000;    // for each further read of the frame
  int64_t drain_idle_ms = 200;        // a drain beyond the frame stops after this long without bytes
  // All reading and writing of one connection together (header, body, drains, reply: a reply
  // that has not gone out by then fails); the time its command runs does not count.
  int64_t total_timeout_ms = 120000;
  int64_t drain_timeout_ms = 5000;    // the drain of a refused or broken frame
  int64_t refused_timeout_ms = 5000;  // everything of a connection from a refused peer
  int32_t reply_limit = kReplyLimit;  // replies are cut to this many bytes
};

class CommandServer {
 public:
  // `portal_secret` empty: no version-98 request is served.
  CommandServer(CommandServerOptions options, PeerRules rules, std::string portal_secret);

  // The handler of one connection. It never throws.
  void IdTCPServer1Execute(platform::Connection& conn);

  const PeerRules& rules() const { return rules_; }

 private:
  struct Run;
  CommandServerOptions opt_;
  PeerRules rules_;
  std::string secret_;
  std::shared_ptr<RefusalLog> refusals_ = std::make_shared<RefusalLog>();
};

// The handler the service module registers on its command port (set_connection_handler): it
// reads the peer rules from env().datapath + "platform.conf" and makes the portal secret in the
// secrets folder at its first start. Call it after the create handler has set the data path.
platform::TcpServer::Handler protocol_connection_handler();

// Adds one to the client connection counter unless it is at the largest Integer.
void count_client_connection();

}  // namespace qorv::core
