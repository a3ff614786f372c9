// The peer rules of the command port.
#include "core/protocol/peer_policy.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <array>
#include <cstring>

#include "platform/sys/local_user.h"

namespace qorv::core {

namespace {

// 16 bytes; IPv4 and IPv4-mapped IPv6 both as the mapped form.
bool parse(const std::string& text, std::array<unsigned char, 16>& out) {
  // Without a "%", find gives npos and substr keeps the whole text, so the cut needs no check of
  // its own.
  std::string host = text.substr(0, text.find('%'));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  // Callers pass an uninitialised array and the IPv4 branch writes only bytes 10 to 15, so the
  // zeros before them come from here.
  out.fill(0);
  unsigned char v4[4];
  if (inet_pton(AF_INET, host.c_str(), v4) == 1) {
    out[10] = out[11] = 0xff;
    std::memcpy(out.data() + 12, v4, 4);
    return true;
  }
  return inet_pton(AF_INET6, host.c_str(), out.data()) == 1;
}

bool is_mapped_v4(const std::array<unsigned char, 16>& a) {
  for (int i = 0; i < 10; ++i)
    if (a[static_cast<size_t>(i)] != 0) return false;
  return a[10] == 0xff && a[11] == 0xff;
}

}  // namespace

PeerRules peer_rules_of(const platform::PlatformConfig& cfg, std::vector<std::string>* unknown) {
  PeerRules r;
  r.allow = cfg.allow;
  r.users.insert(::geteuid());
  r.users.insert(0);
  for (const auto& name : cfg.allow_users) {
    if (auto uid = platform::uid_of(name))
      r.users.insert(*uid);
    else if (unknown)
      unknown->push_back(name);
  }
  return r;
}

bool is_loopback_address(const std::string& address) {
  std::array<unsigned char, 16> a;
  if (!parse(address, a)) return false;
  if (is_mapped_v4(a)) return a[12] == 127;
  for (size_t i = 0; i < 15; ++i)
    if (a[i] != 0) return false;
  return a[15] == 1;
}

bool same_address(const std::string& x, const std::string& y) {
  std::array<unsigned char, 16> a, b;
  // Text that does not parse equals nothing, not even itself, so a malformed allow-list entry
  // matches no peer.
  return parse(x, a) && parse(y, b) && a == b;
}

PeerVerdict judge_peer(const std::string& address, std::optional<uid_t> uid, const PeerRules& rules) {
  PeerVerdict v;
  v.loopback = is_loopback_address(address);
  if (!rules.allow.empty()) {
    bool listed = false;
    for (const auto& a : rules.allow) listed = listed || same_address(a, address);
    if (!listed) {
      v.reason = "address not in the allow-list";
      return v;
    }
  } else if (!v.loopback) {
    v.reason = "not a loopback address and no allow-list";
    return v;
  }
  // A listed remote peer skips this block, so its uid may be empty; a loopback peer must pass both
  // rules.
  if (v.loopback) {
    if (!uid) {
      v.reason = "owner of the peer's socket unknown";
      return v;
    }
    if (!rules.users.count(*uid)) {
      v.reason = "user " + platform::user_name(*uid).value_or(std::to_string(*uid)) + " not allowed";
      return v;
    }
  }
  // Every earlier return leaves served false and sets a reason, so the reason is empty exactly
  // when the peer is served.
  v.served = true;
  return v;
}

}  // namespace qorv::core
