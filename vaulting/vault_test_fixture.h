// Test fixture for vaulting: a temporary data folder as env().datapath with tracing on, the fake
// clock, server slot 0 "SRV1" in use, the vault tables reset; a scripted TSM server that
// answers the module's commands and selects and records them.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/text/row_text.h"
#include "platform/clock.h"
#include "testsupport/temp_dir.h"
#include "vaulting/vault_records.h"
#include "vaulting/vault_slots.h"
#include "vaulting/vault_tsm.h"

namespace qorv::vaulting {

// Cells as one row text line.
inline std::string row(std::initializer_list<std::string> cells) {
  std::string out;
  for (const auto& c : cells) out += c + core::delimit;
  return out + core::rowdelimit;
}

// Answers each command with the first rule whose text the command begins with (or a handler
// that may look at the whole text); unmatched commands answer 11 with no output.
class ScriptedTsm : public VaultTsm {
 public:
  static constexpr const char* kSettleSelect =
      "select volume_name,stgpool_name,devclass_name from volumes where access='UNAVAILABLE' and location='Temporarily";
  struct Answer {
    int rc = 0;
    std::vector<std::string> out;
  };
  using Handler = std::function<Answer(const std::string& cmd)>;

  void on(const std::string& prefix, Answer a) {
    on(prefix, [a](const std::string&) { return a; });
  }
  void on(const std::string& prefix, Handler h) {
    std::lock_guard l(mu_);
    rules_.insert(rules_.begin(), {prefix, std::move(h)});
  }
  std::vector<std::string> commands() const {
    std::lock_guard l(mu_);
    return log_;
  }
  bool sent(const std::string& cmd) const {
    for (const auto& c : commands())
      if (c == cmd) return true;
    return false;
  }

  int submit(int, const std::string& cmd, bool, std::vector<std::string>& out) override {
    Answer a = answer(cmd);
    out = a.out;
    return a.rc;
  }
  int query(int, const std::string& sql, core::WorkTable& grid) override {
    Answer a = answer(sql);
    grid.clear();
    if (a.rc != 0) return 0;
    return core::strlisttogrid(a.out, grid);
  }

 private:
  Answer answer(const std::string& cmd) {
    Handler h;
    {
      std::lock_guard l(mu_);
      // Every module start asks for volumes left mid-checkout; tests that follow that sweep
      // look at its effects.
      if (cmd.rfind(kSettleSelect, 0) != 0) log_.push_back(cmd);
      for (const auto& [p, hh] : rules_)
        if (cmd.rfind(p, 0) == 0) {
          h = hh;
          break;
        }
    }
    return h ? h(cmd) : Answer{11, {}};
  }
  mutable std::mutex mu_;
  std::vector<std::pair<std::string, Handler>> rules_;
  std::vector<std::string> log_;
};

class VaultTest : public ::testing::Test {
 protected:
  VaultTest() : saved_env(core::env()) {
    core::env().datapath = dir.str();
    testing::write_all(dir / "trace", "");
    core::open_logs();
    core::set_tracing(true);
    core::tservrec r = core::servarr().get(0);
    r.inuse = 1;
    r.name() = "SRV1";
    r.tsmvers = 810;
    core::servarr().set(0, r);
    loadvaultarr();
    loadvaultctrl();
    initvaultstat();
    vault_slots().loadall();
  }
  ~VaultTest() override {
    core::close_logs();
    core::set_tracing(false);
    core::servarr().replace(core::tservtable{});
    vault_tables().update_records([](auto& t) {
      for (auto& r : t) r = tvaultrec();
    });
    core::env() = saved_env;
  }
  std::string file(const std::string& name) const { return testing::read_all(dir / name); }
  void write(const std::string& name, const std::string& bytes) const {
    std::filesystem::create_directories((dir / name).parent_path());
    testing::write_all(dir / name, bytes);
  }
  bool has(const std::string& name) const { return std::filesystem::exists(dir / name); }

  core::ServiceEnv saved_env;
  testing::TempDir dir;
  platform::ScopedFakeClock clock{46372.25};  // 2026-12-16 06:00
};

}  // namespace qorv::vaulting
