// build365data, queue365 and the three history workers. The queue, the workers' running flags
// and the stop request share one lock, so a slot is taken by one worker only and a run starts
// only when no flag is set. The workers' threads are counted, asked to stop and awaited through
// one WorkerGate.
#include "core/history/history_run.h"

#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "core/base/due_dates.h"
#include "core/base/runflags.h"
#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/base/worker_gate.h"
#include "core/daydb/database_slots.h"
#include "core/history/history_source.h"
#include "core/history/history_steps.h"
#include "core/history/history_values.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/text/grid_pool.h"
#include "platform/clock.h"
#include "platform/sys/malloc_arenas.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

namespace {

constexpr int kWorkers = 3;
constexpr int kFirstTag = 114;
constexpr int64_t kStartPauseMs = 100;
constexpr const char* kEndedOk = "History collection ended OK";

struct RunState {
  std::mutex mu;
  std::deque<int> queue;  // queue365
  // A stop left a server's day open or servers in the queue: the run stays due (at `due`, the
  // due time it was started for) so that the next start collects those days whole.
  bool cut = false;
  platform::TDateTime due = 0;
};

// Never destroyed: the workers are detached, and one may still be leaving when the program
// ends (a stop whose bounded wait ran out); its last lock must find the state alive.
RunState& state() {
  static RunState& s = *new RunState;
  return s;
}

// The workers' threads, from before the first one starts to the very end of each; its stop
// request is the run's (set and cleared under the run's lock). Never destroyed, as the state.
WorkerGate& gate() {
  static WorkerGate& g = *new WorkerGate;
  return g;
}

bool any_worker_flag() {
  for (int i = 0; i < kWorkers; ++i)
    if (runflags()[kRunHistory0 + i]) return true;
  return false;
}

bool stopping() { return gate().stopping(); }

// The next slot of the queue, removed; false when the queue is empty or a stop was asked.
bool take(int& slot) {
  RunState& s = state();
  std::lock_guard l(s.mu);
  const bool stop = gate().stopping();
  if (stop && !s.queue.empty()) s.cut = true;
  if (stop || s.queue.empty()) return false;
  slot = s.queue.front();
  s.queue.pop_front();
  return true;
}

// One worker: its trace tag, its place in the running flags, the test mode and its two tables.
// It runs on a thread of the gate and ends when the queue is empty (or a stop was asked). What
// it touches after a stop's bounded wait has run out is its own, the never-freed run state and
// gate, or held by shared_ptr (the server's database).
class t365thread {
 public:
  t365thread(int idx, bool test, platform::TDateTime started)
      : myid(std::to_string(kFirstTag + idx)), myidint(idx), test(test), started_(started) {}

  void execute() {
    active_threads()++;
    try {
      mygrid = getgrid();
      mygrid2 = getgrid();
      trace(myid + " Entering build365data");
      int slot = 0;
      while (take(slot)) {
        const tservrec rec = servarr().get(slot);
        if (rec.inuse == 0 || rec.perm != 0 || rec.temp != 0) continue;
        // The due run resumed after a stop: a day that was collected whole is not added again.
        if (!test) {
          const std::shared_ptr<tdatabase> db = databases().get(slot);
          if (db && db->has_yesterday()) {
            trace(myid + " build365data has the day of serv : " + rec.name() + " already");
            continue;
          }
        }
        collect_server_day(slot, myid, *mygrid, *mygrid2);
      }
      if (!stopping()) trace(myid + " Leaving build365data nicely");
    } catch (const std::exception& e) {
      trace(myid + " build365data exception : " + e.what(), true);
    }
    ended();
  }

 private:
  // On every way out: the due date (not in test mode), the flag, the tables, the counts. The
  // gate's count ends when the thread returns from here.
  void ended() {
    RunState& s = state();
    if (!test) {
      // Under the run's lock: a worker that ends after another's cut keeps the run due too.
      std::lock_guard l(s.mu);
      const platform::TDateTime next = s.cut ? s.due : next_history_due(started_);
      if (!due_dates().set_next365shot(next)) trace(">>> next365shot could not be saved in the instance store", true);
      if (s.cut) trace(">>> the 365 run was cut short by a stop and stays due");
      trace(">>> next 365 run : " + platform::format_stamp(next, platform::format_settings()));
    }
    bool last = false;
    {
      std::lock_guard l(s.mu);
      runflags()[kRunHistory0 + myidint] = false;
      last = !any_worker_flag();
      // The run is over: its stop no longer holds (a single server's collection may follow).
      if (last) gate().clear_stop();
    }
    mygrid.reset();
    mygrid2.reset();
    trace(myid + " Leaving build365data absolutely");
    active_threads()--;
    // What the run's tables and batches freed goes back to the system.
    if (last) platform::give_back_freed_heap();
  }

