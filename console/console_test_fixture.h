// Test equipment of the console: a data folder with the trace on, the fake clock, server SRV1 in
// slot 0, a probe channel that answers as a scripted server, a message entry that counts its
// calls, a client script for the reading paths, and everything process-wide restored after.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "console/console_module.h"
#include "console/console_probe.h"
#include "console/message_entry.h"
#include "console/watchdog_timer.h"
#include "core/base/service_env.h"
#include "core/channel/client_invocation.h"
#include "core/log/process_list.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/registry/client_setup.h"
#include "platform/clock.h"
#include "testsupport/temp_dir.h"

namespace qorv::console::testenv {

// Surrounds each console test with a complete, replaceable environment. The fixture saves the
// service environment, points it at a temporary folder, fills slot 0, installs the scripted probe
// and the counting entry, and builds the module last. A test then adjusts the probe's answers or
// the server record, runs an attempt and inspects the record, the trace text, the recorded
// commands or the counters. Teardown stops the module before it withdraws what the module uses.
constexpr const char* kPassword = "Secr3tPw";

// Answers the console's probes as a server would, per command; records every call.
class FakeProbe : public ProbeChannel {
 public:
  // A code other than 0 is returned without any line, so priv is then not used; auth_rc and auth
  // work the same way.
  int priv_rc = 0;
  std::string priv = "Yes";
  int auth_rc = 0;
  std::string auth = "On";
  // In the column order of kVersionSelect: version, release, level, platform. These defaults make
  // server_level 822.
  std::vector<std::string> version = {"8", "1", "12", "Linux/x86_64"};
  int version_rc = 0;
  // When empty, the select answers with code 11 and no row.
  std::string session_time = "2026-12-16 05:30:00.000000";
  int retry_rc = 0;

  int submitjob(int slot, std::string_view cmd, std::string_view user, std::string_view pass,
                std::vector<std::string>& res) override {
    std::lock_guard l(mu);
    calls.emplace_back(cmd);
    res.clear();
    const std::string c(cmd);
    // Matched by its beginning because the select goes on with the administrator's name; the other
    // commands are compared whole. A command not listed here, such as kEnableAnr2017, succeeds
    // with no output.
    if (c.rfind("select system_priv", 0) == 0) {
      if (priv_rc == 0) res.push_back(priv + "\x07\x06");
      return priv_rc;
    }
    if (c == kAuthenticationSelect) {
      if (auth_rc == 0) res.push_back(auth + "\x07\x06");
      return auth_rc;
    }
    if (c == kSessionTimeSelect) {
      if (!session_time.empty()) res.push_back(session_time + "\x07\x06");
      return session_time.empty() ? 11 : 0;
    }
    if (c == kRetrySelect) return retry_rc;
    return 0;
  }
  int localquery(int slot, std::string_view sql, core::WorkTable& grid) override {
    std::lock_guard l(mu);
    calls.emplace_back(sql);
    grid.clear();
    // The code travels in the grid's tag, not in the return value. It is set before the early
    // return, so a failed query still carries it in an otherwise empty grid.
    grid.set_tag(version_rc);
    if (version_rc != 0 || version.empty()) return 0;
    grid.set_col_count(static_cast<int>(version.size()));
    grid.set_row_count(1);
    for (size_t i = 0; i < version.size(); ++i) grid.set_cell(static_cast<int>(i), 0, version[i]);
    return 1;
  }
  // Compares the full text, so the privilege select has to be passed exactly as system_priv_select
  // builds it.
  bool called(const std::string& cmd) {
    std::lock_guard l(mu);
    for (const auto& c : calls)
      if (c == cmd) return true;
    return false;
  }
  void clear() {
    std::lock_guard l(mu);
    calls.clear();
  }

