// The grid build of one server, the 30-day history thread and the start-up copy.
#include "core/evgrids/grid_build.h"

#include "core/base/worker_gate.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/due_dates.h"
#include "core/base/runflags.h"
#include "core/base/service_env.h"
#include "core/evgrids/event_grid.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "core/text/grid_pool.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

namespace {

// One build at a time for each slot and postfix ("" and "1").
std::array<std::array<std::mutex, 2>, kSlots>& build_locks() {
  // A function-local static is constructed once, on first use, even when several threads arrive
  // together.
  static std::array<std::array<std::mutex, 2>, kSlots> m;
  return m;
}

WorkerGate g_gate;

// An unnamed slot has no folder; callers must treat nullopt as nothing to do.
std::optional<std::string> server_folder(int s) {
  const std::string name = servarr().get(s).name();
  if (name.empty()) return std::nullopt;
  return servdir(name);
}

void copy_if_missing(const std::string& dir, const std::string& from, const std::string& to) {
  const std::string src = dir + from, dst = dir + to;
  // An existing target is never overwritten, so a grid that already has its own history keeps it.
  if (!platform::file_exists(src) || platform::file_exists(dst)) return;
  std::string err;
  const std::optional<std::string> bytes = platform::read_file(src, static_cast<size_t>(-1), &err);
  // The save is tried just when the read succeeded, so err describes the step that failed.
  if (!bytes || !platform::save_file_atomic(dst, *bytes, &err))
    trace("123 copy of " + platform::utf8_to_cp1252(src) + " failed : " + err, true);
}

// One round over all server slots. It catches standard exceptions itself, so that the next run
// date, the run flag and the thread count below are still brought up to date.
void pass() {
  trace("123 Entering buildevdata30day thread");
  ++active_threads();
  PooledGrid held = getgrid();
  bool stopped = false;
  try {
    for (int s = 0; s < kSlots; ++s) {
      // A stop is noticed between servers, never within one, so a server's build that has begun
      // runs to its end.
      if (g_gate.stopping()) {
        stopped = true;
        break;
      }
      const tservrec rec = servarr().get(s);
      if (rec.inuse == 0 || rec.perm != 0 || rec.temp != 0) continue;
      trace("123 Buildevdata30day doing serv : " + rec.name());
      buildevdataoneserver(s, "");
      trace("123 Buildevdata30day finished serv : " + rec.name());
    }
    if (!stopped) trace("123 Leaving buildevdata30day nicely");
  } catch (const std::exception& e) {
    trace(std::string("123 buildevdata30day exception : ") + e.what(), true);
  }
  if (!stopped) {
    // The next run is due at the coming midnight: a pass ending at 46372.25 sets 46373. A stopped
    // pass leaves the due date alone, while one ended by an exception still moves it.
    const platform::TDateTime next = platform::date_of(platform::now()) + 1;
    due_dates().set_nextevdata(next);
    trace("123 Next buildevdata run : " + platform::format_stamp(next, platform::format_settings()));
  }
  // Until this is cleared, buildevdata30day turns new starts away.
  clear_runflag(kRunGridBuild);
  trace("123 Leaving buildevdata30day absolutely");
  --active_threads();
  held.reset();
}

}  // namespace

void buildevdataoneserver(int s, std::string_view postfix) {
  if (s < 0 || s >= kSlots) return;
  const std::string name = servarr().get(s).name();
  trace("123 Entering buildevdataoneserver, server=" + name + " postfix=" + std::string(postfix));
  {
    // The lock covers load, queries and save, so two builds of the same files cannot overwrite
    // each other's column. An empty postfix uses lock 0, any other lock 1, so the two sets of
    // files can be built side by side.
    std::lock_guard l(build_locks()[s][postfix.empty() ? 0 : 1]);
    PooledGrid qgrid = getgrid();
    try {
      // The clock is read once, so the day number and the VM backup range agree even if midnight
      // passes during the queries.
      const platform::TDateTime now = platform::now();
      const platform::TDateTime yesterday = platform::date_of(now) - 1;
      // Decoding after the subtraction gets month ends right: on 1 January the day is 31, not 0.
      const int day = platform::decode(yesterday).day;
      const std::optional<std::string> dir = server_folder(s);
      if (!dir) {
        trace("123 buildevdataoneserver has no directory for server=" + name, true);
      } else {
        // Both updates use qgrid in turn. Each catches its own standard exceptions, so a failed VM
        // grid does not keep the event grid from being built.
        update_vmevgrid(s, *dir, postfix, day, now, *qgrid);
        update_evgrid(s, *dir, postfix, day, *qgrid);
        // The date is recorded for postfix "1" alone; the && skips the call for the others.
        if (postfix == "1" && !due_dates().set_lastevgridupdate(s, yesterday))
          trace("123 lastevgridupdate1 could not be written", true);
        trace("123 Leaving buildevdataoneserver nicely");
      }
    } catch (const std::exception& e) {
      trace(std::string("123 buildevdataoneserver exception : ") + e.what(), true);
    }
  }
  trace("123 Leaving buildevdataoneserver absolutely, server=" + name);
}

void buildevdata30day() {
  // The flag is taken before the thread exists, so a second call in between is refused.
  if (!try_set_runflag(kRunGridBuild)) {
    trace(">>> Buildevdata is exiting because the thread is already running");
    return;
  }
  // A stop left from an earlier request would otherwise end the new pass at its first slot.
  g_gate.clear_stop();
  g_gate.start(pass, [](const std::exception& e) {
    trace(std::string("123 buildevdata30day cannot start its thread : ") + e.what(), true);
    // If the thread cannot start, pass never runs to clear the flag, and later builds would be
    // refused.
    clear_runflag(kRunGridBuild);
  });
}

// The same pass on the calling thread, returning when it is finished; enter and leave mark it at
// the gate by hand.
void run_buildevdata30day() {
  g_gate.clear_stop();
  g_gate.enter();
  pass();
  g_gate.leave();
}

bool grid_build_alive() { return g_gate.alive(); }

bool wait_grid_build(int64_t real_ms) { return g_gate.await(real_ms); }

// As pass looks for the stop between servers, the wait may have to cover the rest of one server's
// build.
bool stop_grid_build(int64_t real_ms) {
  return g_gate.stop(real_ms);
}

void copy_event_grids(int s) {
  if (s < 0 || s >= kSlots) return;
  const std::optional<std::string> dir = server_folder(s);
  if (!dir) return;
  copy_if_missing(*dir, evgrid_file(""), evgrid_file("1"));
  copy_if_missing(*dir, vmevgrid_file(""), vmevgrid_file("1"));
}

std::vector<std::string> event_grid_rows(int s, char sub) {
  if (s < 0 || s >= kSlots) return {};
  // Clearing bit 0x20 folds lower case to upper: 'a' (0x61) becomes 'A' (0x41). 'A' selects the
  // event grid, 'B' the VM grid.
  const char c = static_cast<char>(sub & ~0x20);
  if (c != 'A' && c != 'B') return {};
  const std::optional<std::string> dir = server_folder(s);
  if (!dir) return {};
  try {
    const std::string path = *dir + (c == 'A' ? evgrid_file("") : vmevgrid_file(""));
    // A missing file gives an empty list, the same answer as a bad slot, an unknown letter or a
    // failed read; just the last is traced.
    return read_grid_lines(path).value_or(std::vector<std::string>{});
  } catch (const std::exception& e) {
    trace(std::string("123 event grid read exception : ") + e.what(), true);
    return {};
  }
}

}  // namespace qorv::core
