// Test equipment of the console end-to-end suites: the real qorvmgr_serv on the test's own
// address with simulated servers, their server daemons, an SMTP sink, and one test clock for all
// of them. Every program the test starts (the collector, the daemons, the test's own commands)
// is given the same clock text with its origin, so they all run on one time line however late
// a loaded machine starts them: what a test command logs is never stamped ahead of the consoles.
#pragma once
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <list>
#include <string>
#include <thread>
#include <vector>

#include "console/attention_record.h"
#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "platform/clock.h"
#include "testsupport/child_process.h"
#include "testsupport/old_records.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::console::testenv {

// A simulated server in the collector's server table.
struct E2eServer {
  std::string name;
  int port = 0;
  bool os390 = false;
};

class ConsoleE2e : public ::testing::Test {
 protected:
  // The collector's instance (its command port is 1956 minus it) and the servers' password.
  ConsoleE2e(int instance, std::string password) : instance_(instance), password_(std::move(password)) {}

  // Checks the built programs and the sink; makes the simulated servers' folder.
  void prepare() {
    b = testing::build_dir();
    for (const char* p : {"apps/qorvmgr_serv", "standin/dsmadmc", "standin/qorvsim", "standin/qorvsimserver"})
      ASSERT_TRUE(std::filesystem::exists(b / p)) << p;
    ASSERT_TRUE(sink.running()) << sink.error();
    std::filesystem::create_directories(sim());
    std::filesystem::create_directories(data());
  }
  void TearDown() override {
    if (collector.running()) collector.signal(SIGTERM), collector.wait_exit(std::chrono::seconds(30));
    for (auto& d : daemons_)
      if (d.running()) d.signal(SIGTERM), d.wait_exit(std::chrono::seconds(10));
  }

  std::filesystem::path sim() const { return dir / "sim"; }
  std::filesystem::path data() const { return dir / "data"; }
  std::string clock_env() const { return "QORV_CLOCK=" + clock_; }
  uint16_t command_port() const { return static_cast<uint16_t>(1956 - instance_); }
  const std::string& password() const { return password_; }

  std::string trace_text() const { return testing::read_all(data() / "qorv_trace.txt"); }
  bool wait_trace(const std::string& text, std::chrono::milliseconds limit) {
    return testing::wait_for_text(data() / "qorv_trace.txt", text, limit);
  }
  size_t count_of(const std::string& text) const {
    const std::string t = trace_text();
    size_t n = 0;
    for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  }

