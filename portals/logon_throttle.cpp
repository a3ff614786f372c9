/*
 * Turns failed logons into waiting times, kept in two maps under one mutex: by upper-cased name
 * and by origin. failed() raises both counts and sets the name's pause, which wait_ms() only
 * reads. pace_ms() books a turn each time it returns a pace, so a second call for the same attempt
 * would lengthen the queue. Nothing here sleeps; the caller has to sit out the milliseconds
 * returned.
 */
#include "portals/logon_throttle.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/text/cp1252.h"

namespace qorv::portals {

namespace {
constexpr int kFreeFailures = 5;
constexpr int64_t kFirstPauseMs = 30000;
constexpr int64_t kLongestPauseMs = 15 * 60 * 1000;
constexpr int64_t kOriginMemoryMs = 15 * 60 * 1000;  // an origin quiet this long starts afresh
constexpr int64_t kNameMemoryMs = 60 * 60 * 1000;  // failures "in a row" within an hour
constexpr int64_t kFirstPaceMs = 1000;
constexpr int64_t kLongestPaceMs = 8000;
int64_t now_ms() { return platform::sys_clock().monotonic_ms(); }
}  // namespace

std::string LogonThrottle::origin_of(const std::string& address) {
  in_addr v4{};
  if (inet_pton(AF_INET, address.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127 ? "loopback" : address;
  in6_addr v6{};
  // inet_pton takes no zone suffix, so "fe80::1%eth0" is cut at the percent sign. Text that still
  // does not parse becomes its own key.
  if (inet_pton(AF_INET6, address.substr(0, address.find('%')).c_str(), &v6) != 1) return address;
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return "loopback";
  if (IN6_IS_ADDR_V4MAPPED(&v6)) {
    if (v6.s6_addr[12] == 127) return "loopback";
    char buf[INET_ADDRSTRLEN];
    return inet_ntop(AF_INET, v6.s6_addr + 12, buf, sizeof buf) ? std::string(buf) : address;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02x%02x:%02x%02x:%02x%02x:%02x%02x::/64", v6.s6_addr[0], v6.s6_addr[1], v6.s6_addr[2],
                v6.s6_addr[3], v6.s6_addr[4], v6.s6_addr[5], v6.s6_addr[6], v6.s6_addr[7]);
  return buf;
}

LogonThrottle::Entry& LogonThrottle::slot(std::map<std::string, Entry>& m, const std::string& key, int64_t now) {
  auto it = m.find(key);
  if (it != m.end()) return it->second;
  if (m.size() >= kMaxEntries) {
    // An eighth goes at once, idle longest first, and ones whose pause is over before any that
    // is paused: a flood of new names cannot wipe the pauses.
    std::vector<std::pair<std::pair<bool, int64_t>, std::string>> order;
    order.reserve(m.size());
    // False sorts before true, so entries without a running pause go first, then the smallest
    // last_ms. Origins never set until_ms and so go by idle time alone.
    for (const auto& [k, e] : m) order.push_back({{e.until_ms > now, e.last_ms}, k});
    const size_t drop = kMaxEntries / 8;
    std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(drop), order.end());
    for (size_t i = 0; i < drop; ++i) m.erase(order[i].second);
  }
  return m[key];
}

int64_t LogonThrottle::wait_ms(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = by_name_.find(platform::upper1252(name));
  return it == by_name_.end() ? 0 : std::max<int64_t>(0, it->second.until_ms - now_ms());
}

int64_t LogonThrottle::pace_ms(const std::string& address) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_ms();
  auto it = by_origin_.find(origin_of(address));
  if (it == by_origin_.end()) return 0;
  Entry& e = it->second;
  if (now - e.last_ms > kOriginMemoryMs) {
    by_origin_.erase(it);
    return 0;
  }
  if (e.failures < kFreeFailures) return 0;
  int64_t pace = kFirstPaceMs;
  // 5 to 14 failures give 1 s, 15 to 24 give 2 s, 25 to 34 give 4 s, and 35 or more 8 s.
  for (int k = (e.failures - kFreeFailures) / 10; k > 0 && pace < kLongestPaceMs; --k) pace *= 2;
  pace = std::min(pace, kLongestPaceMs);
  // With a pace of 4 s, four attempts at the same moment wait 0, 4, 8 and 10 s: the fourth's turn
  // at 12 s is cut to kMaxPaceMs.
  const int64_t start = std::min(std::max(now, e.next_ms), now + kMaxPaceMs);
  e.next_ms = start + pace;
  return start - now;
}

void LogonThrottle::failed(const std::string& address, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_ms();
  Entry& o = slot(by_origin_, origin_of(address), now);
  if (now - o.last_ms > kOriginMemoryMs) o.failures = 0;
  ++o.failures;
  o.last_ms = now;
  Entry& n = slot(by_name_, platform::upper1252(name), now);
  // The count outlives the pause itself, so a failure soon after it ends brings a longer one.
  if (n.until_ms <= now && now - n.last_ms > kNameMemoryMs) n.failures = 0;
  ++n.failures;
  n.last_ms = now;
  if (n.failures >= kFreeFailures) {
    int64_t pause = kFirstPauseMs;
    // The fifth failure gives 30 s, the sixth 60 s, the ninth 480 s; the tenth reaches 960 s and
    // is cut to 900 s.
    for (int i = kFreeFailures; i < n.failures && pause < kLongestPauseMs; ++i) pause *= 2;
    n.until_ms = now + std::min(pause, kLongestPauseMs);
  }
}

void LogonThrottle::succeeded(const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  by_name_.erase(platform::upper1252(name));
}

size_t LogonThrottle::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return by_origin_.size() + by_name_.size();
}

}  // namespace qorv::portals