  // Guards calls. The scripted answers are plain fields that tests write without it, so set them
  // before an attempt starts.
  std::mutex mu;
  std::vector<std::string> calls;
};

// The keeper's behaviour (lines kept) plus a count of every other entry point.
class CountingEntry : public LineKeeper {
 public:
  void load_stores(ConsoleModule&) override { ++loads; }
  void save_stores(ConsoleModule&) override { ++saves; }
  // A fixed text; this call is not counted.
  std::string norm_status(ConsoleModule&) override { return "newest=1 nextentry=0 lastalert=0"; }
  void loadmsglookup(ConsoleModule&) override { ++lookups; }
  void clearmsglookup(ConsoleModule&) override { ++clears; }
  void initlists(ConsoleModule&) override { ++lists; }
  // Atomic, so a test may read them while a console thread is still counting.
  std::atomic<int> loads{0}, saves{0}, lookups{0}, clears{0}, lists{0};
};

class ConsoleTest : public ::testing::Test {
 protected:
  // The timer gets no loop and an empty callback, so it does not fire by itself during a test.
  ConsoleTest() : saved_env(core::env()), timer(nullptr, "timer3", 180000, {}) {
    core::env().datapath = dir.str();
    core::env().builtin_client_dir = dir.str() + "client/";
    core::env().apppathssl = core::env().builtin_client_dir;
    std::filesystem::create_directories(dir / "client");
    core::ClientSetup cs;
    cs.builtin_dir = cs.apppathssl = core::env().builtin_client_dir;
    core::set_client_setup(cs);
    testing::write_all(dir / "trace", "");
    core::open_logs();
    core::setrec().set(core::default_setrec());
    core::tservrec r;
    core::initservrec(r, 0);
    r.inuse = 1;
    r.con = {"127.0.0.1", "SRV1", "ADMIN", kPassword};
    r.port = "1500";
    r.plat.clear();
    for (size_t i = 0; i <= 10; ++i) r.genbol[i] = 0;
    core::servarr().set(0, r);
    set_probe_channel(&probe);
    set_message_entry(&entry);
    // A default invocation names no client program; use_client_script replaces this provider.
    core::set_client_invocation_provider([](int) { return core::ClientInvocation{}; });
    // Comes last, so the environment, the record, the probe and the entry are in place when the
    // module is built.
    module = std::make_shared<ConsoleModule>(0, timer);
  }
  ~ConsoleTest() override {
    // Has to come first: the module's threads may still be using the probe, the entry and the
    // client provider that are withdrawn below.
    module->shutdown(10000);
    module.reset();
    set_probe_channel(nullptr);
    set_message_entry(nullptr);
    core::set_client_invocation_provider({});
    core::set_client_setup(core::ClientSetup{});
    core::servarr().replace(core::tservtable{});
    core::setrec().set(core::tsetrec{});
    core::close_logs();
    core::set_tracing(false);
    core::clear_running_processes();
    core::env() = saved_env;
  }

  std::string trace_text() const { return testing::read_all(dir / "qorv_trace.txt"); }
  bool traced(const std::string& text) const { return trace_text().find(text) != std::string::npos; }
  size_t count_of(const std::string& text) const {
    const std::string t = trace_text();
    size_t n = 0;
    // Advances by one character, so overlapping matches count too: "aa" occurs twice in "aaa".
    for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  }
  // Returns a copy; changing it does not touch the table, which is what update() is for.
  core::tservrec rec() const { return core::servarr().get(0); }
  void update(const std::function<void(core::tservrec&)>& f) {
    core::servarr().update([&](core::tservtable& t) { f(t[0]); });
  }
  // Waits (real time) for a condition.
  template <class F>
  static bool eventually(F f, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // The condition is tested before the deadline, so it runs at least once even when ms is 0.
    while (!f()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // One connection attempt, to its end (and the end of a reader that found no client).
  void attempt() {
    module->connect();
    // connect() may return while the attempt is still running, so both the attempt and the threads
    // are awaited. A reader still active after ten seconds fails here, with the trace as the
    // message. The assertion leaves only this helper, and the calling test goes on.
    ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }))
        << trace_text();
  }
  // A client program that is a shell script; its environment holds `env`.
  void use_client_script(const std::string& body, std::vector<std::string> env = {}) {
    const std::string path = dir.str() + "client.sh";
    testing::write_all(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0700);
    env.push_back("PATH=/usr/bin:/bin");
    // Names a file the script can write its arguments to; nothing is written unless the body does
    // so.
    env.push_back("ARGS_FILE=" + dir.str() + "args.txt");
    // path and env are captured by value because the provider is called after this function has
    // returned. It also uses the fixture's dir, so the destructor has to replace it.
    core::set_client_invocation_provider([path, env, this](int s) {
      core::ClientInvocation inv;
      inv.configured = true;
      inv.program = path;
      inv.working_dir = dir.str();
      inv.env = env;
      inv.stanza = "SLOT_" + std::to_string(s);
      return inv;
    });
  }
  static std::vector<int> pids_in(const std::string& text, const std::string& what) {
    std::vector<int> out;
    // `what` becomes part of the pattern, so special characters in it act as regex syntax. Matches
    // keep their order in the text, duplicates included.
    std::regex re(" PID=([0-9]+) " + what);
    for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
      out.push_back(std::stoi((*it)[1]));
    return out;
  }
  static bool reaped(int pid) {
    errno = 0;
    // ECHILD means the process is no longer a child to wait for. A running child gives 0 and an
    // ended but uncollected one gives its pid, both false here; in the second case this call
    // collects it, so asking again would return true.
    return ::waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
  }

  core::ServiceEnv saved_env;
  testing::TempDir dir;
  platform::ScopedFakeClock clock;
  FakeProbe probe;
  CountingEntry entry;
  // Declared ahead of module: members are destroyed in reverse order, so the timer outlives the
  // fixture's reference to the module.
  WatchdogTimer timer;
  std::shared_ptr<ConsoleModule> module;
};

}  // namespace qorv::console::testenv