  void make_server(const std::string& name, const std::string& level, int port) {
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "create", name,
                                   "--nodes", "5", "--days", "2", "--level", level, "--address", "127.0.0.1",
                                   "--port", std::to_string(port), "--admin", "ADMIN:" + password_},
                                  dir / "sim.txt", {"QORV_CLOCK=2026-12-16T05:59:00"}),
              0)
        << testing::read_all(dir / "sim.txt");
  }
  void sim_set(const std::string& name, const std::string& kv) {
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "set", name, kv},
                                  dir / "sim.txt"),
              0)
        << testing::read_all(dir / "sim.txt");
  }
  // One console line on a simulated server, at the common clock's time.
  void emit(const std::string& name, const std::string& text) {
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "emit", name, text},
                                  dir / "sim.txt", {clock_env()}),
              0)
        << testing::read_all(dir / "sim.txt");
  }
  // A command on a simulated server through the stand-in client (its console shows it); its output.
  std::string run_on(const std::string& name, const std::string& cmd) {
    testing::write_all(dir / "dsm.sys", "SErvername  " + name + "\n   TCPServeraddress  127.0.0.1\n");
    testing::run_to_end({(b / "standin/dsmadmc").string(), "-se=" + name, "-id=admin", "-pa=" + password_, cmd},
                        dir / "cmd.txt", {"QORV_SIM_DIR=" + sim().string(), "DSM_DIR=" + dir.str(), clock_env()});
    return testing::read_all(dir / "cmd.txt");
  }
  // The network side of a simulated server (the relay path's peer), started and listening.
  void start_daemon(const std::string& name) {
    testing::ChildProcess& d = daemons_.emplace_back();
    const std::filesystem::path out = dir / (name + "-daemon.txt");
    ASSERT_TRUE(d.start({(b / "standin/qorvsimserver").string(), "--dir", sim().string(), name}, {clock_env()}, out));
    ASSERT_TRUE(testing::wait_for_text(out, "listening", std::chrono::seconds(20))) << testing::read_all(out);
  }

  // The data folder: platform.conf (with `extra` lines), the trace on, the server table with
  // `servers` in slots 0, 1, ..., and the settings with mail to the sink, alerts on, then `tune`.
  void write_data(const std::string& extra, const std::vector<E2eServer>& servers,
                  const std::function<void(core::tsetrec&)>& tune = {}) {
    testing::write_all(data() / "platform.conf", "admin_client = " + (b / "standin/dsmadmc").string() +
                                                     "\nclient_level = 8.1.10.0\nallow = 127.0.0.1\n" + extra +
                                                     testing::listen_line());
    testing::write_all(data() / "trace", "");
    core::env().instance = instance_;
    core::env().datapath = data().string() + "/";
    core::tservtable t{};
    for (int s = 0; s < core::kSlots; ++s) core::initservrec(t[s], s);
    for (size_t s = 0; s < servers.size(); ++s) {
      core::tservrec& r = t[s];
      r.inuse = 1;
      r.address() = "127.0.0.1";
      r.name() = servers[s].name;
      r.admin_id() = "ADMIN";
      r.port = std::to_string(servers[s].port);
      r.tsmvers = 0;
      for (size_t i = 0; i <= 10; ++i) r.genbol[i] = 0;
      r.os390 = servers[s].os390 ? 1 : 0;
    }
    std::string img = core::servtable_to_disk_image(t).str();
    for (size_t s = 0; s < servers.size(); ++s) testing::put_scrambled(img, s * 848 + 249, password_);
    testing::write_all(data() / "servrec.dat", img);
    core::tsetrec set = core::default_setrec();
    set.smtp_host() = sink.host();
    set.smtp_port() = sink.port();
    set.alert_recipients(0) = "ops@example.test";
    set.sender() = "collector@example.test";
    set.alert_mails_on() = 1;     // alerts on
    set.settings_version() = 63;  // the present layout
    if (tune) tune(set);
    testing::write_all(data() / "settings.dat", set.to_disk_image().str());
    // Attention checks off (check 8 keeps a threshold, so the start leaves it off too): their
    // commands on these servers would only slow the consoles these suites watch.
    attrec_table off{};
    off[8].threshold = 10;
    testing::write_all(data() / "attrec47.dat", attrec_to_image(off).str());
  }
  void start_collector() {
    ASSERT_TRUE(collector.start({(b / "apps/qorvmgr_serv").string(), std::to_string(instance_), "--data-dir",
                                 data().string()},
                                {clock_env(), "QORV_SIM_DIR=" + sim().string()}, dir / "collector.txt"));
  }

  // A request to the collector's command port with the servers' administrator.
  core::ClientReply ask(std::vector<std::string> f) const {
    core::ClientOptions o;
    o.host = testing::test_address();
    o.port = command_port();
    o.reply_timeout_ms = 30000;
    core::RequestFields r;
    f.resize(6);
    for (size_t i = 0; i < 6; ++i) r.f[i] = f[i];
    r.f[6] = core::code_credential("ADMIN");
    r.f[7] = core::code_credential(password_);
    return core::ProtocolClient(o).request(core::join_request(r), 63, 9);
  }
  // The first mail whose subject holds the text, waiting up to `limit`; null when none came.
  const testing::ReceivedMail* wait_mail(const std::string& subject_part, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      mails = sink.messages();
      for (const auto& m : mails)
        if (m.header("Subject").find(subject_part) != std::string::npos) return &m;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return nullptr;
  }

  testing::TempDir dir;
  std::filesystem::path b;
  testing::SmtpSink sink;
  testing::ChildProcess collector;
  std::vector<testing::ReceivedMail> mails;

 private:
  int instance_;
  std::string password_;
  // Test time 05:59 now, 60 times faster, with its origin.
  std::string clock_ = platform::SystemClock(platform::encode_date(2026, 12, 16) + platform::encode_time(5, 59, 0), 60)
                           .test_clock_text();
  std::list<testing::ChildProcess> daemons_;
};

}  // namespace qorv::console::testenv
