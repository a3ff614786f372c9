// The per-peer minute counts of refused connections.
#include "core/protocol/refusal_log.h"

namespace qorv::core {

bool RefusalLog::note(const std::string& peer, int64_t now_ms) {
  std::lock_guard l(mu_);
  if (peers_.size() >= kMaxPeers && peers_.find(peer) == peers_.end()) {
    // Peers that are quiet for a minute are forgotten first.
    for (auto it = peers_.begin(); it != peers_.end();)
      it = now_ms - it->second.minute_start >= kMinuteMs && it->second.counted == 0 ? peers_.erase(it) : ++it;
  }
  const bool known = peers_.find(peer) != peers_.end();
  Peer& p = peers_.size() >= kMaxPeers && !known ? peers_["other peers"] : peers_[peer];
  // A minute without a counted refusal starts the next; one with counts waits for take_due.
  if ((p.full == 0 && p.counted == 0) || (p.counted == 0 && now_ms - p.minute_start >= kMinuteMs))
    p = Peer{now_ms, 0, 0};
  if (p.full < kFullPerMinute) {
    ++p.full;
    return true;
  }
  ++p.counted;
  return false;
}

std::vector<std::pair<std::string, long>> RefusalLog::take_due(int64_t now_ms) {
  std::vector<std::pair<std::string, long>> due;
  std::lock_guard l(mu_);
  for (auto& [peer, p] : peers_)
    if (p.counted > 0 && now_ms - p.minute_start >= kMinuteMs) {
      due.emplace_back(peer, p.counted);
      p = Peer{now_ms, 0, 0};
    }
  return due;
}

}  // namespace qorv::core
