// The real qorvmgr_serv (instance 1, port 1955 on the test's own loopback address) for the command
// families' end-to-end suites: a data folder with simulated servers registered before start, the stand-in client (and key
// tool when asked), the test clock, and requests sent as the administrator portal sends them.
#pragma once
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/wire/portal_secret.h"
#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::core::testenv {

namespace e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr uint16_t kPort = 1955;
constexpr const char* kAdmin = "ADMIN";
constexpr const char* kAdminPw = "SIMPW";

struct SimServer {
  std::string name;
  int port = 0;
  std::string level = "8.1.10";
  int tsmvers = 820;
  int nodes = 8;
};

struct CollectorSetup {
  std::vector<SimServer> servers;
  std::string clock = "2026-12-16T09:00:00 x60";
  std::string platform_extra;              // more lines of platform.conf
  std::function<void(tsetrec&)> settings;  // settings.dat written before start when set
  std::function<void(const fs::path& data)> files;  // more files before start
  std::map<std::string, std::vector<std::string>> sim_sets;  // by server: qorvsim set KEY=VALUE... once made
  std::set<std::string> os390;                              // servers whose record has the z/OS flag
};

inline std::string standin(const char* name) { return (qorv::testing::build_dir() / "standin" / name).string(); }

// True once nothing listens on the port at this test's address any more (a collector of an
// earlier test may still end).
inline bool wait_port_free(uint16_t port, std::chrono::seconds limit) {
  return qorv::testing::wait_address_free(port, limit);
}

class RunningCollector {
 public:
  ~RunningCollector() { stop(); }

