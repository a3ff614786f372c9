/*
 * Keeps live sessions in one map and the ids of idle-ended ones in another, both under one mutex.
 * A session moves from the first to the second when find, sweep or a create at the cap sees it
 * idle too long. Logoff and the per-owner bound erase it without that note, so find then answers
 * Unknown. Callers share ownership, so an erased session lives until its last holder lets go.
 */
#include "portals/sessions.h"

#include <sodium.h>

#include <stdexcept>

#include "platform/clock.h"

namespace qorv::portals {

namespace {
int64_t now_ms() { return platform::sys_clock().monotonic_ms(); }
constexpr int64_t kExpiredMemoryMs = 60 * 60 * 1000;
}  // namespace

Session::~Session() {
  if (!pass.empty()) sodium_memzero(pass.data(), pass.size());
}

std::string random_id() {
  // A repeated sodium_init returns 1, so only a negative result is a failure.
  if (sodium_init() < 0) throw std::runtime_error("libsodium unusable");
  unsigned char b[16];
  randombytes_buf(b, sizeof b);
  char hex[33];
  sodium_bin2hex(hex, sizeof hex, b, sizeof b);
  return hex;
}

std::shared_ptr<Session> SessionStore::create(const std::string& owner) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_ms();
  if (!owner.empty()) {
    size_t held = 0;
    auto oldest = live_.end();
    for (auto it = live_.begin(); it != live_.end(); ++it) {
      if (it->second->owner != owner) continue;
      ++held;
      if (oldest == live_.end() || it->second->last_used_ms < oldest->second->last_used_ms) oldest = it;
    }
    // With per_user_ 0 and nothing held, 0 >= 0 passes while oldest is still end(), which must not
    // be erased.
    if (held >= per_user_ && oldest != live_.end()) live_.erase(oldest);
  }
  if (live_.size() >= cap_) {
    for (auto it = live_.begin(); it != live_.end();) {
      auto next = std::next(it);
      if (now - it->second->last_used_ms >= kIdleMs) expire_locked(it, now);
      it = next;
    }
    if (live_.size() >= cap_) return nullptr;
  }
  auto s = std::make_shared<Session>();
  s->id = random_id();
  s->token = random_id();
  s->owner = owner;
  s->last_used_ms = now;
  live_[s->id] = s;
  return s;
}

std::shared_ptr<Session> SessionStore::find(const std::string& id, Found* why) {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_ms();
  auto it = live_.find(id);
  if (it != live_.end()) {
    // Idle for exactly 600000 ms already counts as expired, as in sweep.
    if (now - it->second->last_used_ms < kIdleMs) {
      it->second->last_used_ms = now;
      if (why) *why = Found::Live;
      return it->second;
    }
    expire_locked(it, now);
  }
  if (why) *why = expired_.count(id) ? Found::Expired : Found::Unknown;
  return nullptr;
}

void SessionStore::remove(const std::string& id) {
  std::lock_guard<std::mutex> lock(mu_);
  live_.erase(id);
}

size_t SessionStore::sweep() {
  std::lock_guard<std::mutex> lock(mu_);
  const int64_t now = now_ms();
  size_t n = 0;
  for (auto it = live_.begin(); it != live_.end();) {
    auto next = std::next(it);
    if (now - it->second->last_used_ms >= kIdleMs) {
      expire_locked(it, now);
      ++n;
    }
    it = next;
  }
  for (auto it = expired_.begin(); it != expired_.end();)
    it = now - it->second >= kExpiredMemoryMs ? expired_.erase(it) : std::next(it);
  return n;
}

size_t SessionStore::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_.size();
}

// The caller holds mu_. Past cap_ * 4 notes (2000 for a cap of 500) the id goes unrecorded. The
// key is copied before the erase invalidates it.
void SessionStore::expire_locked(std::map<std::string, std::shared_ptr<Session>>::iterator it, int64_t now) {
  if (expired_.size() < cap_ * 4) expired_[it->first] = now;
  live_.erase(it);
}

}  // namespace qorv::portals
