// Test fixture of this folder: a temporary data folder with a client folder, tracing on, the
// fake clock, fake entry points that log every call, and the process-wide state restored after.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/registry/client_setup.h"
#include "platform/clock.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {

// Every call to the fake entry points, in order, e.g. "console.stop 3".
struct CallLog {
  std::vector<std::string> calls;
  // Joins call and slot with one space, the form has() expects: add("console.stop", 3) is found as
  // "console.stop 3".
  void add(const std::string& what, int slot) { calls.push_back(what + " " + std::to_string(slot)); }
  bool has(const std::string& call) const {
    for (const auto& c : calls)
      if (c == call) return true;
    return false;
  }
};

// Logs each call and remembers which slots have a console, so code that asks has_console before it
// stops or creates one takes the same branches as in service. Creating never fails here.
class FakeConsoleEntry : public ConsoleEntry {
 public:
  explicit FakeConsoleEntry(CallLog& log) : log_(log) {}
  bool create_console(int s) override {
    log_.add("console.create", s);
    have_.insert(s);
    return true;
  }
  // Not logged, so a test's call list holds actions and no queries.
  bool has_console(int s) override { return have_.count(s) > 0; }
  void start_console(int s) override { log_.add("console.start", s); }
  void stop_console(int s) override { log_.add("console.stop", s); }
  void save_console_data(int s) override { log_.add("console.save", s); }
  void free_console(int s) override {
    log_.add("console.free", s);
    // Only freeing forgets the slot; a stopped console still counts as present.
    have_.erase(s);
  }

 private:
  CallLog& log_;
  std::set<int> have_;
};

// Works as the console fake does, with its own set of slots, so a slot may have a vault module and
// no console.
class FakeVaultEntry : public VaultEntry {
 public:
  explicit FakeVaultEntry(CallLog& log) : log_(log) {}
  bool create_vault_module(int s) override {
    log_.add("vault.create", s);
    have_.insert(s);
    return true;
  }
  bool has_vault_module(int s) override { return have_.count(s) > 0; }
  void start_vault_module(int s) override { log_.add("vault.start", s); }
  void stop_vault_module(int s) override { log_.add("vault.stop", s); }
  void free_vault_module(int s) override {
    log_.add("vault.free", s);
    have_.erase(s);
  }

 private:
  CallLog& log_;
  std::set<int> have_;
};

// Keeps no state: database calls are only logged, and tests judge them by their order.
class FakeCoreEntry : public CoreEntry {
 public:
  explicit FakeCoreEntry(CallLog& log) : log_(log) {}
  void create_database(int s) override { log_.add("db.create", s); }
  void load_database(int s) override { log_.add("db.load", s); }
  void free_database(int s) override { log_.add("db.free", s); }
  void rename_database(int s, const std::string& o, const std::string& n) override {
    log_.add("db.rename", s);
    // Adds both names to the entry just made, which then reads like "db.rename 3 OLD NEW".
    log_.calls.back() += " " + o + " " + n;
  }
  void delete_database(int s) override { log_.add("db.delete", s); }
  void unload_min15_store(int s) override { log_.add("min15.unload", s); }

 private:
  CallLog& log_;
};

// Points the process-wide environment, entry points and client setup at a temporary folder and at
// the fakes, and puts the saved values back at the end. Tests in one process can therefore follow
// each other without seeing each other's servers or settings.
class RegistryTest : public ::testing::Test {
 protected:
  RegistryTest() : saved_env_(env()), saved_entries_(entries()), saved_setup_(client_setup()) {
    env().datapath = dir.str();
    env().instance = 1;
    // The trailing slash matters, since file names are appended to these folders directly.
    env().builtin_client_dir = dir.str() + "client/";
    env().apppathssl = env().builtin_client_dir;
    std::filesystem::create_directories(dir / "client" / "log");
    ClientSetup s;
    s.builtin_dir = s.apppathssl = env().builtin_client_dir;
    set_client_setup(s);
    entries().console = &console;
    entries().vault = &vault;
    entries().core = &core;
    // The file is created before open_logs, which comes last because it needs the folder set
    // above.
    testing::write_all(dir / "trace", "");
    open_logs();
  }
  ~RegistryTest() override {
    // Logs are closed first, while the environment still names the temporary folder.
    close_logs();
    set_tracing(false);
    // Table and settings are reset to default values rather than restored, so each test starts
    // with no servers.
    servarr().replace(tservtable{});
    setrec().set(tsetrec{});
    set_client_setup(saved_setup_);
    entries() = saved_entries_;
    env() = saved_env_;
  }

  std::string file(const std::string& name) const { return testing::read_all(dir / name); }
  bool has(const std::string& name) const { return std::filesystem::exists(dir / name); }
  std::string tracefile() const { return file("qorv_trace.txt"); }
  bool traced(const std::string& text) const { return tracefile().find(text) != std::string::npos; }

  // A record as a client uploads it.
  static tservrec server(const std::string& name, const std::string& addr = "tsm.example.com",
                         const std::string& port = "1500") {
    tservrec r;
    r.con = {addr, name, "admin", "secret"};
    r.port = port;
    // Marks the slot as taken; serverindex and numservers skip records without it.
    r.inuse = 1;
    r.tsmvers = 810;
    return r;
  }

 private:
  // The three saved copies are filled in the initializer list, before the constructor body changes
  // the originals.
  ServiceEnv saved_env_;
  SubsystemEntries saved_entries_;
  ClientSetup saved_setup_;

 protected:
  testing::TempDir dir;
  platform::ScopedFakeClock clock{46372.25};  // 2026-12-16 06:00
  // Must be declared before the fakes, which hold a reference to it: members are built in this
  // order and destroyed in reverse.
  CallLog log;
  FakeConsoleEntry console{log};
  FakeVaultEntry vault{log};
  FakeCoreEntry core{log};
};

}  // namespace qorv::core
