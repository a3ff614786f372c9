// Test fixture for the minute scheduler: a temporary data folder with the logs open and tracing
// on, the fake clock, and recording fakes of every subsystem entry the jobs call, so that each
// test reads which jobs ran, in which order, from one list.
#pragma once
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/due_dates.h"
#include "core/base/runflags.h"
#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/mail/alert_check.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/scheduler/minute_scheduler.h"
#include "platform/clock.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {

// Every call lands in `calls` as "name" or "name(args)". `fail` names a call that throws.
class RecordingEntries : public ReportingEntry, public ConsoleEntry, public VaultEntry, public CoreEntry {
 public:
  // One list for the four interfaces, in call order, which lets a test compare the order across
  // subsystems.
  std::vector<std::string> calls;
  // Compared with the whole recorded text, arguments included: "minute_status(0)" fails slot 0
  // alone, while "minute_status" matches no call.
  std::string fail;
  bool min15_starts = true;    // start_min15_collection's answer
  bool min15_alive = false;
  std::vector<int> vault_modules;  // slots with a vault module

  // Records before it throws, so a failing call still appears in the list.
  void rec(const std::string& c) {
    calls.push_back(c);
    if (c == fail) throw std::runtime_error("fake failure of " + c);
  }
  static std::string a(int v) { return std::to_string(v); }

  // Reporting
  void start_daily_report_thread() override { rec("start_daily_report_thread"); }
  bool stop_daily_report_thread() override {
    rec("stop_daily_report_thread");
    return true;
  }
  void check_report_schedule() override { rec("check_report_schedule"); }
  void queue_daily_report(const std::string& what, int slot) override { rec("queue(" + what + "," + a(slot) + ")"); }
  // Console
  void minute_status(int s) override { rec("minute_status(" + a(s) + ")"); }
  void attention_check() override { rec("attention_check"); }
  void trim_attention_log() override { rec("trim_attention_log"); }
  void save_console_data(int s) override { rec("save_console_data(" + a(s) + ")"); }
  // Vault
  bool has_vault_module(int s) override {
    return std::find(vault_modules.begin(), vault_modules.end(), s) != vault_modules.end();
  }
  void save_slot_tables() override { rec("save_slot_tables"); }
  void save_vendor_list() override { rec("save_vendor_list"); }
  void save_vault_logs(int s) override { rec("save_vault_logs(" + a(s) + ")"); }
  void start_due_vault_jobs(int s) override { rec("start_due_vault_jobs(" + a(s) + ")"); }
  void start_library_sync() override { rec("start_library_sync"); }
  void sum_global_volume_stats() override { rec("sum_global_volume_stats"); }
  void check_backup_set_start(int s, int y, int mo, int d, int wd, int h) override {
    rec("backup_set(" + a(s) + "," + a(y) + "-" + a(mo) + "-" + a(d) + ",wd" + a(wd) + ",h" + a(h) + ")");
  }
  void upload_vendor_list() override { rec("upload_vendor_list"); }
  void vault_daily_cleanup(int s) override { rec("vault_daily_cleanup(" + a(s) + ")"); }
  // Core
  bool start_min15_collection(int h, int m) override {
    // Recorded whatever the answer is, so a refused start is visible too.
    rec("min15(" + a(h) + ":" + a(m) + ")");
    return min15_starts;
  }
  bool min15_collection_alive() override { return min15_alive; }
  // The test variant has its own text, so called("build365data") does not match it, whereas
  // only("build365data") finds both.
  void build365data(bool test) override { rec(test ? "build365data(test)" : "build365data"); }
  void buildevdata30day() override { rec("buildevdata30day"); }
  void reload_owner_list(int s) override { rec("reload_owner_list(" + a(s) + ")"); }

  // The calls whose text starts with prefix.
  std::vector<std::string> only(const std::string& prefix) const {
    // Matches by prefix, so "queue" finds queue(a,0) and queue(c,-1); called() needs the full
    // text.
    std::vector<std::string> v;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) v.push_back(c);
    return v;
  }
  bool called(const std::string& c) const { return std::find(calls.begin(), calls.end(), c) != calls.end(); }
};

