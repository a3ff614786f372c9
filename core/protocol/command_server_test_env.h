// Test equipment of the command server: the command channel's test state (data folder, trace,
// SERVER1 in slot 0, scripted client) and a command server on a loopback port of its own,
// reached through the shared client library.
#pragma once
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/base/service_env.h"
#include "core/channel/channel_test_env.h"
#include "core/log/audit_list.h"
#include "core/protocol/command_server.h"
#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "platform/net/tcp_server.h"

namespace qorv::core::testenv {

inline constexpr const char* kSecret = "Q7v2Lx9Rk3Tz8Wm1Yp4Hn6Bc0Ds5Fg2J";

class ServerTest : public ::testing::Test {
 protected:
  ServerTest() {
    platform::set_process_runner(&runner);
    saved_short_ = env().shortversion;
    saved_text_ = env().versiontext;
    env().shortversion = 63;
    env().versiontext = "6.3.0.1";
    rules.users = {::geteuid(), 0};
    start();
  }
  ~ServerTest() override {
    server.deactivate(5000);
    clear_audit_list();
    env().shortversion = saved_short_;
    env().versiontext = saved_text_;
  }

  void start(CommandServerOptions o = quick_options(), std::string secret = kSecret) {
    server.deactivate(5000);
    auto cs = std::make_shared<CommandServer>(std::move(o), rules, std::move(secret));
    std::string err;
    ASSERT_TRUE(server.activate({{"127.0.0.1", 0, false}}, [cs](platform::Connection& c) { cs->IdTCPServer1Execute(c); },
                                &err))
        << err;
    port = server.bound().at(0).port;
  }
  static CommandServerOptions quick_options() {
    CommandServerOptions o;
    o.header_timeout_ms = 3000;
    o.body_timeout_ms = 3000;
    o.drain_idle_ms = 100;
    return o;
  }

  ProtocolClient client(int64_t timeout_ms = 5000) const {
    ClientOptions o;
    o.port = port;
    o.reply_timeout_ms = timeout_ms;
    return ProtocolClient(o);
  }
  // A request of the administrator portal's kind: fields joined, credentials coded.
  ClientReply ask(const std::string& cmd, const std::string& serv, const std::string& p1 = "",
                  const std::string& p2 = "", const std::string& p3 = "", const std::string& p4 = "",
                  int16_t version = 63, int8_t key = 5) const {
    RequestFields r;
    r.f = {cmd, serv, p1, p2, p3, p4, code_credential("ADMIN"), code_credential(kPassword)};
    return client().request(join_request(r), version, key);
  }
  // A request of the customer portal's kind: the secret in both credential fields, uncoded.
  ClientReply ask98(const std::string& cmd, const std::string& serv, const std::string& p1 = "",
                    const std::string& p2 = "", const std::string& secret = kSecret) const {
    RequestFields r;
    r.f = {cmd, serv, p1, p2, "", "", secret, secret};
    return client().request(join_request(r), 98, 7);
  }
  // Waits until every connection has run to its end (its last trace line written).
  void settle() {
    for (int i = 0; i < 500 && server.connections() > 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  std::string trace_text() {
    settle();
    return chan.trace_text();
  }
  std::string error_text() {
    settle();
    return chan.error_text();
  }

  ChannelEnv chan;
  ScriptedRunner runner;
  PeerRules rules;
  platform::TcpServer server;
  uint16_t port = 0;

 private:
  int saved_short_ = 1;
  std::string saved_text_;
};

inline std::string nul_text(const std::string& s) { return s + std::string(1, '\0'); }
// A write or delete that was not done: a text reply "<command> refused "<name>" : <why>".
inline bool is_refusal(const ClientReply& r, const std::string& command) {
  return r.complete && r.retcode() == 0 && r.payload.rfind(command + " refused \"", 0) == 0 &&
         r.payload.back() == '\0';
}

}  // namespace qorv::core::testenv
