// Test equipment of the command channel: a data folder with the trace open, one server in
// slot 0, a configured client, a console link that counts, and a scripted process runner.
#pragma once
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/console_link.h"
#include "core/base/service_env.h"
#include "core/channel/channel_slots.h"
#include "core/channel/channel_timing.h"
#include "core/channel/client_invocation.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"
#include "testsupport/temp_dir.h"

namespace qorv::core::testenv {

// The value of the client option `opt` ("-out=" ...) in a launch's arguments; "" when absent.
inline std::string arg_value(const platform::ProcessSpec& launch, const std::string& opt) {
  for (const auto& a : launch.argv)
    if (a.rfind(opt, 0) == 0) return a.substr(opt.size());
  return "";
}


class CountingConsole : public ConsoleLink {
 public:
  void set_msgflag(int s) override {
    std::lock_guard l(mu);
    msgflags.push_back(s);
  }
  void markoffline(int s) override {
    std::lock_guard l(mu);
    offline.push_back(s);
  }
  std::mutex mu;
  std::vector<int> msgflags, offline;
};

// What one run of the scripted runner does.
struct Scripted {
  std::string output;  // as the client writes it (UTF-8)
  uint32_t exit_code = 0;
  bool hang = false;   // runs until its deadline
  bool start_fails = false;
};

class ScriptedRunner : public platform::ProcessRunner {
 public:
  platform::RunResult run(const platform::ProcessSpec& launch, const platform::RunOptions& opt) override {
    Scripted s;
    {
      std::lock_guard l(mu);
      if (!script.empty()) {
        s = script.front();
        script.pop_front();
      }
      specs.push_back(launch);
      inputs.push_back(opt.input);
      deadlines.push_back(opt.deadline_ms);
    }
    if (action) action(launch);
    platform::RunResult r;
    if (s.start_fails) {
      r.error = "cannot start " + (launch.argv.empty() ? std::string() : launch.argv[0]) + ": No such file or directory";
      return r;
    }
    r.started = true;
    r.pid = 4242;
    if (opt.on_started) opt.on_started(r.pid);
    if (opt.deadline_ms == 0) {
      r.timed_out = true;
      return r;
    }
    // Output comes in small pieces, as from a pipe.
    for (size_t i = 0; i < s.output.size(); i += 7) {
      size_t from = r.output.size();
      if (opt.on_piece) {
        if (!opt.on_piece(std::string_view(s.output).substr(i, 7))) {
          r.stopped = true;
          return r;
        }
        continue;
      }
      r.output.append(s.output, i, 7);
      if (opt.on_output && !opt.on_output(r.output, from)) {
        r.stopped = true;
        return r;
      }
    }
    if (s.hang) {
      r.timed_out = true;
      return r;
    }
    r.exit_code = s.exit_code;
    r.signaled = s.exit_code >= platform::kSignalExitBase;
    return r;
  }
  int spawn_detached(const platform::ProcessSpec& launch, platform::ExitHandler on_exit, std::string* error) override {
    std::lock_guard l(mu);
    specs.push_back(launch);
    if (!script.empty() && script.front().start_fails) {
      script.pop_front();
      if (error) *error = "cannot start";
      return -1;
    }
    detached.push_back(std::move(on_exit));
    return 4343;
  }
  void push(Scripted s) {
    std::lock_guard l(mu);
    script.push_back(std::move(s));
  }
  size_t runs() {
    std::lock_guard l(mu);
    return specs.size();
  }

  std::mutex mu;
  std::deque<Scripted> script;
  std::vector<platform::ProcessSpec> specs;
  std::vector<std::string> inputs;
  std::vector<int64_t> deadlines;
  std::vector<platform::ExitHandler> detached;
  std::function<void(const platform::ProcessSpec&)> action;  // what the client does besides its output
};

constexpr const char* kPassword = "Secr3tPw";

// The collector's state for one test: data folder, trace open, server SERVER1 in slot 0 with
// administrator ADMIN, command time-out 1 minute of timeout_minute_ms.
class ChannelEnv {
 public:
  explicit ChannelEnv(int64_t minute_ms = 2000) {
    saved_datapath_ = env().datapath;
    env().datapath = dir.str();
    testing::write_all(dir / "trace", "");
    open_logs();
    tservrec rec;
    initservrec(rec, 0);
    rec.inuse = 1;
    rec.address() = "127.0.0.1";
    rec.name() = "SERVER1";
    rec.admin_id() = "ADMIN";
    rec.password() = kPassword;
    rec.port = "1500";
    servarr().set(0, rec);
    setrec().update([](tsetrec& s) { s.command_timeout_minutes() = 1; });
    ChannelTiming t;
    t.timeout_minute_ms = minute_ms;
    t.file_kill_pause_ms = 5000;
    set_channel_timing(t);
    reset_channel_slots();
    set_console_link(&console);
    set_client_invocation_provider([this](int s) { return invocation(s); });
  }
  ~ChannelEnv() {
    set_client_invocation_provider({});
    set_console_link(nullptr);
    platform::set_process_runner(nullptr);
    set_channel_timing(ChannelTiming{});
    reset_channel_slots();
    initservrec(0);
    close_logs();
    env().datapath = saved_datapath_;
  }

  // The client used: the scripted runner ignores the program; a real run needs one.
  virtual ClientInvocation invocation(int s) {
    ClientInvocation inv;
    inv.configured = true;
    inv.program = program;
    inv.working_dir = dir.path().string();
    inv.env = {"DSM_DIR=" + dir.path().string()};
    inv.stanza = servarr().get(s).name();
    inv.client_level = 8110;
    return inv;
  }

  std::string trace_text() { return read_log(LogFile::trace).value_or(""); }
  std::string error_text() { return read_log(LogFile::error).value_or(""); }

  testing::TempDir dir;
  platform::ScopedFakeClock clock;
  CountingConsole console;
  std::string program = "/opt/client/dsmadmc";

 private:
  std::string saved_datapath_;
};

// What the real client prints around a command's output.
inline std::string client_output(const std::string& echo, const std::string& body, int rc = 0) {
  std::string s =
      "IBM Spectrum Protect\n"
      "Command Line Administrative Interface - Version 8, Release 1, Level 10.0\n"
      "(c) Copyright by IBM Corporation and other(s) 1990, 2020. All Rights Reserved.\n"
      "\n"
      "Session established with server SERVER1: Linux/x86_64\n"
      "  Server Version 8, Release 1, Level 10.000\n"
      "  Server date/time: 12/16/2026 03:24:05  Last access: 12/16/2026 02:10:44\n"
      "\n";
  if (!echo.empty()) s += "ANS8000I Server command: '" + echo + "'.\n";
  s += body;
  s += "\nANS8002I Highest return code was " + std::to_string(rc) + ".\n\n";
  return s;
}

}  // namespace qorv::core::testenv
