// How much of a refused peer's connection reaches the trace and the error log: a local user or
// an address that connects over and over must not fill the logs. The first refusals of each
// peer in a minute are written in full, the rest only counted, and the count is written once its
// minute has passed, with the next connection of anyone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace qorv::core {

class RefusalLog {
 public:
  static constexpr int kFullPerMinute = 5;
  static constexpr int64_t kMinuteMs = 60000;
  static constexpr size_t kMaxPeers = 64;  // beyond them every new peer counts as one

  // One refusal of `peer` (its address and reason) at clock milliseconds `now_ms`: true when
  // it is to be written in full, false when it is only counted.
  bool note(const std::string& peer, int64_t now_ms);
  // The peers whose minute has passed with refusals counted, with their counts; they start
  // afresh.
  std::vector<std::pair<std::string, long>> take_due(int64_t now_ms);

 private:
  struct Peer {
    int64_t minute_start = 0;
    int full = 0;
    long counted = 0;
  };
  std::mutex mu_;
  std::map<std::string, Peer> peers_;
};

}  // namespace qorv::core
