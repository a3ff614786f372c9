#include "portals/logon_throttle.h"

#include <algorithm>

#include "platform/clock.h"
#include "platform/text/cp1252.h"

namespace qorv::portals {

namespace {
constexpr int kFreeFailures = 5;
constexpr int64_t kFirstPauseMs = 30000;
constexpr int64_t kLongestPauseMs = 15 * 60 * 1000;
constexpr size_t kMaxEntries = 10000;
int64_t now_ms() { return platform::sys_clock().monotonic_ms(); }

template <class M>
void bound(M& m, int64_t now) {
  if (m.size() < kMaxEntries) return;
  // Entries whose pause is over and that are idle for an hour go first.
  for (auto it = m.begin(); it != m.end();)
    it = (it->second.until_ms <= now && now - it->second.last_ms > 3600000) ? m.erase(it) : std::next(it);
}
}  // namespace

int64_t LogonThrottle::wait_ms(const std::string& address, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_ms();
  int64_t w = 0;
  if (auto it = by_address_.find(address); it != by_address_.end()) w = std::max(w, it->second.until_ms - now);
  if (auto it = by_name_.find(platform::upper1252(name)); it != by_name_.end())
    w = std::max(w, it->second.until_ms - now);
  return std::max<int64_t>(0, w);
}

void LogonThrottle::fail_one(Entry& e, int64_t now) {
  ++e.failures;
  e.last_ms = now;
  if (e.failures >= kFreeFailures) {
    int64_t pause = kFirstPauseMs;
    for (int i = kFreeFailures; i < e.failures && pause < kLongestPauseMs; ++i) pause *= 2;
    e.until_ms = now + std::min(pause, kLongestPauseMs);
  }
}

void LogonThrottle::failed(const std::string& address, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_ms();
  bound(by_address_, now);
  bound(by_name_, now);
  fail_one(by_address_[address], now);
  fail_one(by_name_[platform::upper1252(name)], now);
}

void LogonThrottle::succeeded(const std::string& address, const std::string& name) {
  std::lock_guard<std::mutex> lock(mu_);
  by_address_.erase(address);
  by_name_.erase(platform::upper1252(name));
}

}  // namespace qorv::portals
