// The collection pass: the selects of each online server, the sample committed to its ring and
// the store saved, under the store's lock so that readers copy it before or after.
#include "core/min15/min15_collection.h"

#include "core/base/worker_gate.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <limits>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <unordered_set>

#include "core/base/runflags.h"
#include "core/base/service_env.h"
#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/min15/log_max.h"
#include "core/min15/min15_store.h"
#include "core/records/server_record.h"
#include "core/registry/server_registry.h"
#include "core/text/folders.h"
#include "platform/sys/malloc_arenas.h"
#include "core/text/grid_pool.h"
#include "core/text/tsm_numbers.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

constexpr double kKeepDays = 14;

// How the log select of a level range answers.
enum class LogForm {
  Percent,   // one column: the percent used; no row means no sample this quarter hour
  Total,     // total and used MB
  TotalArch  // total and used MB, archive-log percent and used MB
};

struct LevelSelect {
  int from, to;
  const char* sql;
};

struct LogSelect {
  int from, to;
  LogForm form;
  const char* sql;
};

const LogSelect kLogSelects[] = {
    {300, 599, LogForm::Percent, "select pct_utilized from log"},
    {600, 633, LogForm::Total, "select total_Space_mb,used_space_mb from log"},
    {634, 990, LogForm::TotalArch,
     "select total_Space_mb,used_space_mb,int((archlog_used_fs_mb / archlog_tol_fs_mb) * 100),archlog_used_fs_mb "
     "from log"},
};

const LevelSelect kPoolSelects[] = {
    {300, 712,
     "select stgpool_name,pct_migr,migr_running,pct_utilized from stgpools p,devclasses r where "
     "(r.devclass_name=p.devclass) and (r.devtype='FILE' or p.devclass='DISK')"},
    {713, 990,
     "select distinct stgpool_name,pct_migr,migr_running,pct_utilized from stgpools p,devclasses r where "
     "(p.stg_type='DIRECTORY') or ((r.devclass_name=p.devclass) and (r.devtype='FILE' or p.devclass='DISK'))"},
};

const LogSelect* log_select(int level) {
  for (const LogSelect& s : kLogSelects)
    if (level >= s.from && level <= s.to) return &s;
  return nullptr;
}

