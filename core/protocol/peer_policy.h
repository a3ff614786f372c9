// Which peers the command port serves: a loopback peer only when its socket belongs to the
// collector's own user, root or a configured user; with an allow-list, only peers in it.
#pragma once
#include <sys/types.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/sys/platform_config.h"

namespace qorv::core {

struct PeerRules {
  std::vector<std::string> allow;  // numeric addresses; empty: no address list
  std::set<uid_t> users;           // socket owners served on loopback
};

// The rules of the platform configuration: its allow-list, and as users the collector's own
// uid, root and every allow_users name the password database knows. Names it does not know
// are listed in *unknown (for the trace).
PeerRules peer_rules_of(const platform::PlatformConfig& cfg, std::vector<std::string>* unknown = nullptr);

// 127.0.0.0/8, ::1 and ::ffff:127.0.0.0/104 (a "%zone" is ignored); false for anything else,
// also for text that is no address.
bool is_loopback_address(const std::string& address);
// The same address, IPv4-mapped IPv6 and IPv4 forms counted equal.
bool same_address(const std::string& a, const std::string& b);

struct PeerVerdict {
  bool served = false;
  bool loopback = false;
  std::string reason;  // why not, for the trace
};

// `uid` is the owner of the peer's socket when the kernel's table shows it (loopback peers).
PeerVerdict judge_peer(const std::string& address, std::optional<uid_t> uid, const PeerRules& rules);

}  // namespace qorv::core
