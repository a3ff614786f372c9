// The library sync and the manual checkin worker.
#include "vaulting/vault_sync.h"

#include <fmt/format.h>

#include <exception>
#include <map>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/text/row_text.h"
#include "core/text/tsm_fields.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"
#include "vaulting/vault_slots.h"

namespace qorv::vaulting {

namespace {

// Paid before each volume, so a library of 600 volumes takes at least a minute to sync.
constexpr int64_t kRowPauseMs = 100;
constexpr int64_t kCycleMs = 10000;
constexpr size_t kMinVolume = 6;

std::string upper(std::string t) {
  for (auto& c : t) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

bool in_slots(int serv) { return serv >= 0 && serv < core::kSlots; }

// Waits ms of clock time in short steps; false when a stop came first.
bool pause(int64_t ms, const core::WorkerGate& gate) {
  // A step is at most 250 ms, so a stop is seen soon: 600 ms goes as 250, 250 and 100. The test
  // after the loop catches a stop that came during the last step.
  while (ms > 0) {
    if (gate.stopping()) return false;
    const int64_t d = ms < 250 ? ms : 250;
    platform::sleep_ms(d);
    ms -= d;
  }
  return !gate.stopping();
}

// Asks a worker to end and awaits it within the bound; one that overruns it ends on what it holds.
void stop_worker(core::WorkerGate& gate, int64_t wait_real_ms, const char* what) {
  if (!gate.stop(wait_real_ms)) core::trace(std::string("110 ") + what + " still running after the wait", true);
}

void thread_failed(const char* what, const std::exception& e) {
  core::trace(std::string("110 ") + what + " could not start : " + e.what(), true);
}

// A volume of server `owner` is a tape of server serv's libraries: its own, or one of a library
// client whose shared library serv manages (asked once per sync of serv).
bool library_holds(SlotServers& s, int serv, int owner, std::map<int, bool>& managed) {
  if (owner == serv) return true;
  if (!in_slots(owner) || !core::servarr().get(owner).inuse) return false;
  // The map holds answers about one serv only, so the callers start a fresh one for each server's
  // sync and each checkin message.
  if (auto it = managed.find(owner); it != managed.end()) return it->second;
  core::WorkTable libs;
  // The owner is asked, not serv: a client's own library table names its manager. If SRV2 lists
  // LIB1 under SRV1, SRV1's library holds SRV2's tapes. With no rows back the answer is false and
  // stays so for the life of the map, which keeps the slot.
  const int n = s.query("112", owner, "select library_name,primary_lib_mgr from libraries where library_type='SHARED'", libs);
  const std::string manager = upper(core::servarr().get(serv).name());
  bool client = false;
  for (int r = 0; r < n && r < libs.row_count(); ++r) client = client || upper(libs.cell(1, r)) == manager;
  managed[owner] = client;
  return client;
}

// Finds the slot that serv may free for this volume; true sets vault and sl. On false, elsewhere
// tells a name found only in slots of other servers from a name found in no slot.
bool library_slot(SlotServers& s, int serv, const std::string& vol, std::map<int, bool>& managed, int& vault,
                  int& sl, bool& elsewhere) {
  elsewhere = false;
  int fv = 0, fs = 0;
  if (!vault_slots().v_find_vol(vol, fv, fs)) return false;
  // Two servers may each have a tape of this name in a slot.
  for (int n = fv; n < kVaults; ++n) {
    tvault& v = vault_slots().vault(n);
    const auto rows = v.rows();
    for (size_t i = 0; i < rows.size(); ++i) {
      if (rows[i][1] != vol) continue;
      // A slot of no server in use (an operator's entry) is freed by any library, as always.
      const int owner = v.getserv(static_cast<int>(i));
      if (!in_slots(owner) || !core::servarr().get(owner).inuse || library_holds(s, serv, owner, managed)) {
        vault = n;
        sl = static_cast<int>(i);
        return true;
      }
      elsewhere = true;
    }
  }
  return false;
}

// Runs for volumes without a slot too, since a name can stand on a list alone. The ownership test
// comes last, so only servers with a started module are asked about their libraries.
void drop_from_own_lists(SlotServers& s, int serv, const std::string& vol, std::map<int, bool>& managed) {
  for (int m = 0; m < core::kSlots; ++m) {
    auto mod = s.module(m);
    if (!mod || !mod->started() || !library_holds(s, serv, m, managed)) continue;
    if (mod->va_return()) mod->va_return()->remove_volume(vol);
    if (mod->va_content()) mod->va_content()->remove_volume(vol);
  }
}

}  // namespace

// Library sync.

bool LibrarySync::startsync() {
  // Check and start are one step under the lock, so two callers cannot both find no run and start
  // one each.
  std::lock_guard l(start_mu_);
  if (gate_.alive()) return false;
  // Must precede the start: with the last stop still set, the new run would leave before its first
  // server.
  gate_.clear_stop();
  gate_.start([self = shared_from_this()] { self->run(); },
              [](const std::exception& e) { thread_failed("library sync", e); });
  return true;
}

void LibrarySync::stop(int64_t wait_real_ms) { stop_worker(gate_, wait_real_ms, "library sync"); }

void LibrarySync::run() {
  core::trace("112 Synchronizing all vaults");
  ++core::active_threads();
  try {
    for (int serv = 0; serv < core::kSlots && !gate_.stopping(); ++serv) {
      if (!s_->ready(serv) || core::servarr().get(serv).os390) continue;
      // An exception from here ends the run for the remaining servers too, but the count of active
      // threads is still taken down.
      sync_server(serv);
    }
  } catch (const std::exception& e) {
    core::trace(std::string("112 syncthread exception : ") + e.what(), true);
  }
  core::trace("112 Leaving Synchronizing return lists");
  --core::active_threads();
}

void LibrarySync::sync_server(int serv) {
  const std::string name = core::servarr().get(serv).name();
  core::trace("112 syncthread starting server " + name);
  // Taken before the select: a volume put in a slot while the list is fetched gets a stamp no
  // older than this and is kept below.
  const platform::TDateTime start = platform::now();
  core::WorkTable grid;
  const int n = s_->query("112", serv, "select volume_name,last_use from libvolumes", grid);
  core::trace(fmt::format("112 syncthread doing libvolumes, count={}", n < 0 ? 0 : n));
  std::map<int, bool> managed;  // per slot server: a library client of this one
  for (int r = 0; r < n && r < grid.row_count(); ++r) {
    if (!pause(kRowPauseMs, gate_)) return;
    const std::string vol = grid.cell(0, r);
    if (vol.empty()) continue;
    int vault = 0, sl = 0;
    bool elsewhere = false;
    if (!library_slot(*s_, serv, vol, managed, vault, sl, elsewhere)) {
      if (elsewhere) core::trace("112 syncthread keeps the slot of " + vol + " : it holds a volume of another server");
      drop_from_own_lists(*s_, serv, vol, managed);
      continue;
    }
    tvault& v = vault_slots().vault(vault);
    if (!(v.gettime(sl) < start)) continue;  // put there after this run began
    const int owner = v.getserv(sl);
    core::trace("112 syncthread cleaning volume : " + vol);
    v.removevol(vol, sl);
    // Last use can come in mixed case, so Data counts as DATA. With another or a blank last use
    // the slot is emptied without an update to TSM.
    if (upper(grid.cell(1, r)) == "DATA") {
      // The slot's own server holds the volume's location, in a shared library too.
      if (!in_slots(owner) || !core::servarr().get(owner).inuse)
        core::trace("112 syncthread sends no update for " + vol + " : its slot names no server in use");
      else if (!is_command_name(vol))
        core::trace("112 syncthread sends no update for a volume name that is not a plain TSM name");
      else
        s_->submit("112", owner, "upd vol " + vol + " acc=readw loc=''");
    }
    if (auto m = s_->module(owner); in_slots(owner) && m && m->started()) {
      if (m->va_return()) m->va_return()->remove_volume(vol);
      if (m->va_content()) m->va_content()->remove_volume(vol);
    }
  }
  core::trace("112 syncthread ended server " + name);
}

// Manual checkin.

void ManualCheckin::queuemancheckin(int serv, const std::string& message) {
  const std::string server = in_slots(serv) ? core::servarr().get(serv).name() : std::to_string(serv);
  const std::string vol = core::getpart(message, "Volume ", " has been");
  core::trace("110 Message 8430 received on server " + server + " with vol " + vol);
  if (vol.size() < kMinVolume) return;
  // The name later goes into quoted selects and update commands as it stands, so one such as
  // A'0001 must not reach the queue.
  if (!is_command_name(vol)) {
    core::trace("110 Message 8430 refused : the volume name is not a plain TSM name");
    return;
  }
  std::lock_guard l(qmu_);
  queue_.push_back({serv, vol});
}

std::deque<std::string> ManualCheckin::queued() const {
  std::lock_guard l(qmu_);
  std::deque<std::string> out;
  for (const auto& q : queue_) out.push_back(q.second);
  return out;
}

void ManualCheckin::start() {
  std::lock_guard l(start_mu_);
  if (gate_.alive()) return;
  gate_.clear_stop();
  gate_.start([self = shared_from_this()] { self->run(); },
              [](const std::exception& e) { thread_failed("mancheckin thread", e); });
}

void ManualCheckin::stop(int64_t wait_real_ms) { stop_worker(gate_, wait_real_ms, "mancheckin thread"); }

void ManualCheckin::run() {
  core::trace("110 mancheckin thread starting");
  ++core::active_threads();
  int cycle = 0;
  // The pause comes first, so the first drain is 10 seconds after the start. Every 18th cycle,
  // after 180 seconds of pauses, the trace shows a sign of life.
  while (pause(kCycleMs, gate_)) {
    if (++cycle % 18 == 0) core::trace("110 mancheckin is alive and kicking");
    drain();
  }
  core::trace("110 mancheckin thread ending");
  --core::active_threads();
}

// Each volume is copied out and handled without the lock, so the consoles can queue more while TSM
// commands run. It leaves the queue only afterwards, also after an exception, so a failing volume
// is not tried again. Taking off the front is right only with one drain at a time, as additions go
// to the back. No stop is looked for between volumes.
void ManualCheckin::drain() {
  for (;;) {
    std::pair<int, std::string> item;
    {
      std::lock_guard l(qmu_);
      if (queue_.empty()) return;
      item = queue_.front();
    }
    try {
      handle(item.first, item.second);
    } catch (const std::exception& e) {
      core::trace(std::string("110 Exception in mancheckin : ") + e.what(), true);
    }
    std::lock_guard l(qmu_);
    if (!queue_.empty()) queue_.pop_front();
  }
}

void ManualCheckin::handle(int from, const std::string& name) {
  if (name.size() < kMinVolume || !is_command_name(name)) {
    core::trace("110 mancheckin invalid volume : " + name);
    return;
  }
  core::trace("110 mancheckin general cleaning volume : " + name);
  // The server whose library took the volume in: its own tapes and its library clients' only.
  std::map<int, bool> managed;
  if (in_slots(from)) drop_from_own_lists(*s_, from, name, managed);
  else drop_from_lists(*s_, name, true, true);
  int vault = 0, sl = 0;
  bool elsewhere = false;
  // A sender outside the slots has no library to test against, so the slot found by name alone is
  // taken, whoever owns it.
  if (in_slots(from) ? !library_slot(*s_, from, name, managed, vault, sl, elsewhere)
                     : !vault_slots().v_find_vol(name, vault, sl)) {
    if (elsewhere) core::trace("110 mancheckin keeps the slot of " + name + " : it holds a volume of another server");
    return;
  }
  core::trace("110 mancheckin vault cleaning volume : " + name);
  tvault& v = vault_slots().vault(vault);
  // The slot's server, which can differ from the sender: a client's tape comes in through its
  // manager's library.
  const int serv = v.getserv(sl);
  if (!in_slots(serv)) {
    core::trace("110 mancheckin got server number 99 for vol and aborted : " + name);
    return;
  }
  core::WorkTable grid;
  if (s_->query("110", serv, "select scratch from volumes where volume_name='" + name + "'", grid) > 0) {
    const std::string scratch = grid.cell(0, 0);
    // No or a blank means private and gives readw; Yes gives reado.
    const bool priv = scratch.empty() || scratch[0] == 'N' || scratch[0] == 'n';
    s_->submit("110", serv, "upd vol " + name + (priv ? " acc=readw" : " acc=reado") + " loc=''");
  } else {
    core::WorkTable hist;
    const int n = s_->query("110", serv, "select devclass,type from volhistory where volume_name='" + name + "'", hist);
    if (n > 0 && hist.row_count() > 0) {
      // Type comes from the last row, device class from the first: LTO/BACKUPFULL then
      // LTOB/DBSNAPSHOT gives DBSNAPSHOT and dev=LTO. Types of three characters or fewer and those
      // starting with STG get no update.
      const std::string type = hist.cell(1, hist.row_count() - 1);
      const std::string dc = hist.cell(0, 0);
      if (type.size() > 3 && type.rfind("STG", 0) != 0 && is_command_name(dc))
        s_->submit("110", serv, "upd volh " + name + " dev=" + dc + " lo=''");
    }
  }
  // Read before removevol empties the slot, as the checkin list wants the status the volume had in
  // it.
  const std::string status = v.getstat(sl);
  if (auto m = s_->module(serv); m && m->started() && m->va_checkin()) {
    const std::string now = platform::format_stamp(platform::now(), platform::format_settings());
    m->va_checkin()->add(core::row_line({now, name, status}));
  }
  v.removevol(name, sl);
  core::trace("110 mancheckin has cleaned volume : " + name);
}

}  // namespace qorv::vaulting
