// The minute timer's logical clock: catch-up, repeated minute, clock set back.
#include "core/scheduler/minute_scheduler.h"

#include <string>

#include "core/base/runflags.h"
#include "core/base/subsystem_entries.h"
#include "core/log/trace.h"
#include "core/scheduler/minute_jobs.h"
#include "core/text/debug_info.h"
#include "platform/clock.h"

namespace qorv::core {

MinuteOfDay next_minute(MinuteOfDay t) {
  if (++t.minute == 60) {
    t.minute = 0;
    if (++t.hour == 24) t.hour = 0;
  }
  return t;
}

MinuteOfDay previous_minute(MinuteOfDay t) {
  if (--t.minute < 0) {
    t.minute = 59;
    if (--t.hour < 0) t.hour = 23;
  }
  return t;
}

void MinuteScheduler::on_timer() {
  if (stop_) return;
  const platform::TDateTime now = platform::now();
  const platform::DateParts p = platform::decode(now);
  const MinuteOfDay wall{p.hour, p.minute};
  trace("ttt timer start, physical : " + std::to_string(wall.hour) + ":" + std::to_string(wall.minute));
  MinuteOfDay clock;
  {
    std::lock_guard l(mu_);
    // The first tick sets the clock one minute back so that the loop below runs the wall minute
    // once: at 6:00 it starts from 5:59.
    if (!runflags()[kRunMinuteClock]) {
      trace("ttt timer init");
      clock_ = previous_minute(wall);
      last_run_ = now;
      runflags()[kRunMinuteClock] = true;
    }
    if (clock_ == wall) {
      trace("ttt timer is skipping this timestamp because of repeat time");
      return;
    }
    // Compares full timestamps, not times of day: after a run at 3:00 a tick at 2:00:40 is
    // refused, while 0:01 of the next day is later and goes on.
    if (now < last_run_) {
      trace("ttt timer is skipping this timestamp because we are ahead (change to winter time)");
      return;
    }
    // The loop works on a copy, so the lock is free while jobs run.
    clock = clock_;
  }
  if (tracing()) extradebuginfo(entries().core->admin_client_version());
  // Matched by time of day only: at most 1,439 minutes are made up.
  while (!(clock == wall) && !stop_) {
    clock = next_minute(clock);
    {
      std::lock_guard l(mu_);
      // Stored before the jobs, so logical_clock() shows the minute in progress.
      clock_ = clock;
    }
    timerjobs(clock.hour, clock.minute);
  }
  {
    std::lock_guard l(mu_);
    // Later ticks are compared with the end of this pass, not its start.
    last_run_ = platform::now();
  }
  trace("ttt timer end");
}

void MinuteScheduler::timerjobs(int hour, int minute) {
  trace("ttt timer start, logical : " + std::to_string(hour) + ":" + std::to_string(minute));
  run_minute_jobs(hour, minute);
}

void MinuteScheduler::request_stop() { stop_ = true; }

void MinuteScheduler::reset() {
  std::lock_guard l(mu_);
  clock_ = {};
  last_run_ = 0;
  stop_ = false;
  runflags()[kRunMinuteClock] = false;
}

MinuteOfDay MinuteScheduler::logical_clock() const {
  std::lock_guard l(mu_);
  return clock_;
}

platform::TDateTime MinuteScheduler::last_run() const {
  std::lock_guard l(mu_);
  return last_run_;
}

MinuteScheduler& minute_scheduler() {
  static MinuteScheduler s;
  return s;
}

}  // namespace qorv::core