  const std::string myid;
  const int myidint;
  const bool test;
  PooledGrid mygrid, mygrid2;
  const platform::TDateTime started_;  // the run's start, which the due date follows
};

std::string audit_text(const std::string& progress) {
  if (!progress.empty() && progress.front() == 'H') return progress;
  return "History collection aborted, reason=" + progress;
}

}  // namespace

platform::TDateTime next_history_due(platform::TDateTime started) {
  return platform::date_of(started) + 1 + platform::time_of(setrec().dt(core::tsetrec::kHistoryTime));
}

std::string collect_server_day(int slot, const std::string& tag, WorkTable& grid, WorkTable& grid2) {
  TraceBatch batch;  // a server's day traces a line for every new key: they go out in blocks
  const tservrec rec = servarr().get(slot);
  const std::string& name = rec.name();
  trace(tag + " build365data doing serv : " + name);
  const std::shared_ptr<tdatabase> db = databases().get(slot);
  if (!db) {
    trace(tag + " build365data has no database for serv : " + name, true);
    return "0";
  }
  std::string progress = "0";
  bool cut = false;  // a stop came: the day is not whole and stays open
  db->startupdate();
  try {
    HistoryStepContext c;
    c.tag = tag;
    c.slot = slot;
    c.level = history::asked_level(rec.tsmvers);
    c.now = platform::now();
    c.grid = &grid;
    c.grid2 = &grid2;
    c.source = &history_source();
    c.add = [&db](std::string_view key, int64_t value) { db->addvalue(key, history::low32(value)); };
    for (const HistoryStep& step : history_steps()) {
      if (stopping()) {
        cut = true;
        break;
      }
      progress = std::to_string(step.code);
      step.run(c);
    }
    if (!cut) {
      VaultEntry& vault = *entries().vault;
      if (vault.has_vault_module(slot)) {
        vault.getvaultcounts(slot);
        vault.savehist(slot);
      }
    }
    // A stop ends the collector's clients: a step it came during may have stored nothing.
    cut = cut || stopping();
    if (!cut) progress = kEndedOk;
  } catch (const std::exception& e) {
    trace(tag + " build365data exception : " + e.what(), true);
    cut = stopping();
  }
  trace(tag + "build365data serv " + name + " progress=" + progress);
  if (cut) {
    db->leaveupdate();
    trace(tag + " build365data leaves the day of serv : " + name + " open for the next run");
    RunState& s = state();
    std::lock_guard l(s.mu);
    s.cut = true;
  } else {
    db->endupdate();
    try {
      entries().vault->do_daily_check(slot);
    } catch (const std::exception& e) {
      trace(tag + " build365data do_daily_check exception : " + e.what(), true);
    }
  }
  addaudit("", name, audit_text(progress));
  trace(tag + "build365data finished serv : " + name);
  return progress;
}

std::string collect_server_day(int slot, const std::string& tag) {
  PooledGrid grid = getgrid();
  PooledGrid grid2 = getgrid();
  return collect_server_day(slot, tag, *grid, *grid2);
}

void build365data(bool test) {
  RunState& s = state();
  {
    std::lock_guard l(s.mu);
    if (any_worker_flag()) {
      trace(">>> build365data is exiting because one thread is already running");
      return;
    }
    s.queue.clear();
    for (int slot = 0; slot < kSlots; ++slot)
      if (servarr().get(slot).inuse != 0) s.queue.push_back(slot);
    for (int i = 0; i < kWorkers; ++i) runflags()[kRunHistory0 + i] = true;
    gate().clear_stop();
    s.cut = false;
    s.due = due_dates().next365shot();
    // All three are counted now, so that an await does not end between two starts; each count
    // is handed to its thread as it starts.
    for (int i = 0; i < kWorkers; ++i) gate().enter();
  }
  const platform::TDateTime started = platform::now();
  for (int i = 0; i < kWorkers; ++i) {
    if (i > 0) platform::sleep_ms(kStartPauseMs);
    gate().start([i, test, started] { t365thread(i, test, started).execute(); },
                 [i, &s](const std::exception& e) {
                   trace(std::to_string(kFirstTag + i) + " build365data exception : " + e.what(), true);
                   std::lock_guard l(s.mu);
                   runflags()[kRunHistory0 + i] = false;
                   if (!any_worker_flag()) gate().clear_stop();
                 });
    gate().leave();
  }
}

std::vector<int> queue365() {
  RunState& s = state();
  std::lock_guard l(s.mu);
  return {s.queue.begin(), s.queue.end()};
}

bool history_running() { return gate().alive(); }

void stop_history() {
  RunState& s = state();
  std::lock_guard l(s.mu);
  if (any_worker_flag()) gate().request_stop();
}

bool wait_history(int64_t real_ms) { return gate().await(real_ms); }

}  // namespace qorv::core
