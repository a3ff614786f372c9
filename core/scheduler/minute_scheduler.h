// The minute scheduler: the minute timer's handler (`min1timerTimer`) with its logical clock of
// hour and minute, which runs the minute job table once for every wall-clock minute.
#pragma once
#include <atomic>
#include <mutex>

#include "platform/tdatetime.h"

namespace qorv::core {

// A minute of the day, 0:00 to 23:59.
struct MinuteOfDay {
  int hour = 0;
  int minute = 0;
  bool operator==(const MinuteOfDay&) const = default;
};
MinuteOfDay next_minute(MinuteOfDay t);      // 23:59 -> 0:00
MinuteOfDay previous_minute(MinuteOfDay t);  // 0:00 -> 23:59

class MinuteScheduler {
 public:
  // `min1timerTimer`, on the main loop every 60 s: runs `timerjobs` for each minute from the
  // one after the logical clock up to the wall clock's, oldest first; nothing when the clock
  // already stands at this minute, or while the wall clock is behind the last run (set back).
  // The first tick runs the current minute only.
  void on_timer();
  // `timerjobs`: the job table for one logical minute (minute_jobs.h).
  void timerjobs(int hour, int minute);

  // Ends a running catch-up after the minute in progress (the stop calls it before it waits
  // for the pass); later ticks do nothing.
  void request_stop();
  // Back to the state before the first tick (clock not initialised, not stopped).
  void reset();

  MinuteOfDay logical_clock() const;
  platform::TDateTime last_run() const;

 private:
  mutable std::mutex mu_;  // the clock's fields; a tick holds it only between minutes
  MinuteOfDay clock_{};
  platform::TDateTime last_run_ = 0;
  std::atomic<bool> stop_{false};
};

// The collector's one scheduler; the service module's minute timer calls on_timer().
MinuteScheduler& minute_scheduler();

}  // namespace qorv::core
