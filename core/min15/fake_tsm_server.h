// Test equipment of the collection modules (15-minute samples, event grids, owner groups): a
// process runner that answers each command or select from a table, as the client would print
// it, and records what was asked; unknown commands find nothing (ANR2034E, code 11).
#pragma once
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/channel/channel_test_env.h"
#include "platform/process/process_runner.h"

namespace qorv::core::testenv {

class FakeTsmServer : public platform::ProcessRunner {
 public:
  using Rows = std::vector<std::vector<std::string>>;

  FakeTsmServer() { platform::set_process_runner(this); }
  ~FakeTsmServer() override { platform::set_process_runner(nullptr); }

  // The rows the command answers with (TAB between the cells); no rows: nothing found.
  void answer(const std::string& cmd, const Rows& rows) {
    std::lock_guard l(mu_);
    answers_[cmd] = rows;
    crashes_.erase(cmd);
  }
  // The command's client dies by a signal on every try (the channel gives 9999).
  void crash(const std::string& cmd) {
    std::lock_guard l(mu_);
    crashes_[cmd] = true;
  }
  void forget(const std::string& cmd) {
    std::lock_guard l(mu_);
    answers_.erase(cmd);
    crashes_.erase(cmd);
  }
  std::vector<std::string> commands() const {
    std::lock_guard l(mu_);
    return commands_;
  }
  void clear_commands() {
    std::lock_guard l(mu_);
    commands_.clear();
  }

  // Called with each command before it is answered (on the caller's thread).
  std::function<void(const std::string&)> on_command;

  platform::RunResult run(const platform::ProcessSpec& launch, const platform::RunOptions& opt) override {
    const std::string cmd = launch.argv.empty() ? std::string() : launch.argv.back();
    if (on_command) on_command(cmd);
    Rows rows;
    bool crash = false;
    {
      std::lock_guard l(mu_);
      commands_.push_back(cmd);
      crash = crashes_.count(cmd) != 0;
      if (auto it = answers_.find(cmd); it != answers_.end()) rows = it->second;
    }
    platform::RunResult r;
    r.started = true;
    r.pid = 4242;
    if (opt.on_started) opt.on_started(r.pid);
    if (crash) {
      r.exit_code = platform::kSignalExitBase + 11;
      r.signaled = true;
      r.term_signal = 11;
      return r;
    }
    std::string body;
    int rc = 0;
    if (rows.empty()) {
      body = "ANR2034E SELECT: No match found using this criteria.";
      rc = 11;
    }
    for (const auto& row : rows) {
      for (size_t i = 0; i < row.size(); ++i) body += (i ? "\t" : "") + row[i];
      body += "\n";
    }
    if (!body.empty() && body.back() == '\n') body.pop_back();
    r.output = client_output(cmd, body, rc);
    if (opt.on_piece) {
      opt.on_piece(r.output);
      r.output.clear();
    } else if (opt.on_output) {
      opt.on_output(r.output, 0);
    }
    r.exit_code = static_cast<uint32_t>(rc);
    return r;
  }
  int spawn_detached(const platform::ProcessSpec&, platform::ExitHandler, std::string* error) override {
    if (error) *error = "not in this test";
    return -1;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, Rows> answers_;
  std::map<std::string, bool> crashes_;
  std::vector<std::string> commands_;
};

}  // namespace qorv::core::testenv