// Gives a test its own folder, clock and fake, and puts the shared settings, servers, flags, due
// dates, entries and environment into a known state. The constructor body runs after the members
// below are built and the destructor body before they go, so the entries are switched back while
// the fake still exists.
class SchedulerTest : public ::testing::Test {
 protected:
  // These copies are taken before the body overwrites the globals.
  SchedulerTest() : saved_env(env()), saved_entries(entries()) {
    env().datapath = dir.str();
    env().apppath = dir.str();
    env().builtin_client_dir = dir.str() + "client/";
    env().apppathssl = dir.str() + "client/";
    std::filesystem::create_directories(dir / "client" / "log");
    testing::write_all(dir / "trace", "");
    open_logs();
    tsetrec s = default_setrec();
    setrec().set(s);
    // The four pointers lead to the same object, since the fake implements the four interfaces.
    entries() = SubsystemEntries{&fake, &fake, &fake, &fake};
    // The scheduler is a static that outlives a test, so its clock and stop mark would otherwise
    // carry over.
    minute_scheduler().reset();
    for (auto& f : runflags()) f = false;
    due_dates().attach(nullptr);
    // TDateTime counts days, so + 1 means this time tomorrow: neither the history run nor the grid
    // build is due until a test moves its date.
    due_dates().set_next365shot(clock->now() + 1);
    due_dates().set_nextevdata(clock->now() + 1);
  }
  ~SchedulerTest() override {
    // An alert check may still be running on its own thread, so it is waited for before the logs
    // close and the globals change.
    wait_alert_check(10000);
    minute_scheduler().reset();
    close_logs();
    set_tracing(false);
    clear_audit_list();
    setrec().set(tsetrec{});
    servarr().replace(tservtable{});
    for (auto& f : runflags()) f = false;
    due_dates().set_next365shot(0);
    due_dates().set_nextevdata(0);
    entries() = saved_entries;
    env() = saved_env;
  }

  // perm marks a server offline by choice and temp offline by fault; with both false it is online.
  void add_server(int slot, const std::string& name, bool perm = false, bool temp = false) {
    servarr().update([&](tservtable& t) {
      t[slot].inuse = 1;
      t[slot].name() = name;
      t[slot].perm = perm;
      t[slot].temp = temp;
    });
  }
  // Sets the fake clock to that local time of 2026-12-16 (day offsets allowed) and ticks.
  static platform::TDateTime at(int hour, int minute, int second = 30, int day = 16) {
    // Adds whole days and a fraction of a day. The default second puts a tick in the middle of its
    // minute; a tick past midnight needs day 17.
    return platform::encode_date(2026, 12, day) + platform::encode_time(hour, minute, second);
  }
  void tick_at(platform::TDateTime t) {
    // The clock is set first because on_timer() reads the time itself.
    clock->set(t);
    minute_scheduler().on_timer();
  }
  // The logical minutes traced since the trace file began, "h:m" each.
  std::vector<std::string> logical_minutes() const {
    std::vector<std::string> out;
    const std::string t = tracefile();
    const std::string key = "ttt timer start, logical : ";
    // Cuts the text between the key and the carriage return that ends the line, so "logical : 6:5"
    // gives 6:5. The lines for the physical time lack the key and are passed over.
    for (size_t p = t.find(key); p != std::string::npos; p = t.find(key, p + 1)) {
      const size_t b = p + key.size();
      out.push_back(t.substr(b, t.find('\r', b) - b));
    }
    return out;
  }
  std::string file(const std::string& name) const {
    // A missing file reads as empty, so a test fails on its text check and not on the read.
    return std::filesystem::exists(dir / name) ? testing::read_all(dir / name) : std::string();
  }
  std::string tracefile() const { return file("qorv_trace.txt"); }
  std::string errorlog() const { return file("errorlog.txt"); }

  ServiceEnv saved_env;
  SubsystemEntries saved_entries;
  testing::TempDir dir;
  platform::ScopedFakeClock clock{46372.25};  // 2026-12-16 06:00
  RecordingEntries fake;
};

}  // namespace qorv::core
