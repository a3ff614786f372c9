// The time units of the command channel.
#include "core/channel/channel_timing.h"

#include <mutex>

namespace qorv::core {

namespace {
std::mutex& mu() {
  static std::mutex m;
  return m;
}
ChannelTiming& timing() {
  static ChannelTiming t;
  return t;
}
}  // namespace

ChannelTiming channel_timing() {
  std::lock_guard l(mu());
  return timing();
}

void set_channel_timing(const ChannelTiming& t) {
  std::lock_guard l(mu());
  timing() = t;
}

}  // namespace qorv::core
