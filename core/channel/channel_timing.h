// The time units of the command channel: what one minute of the command time-out setting and
// the pause after a killed file job are. Tests shorten them.
#pragma once
#include <cstdint>

namespace qorv::core {

struct ChannelTiming {
  int64_t timeout_minute_ms = 60000;   // one minute of command_timeout_minutes() or waitmin, in clock ms
  int64_t file_kill_pause_ms = 5000;   // the pause after a file job was ended at its time-out
};

ChannelTiming channel_timing();
void set_channel_timing(const ChannelTiming& t);

}  // namespace qorv::core
