// Test equipment of the collection modules: the collector's command channel pointed at the real
// stand-in client (build_dir()/standin/dsmadmc) and simulated servers made with qorvsim, the
// simulated servers' clock held at the test's fake clock.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/channel/channel_test_env.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"

namespace qorv::core::testenv {

inline std::string standin_program(const std::string& name) {
  return (testing::build_dir() / "standin" / name).string();
}

class StandinServers : public ChannelEnv {
 public:
  StandinServers() : ChannelEnv(60000) {
    sims = dir.path() / "sims";
    client = dir.path() / "client";
    std::filesystem::create_directories(client);
    program = standin_program("dsmadmc");
    testing::write_all(client / "dsm.opt", "SErvername SERVER1\n");
  }
  ~StandinServers() {
    for (int s = 1; s < kSlots; ++s) initservrec(s);
  }

  // A simulated server in slot `slot` (slot 0 is SERVER1 of the channel's equipment): made by
  // qorvsim at the fake clock's time, named in dsm.sys and in the server table.
  void add_server(int slot, const std::string& name, int port, const std::string& level, int tsmvers,
                  std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"create", name, "--port", std::to_string(port), "--level", level,
                                     "--admin", std::string("ADMIN:") + kPassword};
    args.insert(args.end(), more.begin(), more.end());
    qorvsim(args);
    stanzas += fmt::format("SErvername {}\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n   TCPPort {}\n",
                           name, port);
    testing::write_all(client / "dsm.sys", stanzas);
    tservrec rec = servarr().get(0);
    initservrec(rec, slot);
    rec.inuse = 1;
    rec.con = {"127.0.0.1", name, "ADMIN", kPassword};
    rec.port = std::to_string(port);
    rec.tsmvers = tsmvers;
    servarr().set(slot, rec);
  }

  void qorvsim(const std::vector<std::string>& args) {
    platform::ProcessSpec launch;
    launch.argv = {standin_program("qorvsim"), "--dir", sims.string()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    launch.env = {"QORV_CLOCK=" + sim_clock()};
    platform::RunOptions o;
    o.deadline_ms = 120000;
    auto r = platform::PosixProcessRunner().run(launch, o);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exit_code, 0u) << r.output;
  }

  ClientInvocation invocation(int s) override {
    ClientInvocation inv = ChannelEnv::invocation(s);
    inv.working_dir = client.string();
    inv.env = {"QORV_SIM_DIR=" + sims.string(), "DSM_DIR=" + client.string(),
               "DSM_CONFIG=" + (client / "dsm.opt").string(), "DSM_LOG=" + client.string(),
               "QORV_CLOCK=" + sim_clock()};
    return inv;
  }

  // The fake clock's time for the simulated servers, held still while a test runs.
  static std::string sim_clock() {
    const platform::DateParts p = platform::decode(platform::now());
    return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02} x0.0001", p.year, p.month, p.day, p.hour, p.minute,
                       p.second);
  }

  std::filesystem::path sims, client;
  std::string stanzas;
};

}  // namespace qorv::core::testenv