  // Prepares the data folder and starts the collector; false with *err when it did not come up.
  bool start(const CollectorSetup& setup, std::string* err) {
    for (const char* p : {"apps/qorvmgr_serv", "standin/dsmadmc", "standin/qorvsim"})
      if (!fs::exists(qorv::testing::build_dir() / p)) return fail(err, std::string("missing ") + p);
    fs::create_directories(data() / "secrets");
    fs::create_directories(sims());
    const std::string sim_clock = "QORV_CLOCK=" + setup.clock.substr(0, setup.clock.find(' ')) + " x1";
    for (const auto& s : setup.servers) {
      int rc = qorv::testing::run_to_end({standin("qorvsim"), "--dir", sims().string(), "create", s.name, "--nodes",
                                          std::to_string(s.nodes), "--level", s.level, "--address", "127.0.0.1",
                                          "--port", std::to_string(s.port), "--admin",
                                          std::string(kAdmin) + ":" + kAdminPw},
                                         dir.path() / "qorvsim.txt", {sim_clock});
      if (rc != 0) return fail(err, "qorvsim create failed: " + qorv::testing::read_all(dir.path() / "qorvsim.txt"));
      if (auto it = setup.sim_sets.find(s.name); it != setup.sim_sets.end()) {
        std::vector<std::string> args = {standin("qorvsim"), "--dir", sims().string(), "set", s.name};
        args.insert(args.end(), it->second.begin(), it->second.end());
        if (qorv::testing::run_to_end(args, dir.path() / "qorvsim.txt", {sim_clock}) != 0)
          return fail(err, "qorvsim set failed: " + qorv::testing::read_all(dir.path() / "qorvsim.txt"));
      }
    }
    // The server table (and the settings) as the collector's own code writes them.
    const ServiceEnv saved = env();
    env().datapath = data().string() + "/";
    env().shortversion = 63;  // the collector's own: an older record version would be converted
    for (int s = 0; s < kSlots; ++s) initservrec(s);
    for (size_t i = 0; i < setup.servers.size(); ++i) {
      const SimServer& m = setup.servers[i];
      tservrec r = servarr().get(static_cast<int>(i));
      r.inuse = 1;
      r.con = {"127.0.0.1", m.name, kAdmin, kAdminPw};
      r.port = std::to_string(m.port);
      r.tsmvers = m.tsmvers;
      r.os390 = setup.os390.count(m.name) ? 1 : 0;
      servarr().set(static_cast<int>(i), r);
    }
    bool saved_ok = saveservers();
    if (saved_ok && setup.settings) {
      tsetrec st = default_setrec();
      setup.settings(st);
      setrec().set(st);
      saved_ok = savesetrec();
    }
    for (int s = 0; s < kSlots; ++s) initservrec(s);
    setrec().set(tsetrec{});
    env() = saved;
    if (!saved_ok) return fail(err, "the server table or the settings could not be written");
    qorv::testing::write_all(data() / "platform.conf", "admin_client = " + standin("dsmadmc") +
                                                           "\nclient_level = 8.1.10.0\n" +
                                                           qorv::testing::listen_line() + setup.platform_extra);
    qorv::testing::write_all(data() / "trace", "");
    if (setup.files) setup.files(data());
    // A collector of an earlier test with this address may still hold the port: then this one
    // is stopped and started again.
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!wait_port_free(kPort, 180s)) return fail(err, "port 1955 stays taken");
      const size_t from = trace().size();
      if (!proc.start({(qorv::testing::build_dir() / "apps" / "qorvmgr_serv").string(), "1", "--data-dir",
                       data().string()},
                      {"QORV_CLOCK=" + setup.clock, "QORV_SIM_DIR=" + sims().string()}, dir.path() / "stdout.txt"))
        return fail(err, "qorvmgr_serv did not start");
      auto until = std::chrono::steady_clock::now() + 60s;
      while (trace().find(">>> delayedstart end", from) == std::string::npos &&
             std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(20ms);
      const std::string t = trace().substr(std::min(from, trace().size()));
      if (t.find(">>> delayedstart end") == std::string::npos)
        return fail(err, "the collector did not finish its start:\n" +
                             qorv::testing::read_all(dir.path() / "stdout.txt"));
      if (t.find("idtcpserver1 activation exception") == std::string::npos) return true;
      stop();
    }
    return fail(err, "the collector could not listen on port 1955");
  }

  void stop() {
    if (!proc.running()) return;
    proc.signal(SIGTERM);
    if (!proc.wait_exit(30s)) proc.signal(SIGKILL);
    proc.wait_exit(10s);
  }

  fs::path data() const { return dir.path() / "data"; }
  fs::path sims() const { return dir.path() / "sims"; }
  std::string file(const std::string& rel) const {
    return fs::exists(data() / rel) ? qorv::testing::read_all(data() / rel) : std::string();
  }
  std::string trace() const { return file("qorv_trace.txt"); }
  std::string errors() const { return file("errorlog.txt"); }

  // A request as the administrator portal sends it (version 63, scrambled with key 9).
  static ClientReply ask(const std::vector<std::string>& fields, int16_t version = 63) {
    RequestFields r;
    for (size_t i = 0; i < fields.size() && i < 6; ++i) r.f[i] = fields[i];
    r.admin() = code_credential(kAdmin);
    r.passwd() = code_credential(kAdminPw);
    return client().request(join_request(r), version, 9);
  }
  // A request as the customer portal sends it: the portal secret in both credential fields.
  ClientReply ask98(const std::vector<std::string>& fields) const {
    RequestFields r;
    for (size_t i = 0; i < fields.size() && i < 6; ++i) r.f[i] = fields[i];
    const std::string secret = load_portal_secret((data() / "secrets").string()).value_or("");
    r.admin() = secret;
    r.passwd() = secret;
    return client().request(join_request(r), 98, 3);
  }
  static ProtocolClient client() {
    ClientOptions o;
    o.host = qorv::testing::test_address();
    o.port = kPort;
    o.reply_timeout_ms = 60000;
    return ProtocolClient(o);
  }

  // Polls the trace until it holds text.
  bool wait_trace(const std::string& text, std::chrono::milliseconds limit) const {
    return qorv::testing::wait_for_text(data() / "qorv_trace.txt", text, limit);
  }

  qorv::testing::TempDir dir;
  qorv::testing::ChildProcess proc;

 private:
  static bool fail(std::string* err, const std::string& why) {
    if (err) *err = why;
    return false;
  }
};

// How many times text occurs in s.
inline size_t count_of(const std::string& s, const std::string& text) {
  size_t n = 0;
  for (size_t p = s.find(text); p != std::string::npos; p = s.find(text, p + 1)) ++n;
  return n;
}

}  // namespace e2e
}  // namespace qorv::core::testenv
