// The minute job table and its jobs. Jobs of other subsystems start through their entry
// points; their long work runs on threads of their own.
#include "core/scheduler/minute_jobs.h"

#include <sys/stat.h>

#include <exception>
#include <filesystem>
#include <string>

#include "core/base/due_dates.h"
#include "core/base/runflags.h"
#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/mail/alert_check.h"
#include "core/scheduler/daily_cleanup.h"
#include "platform/clock.h"

namespace qorv::core {

// Ready means in use and not taken offline by choice (perm). Online also needs temp to be 0, so a
// server that is offline by fault is ready but not online.
bool server_ready(const tservrec& r) { return r.inuse != 0 && r.perm == 0; }
bool server_online(const tservrec& r) { return server_ready(r) && r.temp == 0; }

namespace {

constexpr int64_t kStartPauseMs = 100;  // after starting a collection thread

bool every_minute(const MinuteContext&) { return true; }
// True when the context's hour is one of those listed; the jobs add their own test of the minute.
bool in_hours(const MinuteContext& c, std::initializer_list<int> hours) {
  for (int h : hours)
    if (c.hour == h) return true;
  return false;
}

// Each ready server's console writes its status line and checks that messages arrive.
void console_status(const MinuteContext& c) {
  for (int s = 0; s < kSlots; ++s)
    if (server_ready(c.servers[s])) entries().console->minute_status(s);
}

// The collection thread clears the flag at its end; one that did not start clears it here.
void min15_collection(const MinuteContext& c) {
  // The plain test ends the usual "still running" case without a trace line. The try_set below is
  // what decides, as it fails if the flag was set in between.
  if (runflags()[kRunMin15]) return;
  trace("ttt timer starting 15 minute collection");
  if (!try_set_runflag(kRunMin15)) return;
  bool started = false;
  try {
    // Once this returns true the flag belongs to the thread. On false or a throw no thread will
    // clear it, and a flag left set would block each later collection, so both paths clear it; the
    // throw then goes on to the job loop.
    started = entries().core->start_min15_collection(c.hour, c.minute);
  } catch (...) {
    clear_runflag(kRunMin15);
    throw;
  }
  if (!started) clear_runflag(kRunMin15);
  platform::sleep_ms(kStartPauseMs);
}

// Saves the shared tables before any slot's jobs start. A throw ends the loop for the slots after
// it, and they get their turn at the next run five minutes later.
void vaulting(const MinuteContext& c) {
  trace("ttt timer starting vaulting");
  try {
    VaultEntry& v = *entries().vault;
    v.save_slot_tables();
    v.save_vendor_list();
    for (int s = 0; s < kSlots; ++s) {
      if (!server_ready(c.servers[s]) || !v.has_vault_module(s)) continue;
      v.save_vault_logs(s);
      v.start_due_vault_jobs(s);
    }
  } catch (const std::exception& e) {
    trace(std::string("ttt Exception 1 : ") + e.what(), true);
  }
}

void console_data_save(const MinuteContext& c) {
  for (int s = 0; s < kSlots; ++s)
    if (server_ready(c.servers[s])) entries().console->save_console_data(s);
}

// Errors are dropped on purpose of the error code: a file that cannot be deleted stays until the
// next day's run and does not stop the housekeeping.
void remove_if_present(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::exists(path, ec)) std::filesystem::remove(path, ec);
}

// The program file's date is the build date; the client's error log starts anew each day.
void housekeeping(const MinuteContext&) {
  ServiceEnv& e = env();
  struct stat st {};
  // When the program file cannot be read, the former build date stays.
  if (::stat((e.apppath + "qorvmgr_serv").c_str(), &st) == 0) e.build_date = platform::from_unix_local(st.st_mtime);
  remove_if_present(e.builtin_client_dir + "log/dsmerror.log");
  remove_if_present(e.apppathssl + "dsmerror.log");
  // Runs in this call, not on a thread, so its pause per ready server holds up the jobs that
  // follow in the table.
  dailycleanup();
}

void backup_sets(const MinuteContext& c) {
  trace("ttt timer starting backupsets");
  const platform::TDateTime now = platform::now();
  const platform::DateParts d = platform::decode(now);
  // Turns a week counted from Sunday 1 into one counted from Monday 1: Sunday gives (1 + 5) % 7 +
  // 1 = 7, Monday (2 + 5) % 7 + 1 = 1.
  const int weekday = (platform::day_of_week(now) + 5) % 7 + 1;  // Monday 1 .. Sunday 7
  // Asks only for a slot in use, so offline servers are checked too, unlike in the other loops
  // here.
  for (int s = 0; s < kSlots; ++s)
    if (c.servers[s].inuse != 0) entries().vault->check_backup_set_start(s, d.year, d.month, d.day, weekday, c.hour);
}

// A failed save keeps the list and the flag, so that no audited command is lost and the next
// save tries again.
void audit_save(const MinuteContext&) {
  if (!auditchanged()) return;
  try {
    save_audit_list();
  } catch (const std::exception& e) {
    trace(std::string("ttt timer (save auditlist) exception : ") + e.what(), true);
    trace("ttt timer (save auditlist) exception, auditlist.count=" + std::to_string(audit_lines().size()), true);
    trace("ttt timer (save auditlist) exception, auditlist kept for the next save", true);
  }
}

void history_run(const MinuteContext&) {
  // Tried each minute from 28 to 45, so a run held back by one of the three flags gets another
  // chance in the same hour.
  if (!(platform::now() > due_dates().next365shot())) return;
  if (runflags()[kRunHistory0] || runflags()[kRunHistory1] || runflags()[kRunHistory2]) return;
  entries().core->build365data(false);
  platform::sleep_ms(kStartPauseMs);
}

void event_grids(const MinuteContext&) {
  // Compares days, not times: with 17:30 today as the due time, the build may start at 8:02, the
  // first minute the table allows.
  if (platform::date_of(platform::now()) < platform::date_of(due_dates().nextevdata())) return;
  if (runflags()[kRunGridBuild]) return;
  entries().core->buildevdata30day();
}

void daily_reports(const MinuteContext& c) {
  // Needs an online server, not just a ready one. The consolidated report belongs to no slot and
  // is queued with -1.
  for (int s = 0; s < kSlots; ++s)
    if (server_online(c.servers[s]) && c.settings.report_hour(s) == c.hour) entries().reporting->queue_daily_report("a", s);
  if (c.settings.consolidated_report_hour() == c.hour) entries().reporting->queue_daily_report("c", -1);
}

// Jobs due in the same minute run in this order; at 0:10 vaulting comes before the housekeeping.
// Tests on exact minutes keep no memory, so a call for 0:11 does not make up for a missed 0:10.
// The (minute + 1) forms shift a job off the full hour: the audit save falls on 4, 9 up to 59,
// between the vaulting runs on 0, 5 up to 55.
const std::vector<MinuteJob> kTable = {
    {"console status", every_minute, console_status},
    {"15 minute collection", [](const MinuteContext& c) { return c.minute % 15 == 0; }, min15_collection},
    {"vaulting", [](const MinuteContext& c) { return c.minute % 5 == 0; }, vaulting},
    {"vault library sync", [](const MinuteContext& c) { return c.minute == 3 && in_hours(c, {5, 13, 21}); },
     [](const MinuteContext&) { entries().vault->start_library_sync(); }},
    {"console data save", [](const MinuteContext& c) { return c.minute == 3 && in_hours(c, {1, 7, 13, 19}); },
     console_data_save},
    {"daily housekeeping", [](const MinuteContext& c) { return c.hour == 0 && c.minute == 10; }, housekeeping},
    {"report schedule", [](const MinuteContext& c) { return c.minute == 2; },
     [](const MinuteContext&) { entries().reporting->check_report_schedule(); }},
    {"global volume statistics", [](const MinuteContext& c) { return c.minute == 10; },
     [](const MinuteContext&) { entries().vault->sum_global_volume_stats(); }},
    {"backup sets", [](const MinuteContext& c) { return c.minute == 0; }, backup_sets},
    {"audit list save", [](const MinuteContext& c) { return (c.minute + 1) % 5 == 0; }, audit_save},
    {"attention check", [](const MinuteContext& c) { return (c.minute + 1) % 4 == 0; },
     [](const MinuteContext&) { entries().console->attention_check(); }},
    {"365-day history", [](const MinuteContext& c) { return c.minute >= 28 && c.minute <= 45; }, history_run},
    {"30-day event grids",
     [](const MinuteContext& c) { return (c.minute == 2 || c.minute == 22 || c.minute == 42) && c.hour >= 8; },
     event_grids},
    {"daily reports", [](const MinuteContext& c) { return c.minute == 5; }, daily_reports},
    {"vendor list upload", [](const MinuteContext& c) { return c.minute == 0 && c.hour == c.settings.vendor_upload_hour(); },
     [](const MinuteContext&) { entries().vault->upload_vendor_list(); }},
    {"alert check", [](const MinuteContext& c) { return c.settings.alert_mails_on() != 0; },
     [](const MinuteContext&) { checkalert(); }},
};

}  // namespace

const std::vector<MinuteJob>& minute_job_table() { return kTable; }

// Fills one context and hands it to every job, so all of them work with the same hour, settings
// and server states even when an earlier job takes long.
void run_minute_jobs(int hour, int minute) {
  MinuteContext c;
  c.hour = hour;
  c.minute = minute;
  c.settings = setrec().get();
  c.servers = servarr().snapshot();
  for (const MinuteJob& job : kTable) {
    try {
      // The test for being due is inside the try as well, so a throw from either part costs only
      // this job and the loop goes on.
      if (job.when(c)) job.run(c);
    } catch (const std::exception& e) {
      trace(std::string("ttt timer job ") + job.name + " exception : " + e.what(), true);
    } catch (...) {
      trace(std::string("ttt timer job ") + job.name + " exception : unknown exception", true);
    }
  }
}

}  // namespace qorv::core
