/*
 * Decides whether a request's Host header names this portal. The constructor turns the listen
 * addresses into 16-byte binary form and the names into lower case, and allowed() splits a header
 * into name and port and looks it up there. A name that parses as an address is compared only with
 * the addresses, every other one only with the names.
 */
#include "portals/host_check.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstring>

#include "portals/web_server.h"

namespace qorv::portals {

namespace {

// An IPv4 address as its mapped IPv6 form, so that both compare alike.
bool parse_ip(std::string_view text, std::array<unsigned char, 16>& out) {
  const std::string s(text);
  in_addr v4{};
  if (inet_pton(AF_INET, s.c_str(), &v4) == 1) {
    out.fill(0);
    out[10] = out[11] = 0xFF;
    std::memcpy(out.data() + 12, &v4, 4);
    return true;
  }
  in6_addr v6{};
  // inet_pton takes no zone, so "fe80::1%eth0" is read as "fe80::1" and compares without its
  // interface.
  if (inet_pton(AF_INET6, s.substr(0, s.find('%')).c_str(), &v6) == 1) {
    std::memcpy(out.data(), &v6, 16);
    return true;
  }
  return false;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

}  // namespace

bool valid_host_name(std::string_view name) {
  if (name.empty() || name.size() > 253 || name.front() == '.' || name.front() == '-') return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
  });
}

HostCheck::HostCheck(const std::vector<std::string>& addresses, const std::vector<std::string>& names, int port)
    : port_(port) {
  for (const auto& a : addresses) {
    std::array<unsigned char, 16> ip;
    if (!parse_ip(a, ip)) continue;
    static const std::array<unsigned char, 16> any6{};
    std::array<unsigned char, 16> any4{};
    any4[10] = any4[11] = 0xFF;
    if (ip == any6 || ip == any4) any_address_ = true;
    addresses_.push_back(ip);
    if (is_loopback_address(a) && std::find(names_.begin(), names_.end(), "localhost") == names_.end())
      names_.push_back("localhost");
  }
  for (const auto& n : names) names_.push_back(lower(n));
}

bool HostCheck::allowed(std::string_view host) const {
  std::string_view name = host, port;
  if (!host.empty() && host.front() == '[') {
    const size_t close = host.find(']');
    if (close == std::string_view::npos) return false;
    name = host.substr(1, close - 1);
    const std::string_view rest = host.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':') return false;
      port = rest.substr(1);
    }
  } else if (const size_t colon = host.find(':'); colon != std::string_view::npos) {
    name = host.substr(0, colon);
    port = host.substr(colon + 1);
  }
  if (name.empty()) return false;
  // A missing or empty port passes; a given one is compared as text, so "01951" does not match
  // 1951.
  if (!port.empty() && port != std::to_string(port_)) return false;
  std::array<unsigned char, 16> ip;
  if (parse_ip(name, ip)) return any_address_ || std::find(addresses_.begin(), addresses_.end(), ip) != addresses_.end();
  const std::string l = lower(name);
  // One final dot, the root of a fully qualified name, is dropped. The view points into l, which
  // must outlive the search.
  const std::string_view bare = !l.empty() && l.back() == '.' ? std::string_view(l).substr(0, l.size() - 1) : l;
  return std::find(names_.begin(), names_.end(), bare) != names_.end();
}

}  // namespace qorv::portals