int32_t to32(int64_t x) {
  return static_cast<int32_t>(std::clamp<int64_t>(x, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

std::string cut_name(const std::string& s) { return s.substr(0, std::min(s.size(), kMin15NameLen)); }

// Passes running, and threads about to run one; the stop request of the running pass.
WorkerGate g_gate;

struct PoolRow {
  std::string name;
  int32_t migr = 0, util = 0;
};

// Writes the whole store as the server's "min15.da3"; a failure is traced and reported, and
// the store in memory is saved again next time.
void save_store(const std::string& name, const tmin15rec& r) {
  try {
    const std::string folder = env().datapath + platform::cp1252_to_utf8(name);
    if (!platform::dir_exists(folder)) trace("creating directory  : " + platform::utf8_to_cp1252(folder));
    const std::optional<std::string> dir = servdir(name);
    if (!dir) throw std::runtime_error("no directory for server " + name);
    const std::string path = *dir + kMin15File;
    trace("106 creating file  : " + platform::utf8_to_cp1252(path));
    std::string err;
    if (!platform::save_file_atomic(path, r.to_image().str(), &err))
      throw std::runtime_error("cannot write " + platform::utf8_to_cp1252(path) + ": " + err);
  } catch (const std::exception& e) {
    trace(std::string("106 Min15thread exception B : ") + e.what(), true);
    eventlog('E', "100010");
  }
  trace("106 file closed");
}

// One server's sample. The selects run without the store's lock; the sample is committed to
// the ring in one step, so no reader sees a half-taken sample.
void sample_server(int s, const tservrec& rec, int hour, int minute, WorkTable& grid, int& progress) {
  const std::string& name = rec.name();
  trace("106 min15timer doing serv : " + name);
  progress = 22;
  if (!loadmin15(s)) return;  // tried again next quarter hour
  const uint64_t generation = min15_generation(s);
  progress = 3;
  const platform::TDateTime now = platform::now();
  int32_t slot = 0;
  if (!min15_update(s, generation, [&](tmin15rec& r) { slot = r.nextfree; })) return;
  trace("106 min15timer using nextfree : " + std::to_string(slot));
  // A slot that is used again starts from zero: no value of 14 days ago passes as new.
  min15sample smp;
  smp.time = now;
  progress = 4;

  const int level = rec.tsmvers;
  if (const LogSelect* ls = log_select(level)) {
    const int rows = localquery("106", s, ls->sql, grid);
    std::optional<std::pair<int64_t, int64_t>> used;
    if (rows > 0) {
      if (ls->form == LogForm::Percent) {
        smp.v[kElLog] = to32(mystrtoint(grid.cell(0, 0)));
      } else {
        const int64_t total = mystrtoint(grid.cell(0, 0));
        const int64_t used_mb = mystrtoint(grid.cell(1, 0));
        if (total >= 100) smp.v[kElLog] = to32(used_mb / (total / 100));
        if (ls->form == LogForm::TotalArch) {
          smp.v[kElArchLog] = to32(mystrtoint(grid.cell(2, 0)));
          used = std::make_pair(used_mb, mystrtoint(grid.cell(3, 0)));
        }
      }
      servarr().update([&](tservtable& t) {
        if (t[s].name() == name) t[s].lastacc = now;
      });
    } else if (ls->form == LogForm::Percent) {
      trace("106 min15timer no log answer, no sample for : " + name);
      return;
    }
    if (ls->form == LogForm::TotalArch) logmax_sample(s, hour, minute, now, used);
  }
  progress = 5;

  std::vector<PoolRow> pools;
  if (const char* sql = min15_pool_select(level)) {
    const int rows = localquery("106", s, sql, grid);
    for (int i = 0; i < rows; ++i)
      pools.push_back({grid.cell(0, i), to32(mystrtoint(grid.cell(1, i))), to32(mystrtoint(grid.cell(3, i)))});
  }

  progress = 6;
  if (localquery("106", s, kMin15SessionSelect, grid) > 0) smp.v[kElSessions] = to32(mystrtoint(grid.cell(0, 0)));

  // The server may have been renamed or deleted since the pass took it: its folder is looked up
  // now, under the registry's lock, so no rename moves it between the lookup and the write and
  // no folder of a name no longer in use is made again.
  std::lock_guard registry(registry_lock());
  const tservrec cur = servarr().get(s);
  const std::string folder_name = cur.name();
  const bool committed = cur.inuse != 0 && !folder_name.empty() && min15_update(s, generation, [&](tmin15rec& r) {
    for (min15sample& old : r.samples)
      if (old.time != 0 && old.time < now - kKeepDays) old.time = 0;
    std::vector<std::string> names;
    for (const PoolRow& p : pools) names.push_back(p.name);
    const std::vector<int> entries = upkeep_pool_names(r.names, names);
    for (size_t k = 0; k < entries.size(); ++k) {
      if (entries[k] < 0) continue;
      smp.v[kElMigr + entries[k]] = pools[k].migr;
      smp.v[kElUtil + entries[k]] = pools[k].util;
    }
    r.samples[r.nextfree] = smp;
    r.nextfree = (r.nextfree + 1) % kMin15Samples;
    progress = 7;
    save_store(folder_name, r);
  });
  if (!committed) trace("106 min15timer server gone or stopped, sample dropped : " + name);
}

void pass(int hour, int minute) {
  int progress = 1;
  trace("106 Entering min15timer");
  progress = 2;
  PooledGrid grid = getgrid();
  progress = 21;
  try {
    for (int s = 0; s < kSlots && !g_gate.stopping(); ++s) {
      const tservrec rec = servarr().get(s);
      if (rec.inuse == 0 || rec.perm != 0 || rec.temp != 0) continue;
      sample_server(s, rec, hour, minute, *grid, progress);
    }
    progress = 8;
  } catch (const std::exception& e) {
    trace(std::string("106 Min15thread exception A : ") + e.what(), true);
    trace("106 Min15thread exception A, progress=" + std::to_string(progress), true);
    eventlog('E', "100010");
  }
  grid.reset();
  // The pass unpacks and packs every store: what it and the day's larger work freed lies between
  // blocks still in use, and stays resident until given back (in the estate's soak, 13.5 MB of
  // the collector's 111 MB after 9 test hours, growing half a MB an hour).
  platform::give_back_freed_heap();
  clear_runflag(kRunMin15);
  progress = 9;
  trace("106 Leaving min15timer, progress=" + std::to_string(progress));
}

}  // namespace

const char* min15_log_select(int level) {
  const LogSelect* s = log_select(level);
  return s ? s->sql : nullptr;
}

const char* min15_pool_select(int level) {
  for (const LevelSelect& s : kPoolSelects)
    if (level >= s.from && level <= s.to) return s.sql;
  return nullptr;
}

std::vector<int> upkeep_pool_names(std::array<std::string, 101>& names, const std::vector<std::string>& rows) {
  // A name held twice: the last other entry holding it is cleared.
  for (int i = 0; i < kMin15Pools; ++i) {
    if (names[i].empty()) continue;
    for (int j = kMin15Pools - 1; j >= 0; --j) {
      if (j != i && names[j] == names[i]) {
        names[j].clear();
        break;
      }
    }
  }
  std::unordered_set<std::string> present;
  for (const std::string& r : rows) present.insert(cut_name(r));
  for (int e = 0; e < kMin15Pools; ++e)
    if (!names[e].empty() && !present.count(names[e])) names[e].clear();

  std::vector<int> out;
  for (size_t k = 0; k < rows.size() && k < static_cast<size_t>(kMin15Pools); ++k) {
    const std::string name = cut_name(rows[k]);
    int entry = -1;
    if (!name.empty()) {
      for (int e = kMin15Pools - 1; e >= 0 && entry < 0; --e)
        if (names[e] == name) entry = e;
      for (int e = kMin15Pools - 1; e >= 0 && entry < 0; --e)
        if (names[e].empty()) entry = e;
      if (entry >= 0) names[entry] = name;
    }
    out.push_back(entry);
  }
  return out;
}

void run_min15_collection(int hour, int minute) {
  g_gate.clear_stop();
  g_gate.enter();
  ++active_threads();
  pass(hour, minute);
  --active_threads();
  g_gate.leave();
}

bool start_min15_collection(int hour, int minute) {
  g_gate.clear_stop();
  bool started = true;
  g_gate.start(
      [hour, minute] {
        ++active_threads();
        pass(hour, minute);
        --active_threads();
      },
      [&started](const std::exception& e) {
        trace(std::string("106 min15 collection cannot start its thread : ") + e.what(), true);
        started = false;
      });
  return started;
}

bool min15_collection_alive() { return g_gate.alive(); }

bool wait_min15_collection(int64_t real_ms) { return g_gate.await(real_ms); }

bool stop_min15_collection(int64_t real_ms) { return g_gate.stop(real_ms); }

}  // namespace qorv::core
