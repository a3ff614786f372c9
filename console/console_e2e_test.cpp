// The consoles of the real qorvmgr_serv (instance 1, port 1955, test clock) with two simulated
// servers: one below level 7.1.8 read through the relay (its network side is the stand-in's
// server daemon), one above read through a console-mode client's pipe. Lines arrive on both; a
// silent console is restarted; a server that goes away is marked offline, mailed as not
// responding and mailed back online; malformed verbs pass; the stop leaves no client behind.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <set>
#include <thread>

#include "console/attention_record.h"
#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "platform/clock.h"
#include "testsupport/child_process.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/old_records.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::console {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

constexpr const char* kClock = "2026-12-16T05:59:00 x60";
constexpr const char* kPassword = "CONSPW1";
constexpr uint16_t kCommandPort = 1955;

std::vector<int> pids_in(const std::string& text, const std::string& what) {
  std::vector<int> out;
  std::regex re(" PID=([0-9]+) " + what);
  for (auto it = std::sregex_iterator(text.begin(), text.end(), re); it != std::sregex_iterator(); ++it)
    out.push_back(std::stoi((*it)[1]));
  return out;
}

// Processes of this user whose environment names the given client folder.
std::vector<int> clients_of(const std::string& dsm_dir) {
  std::vector<int> out;
  const std::string want = "DSM_DIR=" + dsm_dir;
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string env = read_all(e.path() / "environ");
    for (size_t p = 0; p < env.size();) {
      size_t z = env.find('\0', p);
      if (z == std::string::npos) z = env.size();
      if (env.compare(p, z - p, want) == 0 || env.compare(p, z - p, want + "/") == 0) out.push_back(std::stoi(name));
      p = z + 1;
    }
  }
  return out;
}

class ConsoleEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    b = testing::build_dir();
    for (const char* p : {"apps/qorvmgr_serv", "standin/dsmadmc", "standin/qorvsim", "standin/qorvsimserver"})
      ASSERT_TRUE(fs::exists(b / p)) << p;
    ASSERT_TRUE(sink.running()) << sink.error();
    fs::create_directories(sim());
    fs::create_directories(data());
    relay_port = testing::unused_loopback_port();
    make_server("RELAY1", "7.1.7", relay_port);
    pipe_port = testing::unused_loopback_port();
    make_server("PIPE1", "8.1.12", pipe_port);
    ASSERT_TRUE(daemon.start({(b / "standin/qorvsimserver").string(), "--dir", sim().string(), "RELAY1"},
                             {std::string("QORV_CLOCK=") + kClock}, dir / "daemon.txt"));
    ASSERT_TRUE(testing::wait_for_text(dir / "daemon.txt", "listening", 20s)) << read_all(dir / "daemon.txt");

    write_all(data() / "platform.conf", "admin_client = " + (b / "standin/dsmadmc").string() +
                                            "\nclient_level = 8.1.10.0\nallow = 127.0.0.1\n" +
                                            testing::listen_line());
    write_all(data() / "trace", "");
    write_records();
    started = std::chrono::steady_clock::now();
    ASSERT_TRUE(collector.start({(b / "apps/qorvmgr_serv").string(), "1", "--data-dir", data().string()},
                                {std::string("QORV_CLOCK=") + kClock, "QORV_SIM_DIR=" + sim().string()},
                                dir / "collector.txt"));
  }
  void TearDown() override {
    if (collector.running()) collector.signal(SIGTERM), collector.wait_exit(30s);
    if (daemon.running()) daemon.signal(SIGTERM), daemon.wait_exit(10s);
  }

  fs::path sim() const { return dir / "sim"; }
  fs::path data() const { return dir / "data"; }
  std::string trace_text() const { return read_all(data() / "qorv_trace.txt"); }

  void make_server(const std::string& name, const std::string& level, int port) {
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "create", name,
                                   "--nodes", "5", "--days", "2", "--level", level, "--address", "127.0.0.1",
                                   "--port", std::to_string(port), "--admin", std::string("ADMIN:") + kPassword},
                                  dir / "sim.txt", {"QORV_CLOCK=2026-12-16T05:59:00"}),
              0)
        << read_all(dir / "sim.txt");
  }
  void sim_set(const std::string& name, const std::string& kv) {
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "set", name, kv},
                                  dir / "sim.txt"),
              0)
        << read_all(dir / "sim.txt");
  }
  // A command on a simulated server through the stand-in client (its console shows it).
  void run_on(const std::string& name, const std::string& cmd) {
    write_all(dir / "dsm.sys", "SErvername  " + name + "\n   TCPServeraddress  127.0.0.1\n");
    testing::run_to_end({(b / "standin/dsmadmc").string(), "-se=" + name, "-id=admin", std::string("-pa=") + kPassword,
                         cmd},
                        dir / "cmd.txt", {"QORV_SIM_DIR=" + sim().string(), "DSM_DIR=" + dir.str(),
                                          std::string("QORV_CLOCK=") + current_test_time()});
  }
  // The collector's clock now (a little behind, so that what the test's commands log is never
  // ahead of the consoles' clocks), for the commands the test runs itself.
  std::string current_test_time() const {
    const auto real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - 2;
    const platform::TDateTime start = platform::encode_date(2026, 12, 16) + platform::encode_time(5, 59, 0);
    const auto t = platform::decode(start + (real > 0 ? real : 0) * 60 / 86400.0);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d x60", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
  }
  // Asks the collector to run a select on the server (the server's console must show it).
  int collector_select(const std::string& server) {
    core::ClientOptions o;
    o.host = testing::test_address();
    o.port = kCommandPort;
    o.reply_timeout_ms = 30000;
    core::RequestFields r;
    r.f = {"C", server, "select server_name from status", "", "", "", core::code_credential("ADMIN"),
           core::code_credential(kPassword)};
    return core::ProtocolClient(o).request(core::join_request(r), 63, 9).retcode();
  }
  bool wait_trace(const std::string& text, std::chrono::milliseconds limit) {
    return testing::wait_for_text(data() / "qorv_trace.txt", text, limit);
  }
  size_t count_of(const std::string& text) const {
    const std::string t = trace_text();
    size_t n = 0;
    for (size_t p = t.find(text); p != std::string::npos; p = t.find(text, p + 1)) ++n;
    return n;
  }
  bool wait_mail(const std::string& subject_part, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      for (const auto& m : sink.messages())
        if (m.header("Subject").find(subject_part) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  void write_records() {
    core::env().instance = 1;
    core::env().datapath = data().string() + "/";
    core::tservtable t{};
    for (int s = 0; s < core::kSlots; ++s) core::initservrec(t[s], s);
    auto server = [&](int s, const std::string& name, int port) {
      core::tservrec& r = t[s];
      r.inuse = 1;
      r.con[0] = "127.0.0.1";
      r.con[1] = name;
      r.con[2] = "ADMIN";
      r.port = std::to_string(port);
      r.tsmvers = 0;
      for (size_t i = 0; i <= 10; ++i) r.genbol[i] = 0;
    };
    server(0, "RELAY1", relay_port);
    server(1, "PIPE1", pipe_port);
    std::string img = core::servtable_to_disk_image(t).str();
    for (int s = 0; s < 2; ++s) qorv::testing::put_scrambled(img, static_cast<size_t>(s) * 848 + 249, kPassword);
    write_all(data() / "servrec.dat", img);

    core::tsetrec set = core::default_setrec();
    set.str[1] = sink.host();
    set.int_[18] = sink.port();
    set.str[6] = "ops@example.test";
    set.str[11] = "collector@example.test";
    set.bol[15] = 1;      // alerts on
    set.int_[100] = 63;   // the present layout
    write_all(data() / "settings.dat", set.to_disk_image().str());
    // Attention checks off (check 8 keeps a threshold, so the start leaves it off too): their
    // commands on these servers would only slow the consoles this suite watches.
    attrec_table off{};
    off[8].threshold = 10;
    write_all(data() / "attrec47.dat", attrec_to_image(off).str());
  }

  testing::TempDir dir;
  fs::path b;
  testing::SmtpSink sink;
  testing::ChildProcess daemon, collector;
  int relay_port = 0, pipe_port = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

TEST_F(ConsoleEndToEnd, BothPathsDeliverAWatchdogRestartsAnOutageIsMailedAndTheStopLeavesNoClient) {
  // Both consoles connect: the relay reader and the pipe reader start.
  ASSERT_TRUE(wait_trace("109 console RELAY1 messagethread start", 60s))
      << trace_text() << read_all(dir / "collector.txt");
  ASSERT_TRUE(wait_trace("109 console PIPE1 msgthreadssl starting", 30s)) << trace_text();
  // The commands below go to this collector's port; another collector on it would answer them.
  ASSERT_TRUE(wait_trace(">>> delayedstart end", 30s));
  ASSERT_EQ(read_all(data() / "errorlog.txt").find("activation exception"), std::string::npos)
      << "port 1955 at " << testing::test_address() << " is taken by another program: " << read_all(data() / "errorlog.txt");
  std::string t = trace_text();
  EXPECT_NE(t.find("109 console RELAY1 trying to open admport 1956"), std::string::npos);
  EXPECT_NE(t.find("109 console RELAY1 connectthread calling: "), std::string::npos);
  {
    // The line that runs: the relay's stanza names its port.
    const size_t at = t.find("109 console RELAY1 connectthread calling: ");
    const std::string line = at == std::string::npos ? std::string() : t.substr(at, t.find('\r', at) - at);
    EXPECT_NE(line.find(" -se="), std::string::npos) << line;
    EXPECT_NE(line.find(" -pa=xxx"), std::string::npos) << line;
    EXPECT_EQ(line.find("-tcps="), std::string::npos) << line;
  }
  EXPECT_NE(t.find("109 console RELAY1 updating server version to : 717"), std::string::npos);
  EXPECT_NE(t.find("109 console PIPE1 updating server version to : 822"), std::string::npos);
  EXPECT_NE(t.find("109 console RELAY1 authentication on"), std::string::npos);
  EXPECT_EQ(t.find(kPassword), std::string::npos);

  // Lines arrive on both paths.
  run_on("RELAY1", "select node_name from nodes where node_name='MARK_RELAY'");
  run_on("PIPE1", "select node_name from nodes where node_name='MARK_PIPE'");
  EXPECT_TRUE(wait_trace("109 console RELAY1 handlemessage : ANR2017I Administrator ADMIN issued command: select "
                         "node_name from nodes where node_name='MARK_RELAY'",
                         30s))
      << trace_text();
  EXPECT_TRUE(wait_trace("109 console PIPE1 handlemessage : ANR2017I Administrator ADMIN issued command: select "
                         "node_name from nodes where node_name='MARK_PIPE'",
                         30s))
      << trace_text();

  // Malformed verbs are passed over; the relay reader goes on.
  sim_set("RELAY1", "console_malformed=1");
  EXPECT_TRUE(wait_trace("109 console RELAY1 handlemessage : ANR1999I Stand-in console: malformed verbs sent.", 30s));
  t = trace_text();
  EXPECT_NE(t.find("109 console RELAY1 messagethread read3 exception skipping message due to invalid message, "
                   "len=1999"),
            std::string::npos);
  EXPECT_NE(t.find("109 console RELAY1 messagethread skipping a verb too short for a message, length=3"),
            std::string::npos);
  EXPECT_NE(t.find("109 console RELAY1 handlemessage : ANR0004I extended text\r\n"), std::string::npos);
  EXPECT_NE(t.find("109 console RELAY1 handlemessage : ANR0003W zero\r\n"), std::string::npos);
  EXPECT_NE(t.find("109 console RELAY1 handlemessage : ANR0006I a~b inside\r\n"), std::string::npos);
  EXPECT_EQ(t.find("109 console RELAY1 being marked offline"), std::string::npos);

  // A silent console while the collector runs commands on its server is restarted.
  sim_set("PIPE1", "console_silent=1");
  bool restarted = false;
  for (auto until = std::chrono::steady_clock::now() + 40s; !restarted && std::chrono::steady_clock::now() < until;) {
    collector_select("PIPE1");
    std::this_thread::sleep_for(200ms);
    restarted = count_of("109 console PIPE1 timer restarting because of missing messages") > 0;
  }
  ASSERT_TRUE(restarted) << trace_text();
  sim_set("PIPE1", "console_silent=0");
  for (auto until = std::chrono::steady_clock::now() + 60s;
       count_of("msgthreadssl entering messageloop") < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(count_of("109 console PIPE1 msgthreadssl starting"), 2u) << trace_text();
  std::this_thread::sleep_for(500ms);  // the new client's banner
  run_on("PIPE1", "select node_name from nodes where node_name='AFTER_RESTART'");
  EXPECT_TRUE(wait_trace("handlemessage : ANR2017I Administrator ADMIN issued command: select node_name from nodes "
                         "where node_name='AFTER_RESTART'",
                         30s))
      << trace_text();
  EXPECT_EQ(count_of("109 console PIPE1 being marked offline"), 0u);

  // The relay server goes away: offline by fault, the outage mail, then back online.
  sim_set("RELAY1", "unreachable=1");
  ASSERT_TRUE(wait_trace("109 console RELAY1 being marked offline", 30s)) << trace_text();
  // The client's own "no session" messages are result 9999.
  EXPECT_TRUE(
      wait_trace("109 console RELAY1 skipping connect because select system_priv gave return code : 9999", 30s));
  ASSERT_TRUE(wait_mail("ISP alert for RELAY1", 60s)) << trace_text();
  bool not_responding = false;
  for (const auto& m : sink.messages())
    if (m.header("Subject").find("(Server not responding)") != std::string::npos) not_responding = true;
  EXPECT_TRUE(not_responding);
  sim_set("RELAY1", "unreachable=0");
  ASSERT_TRUE(wait_trace("109 console RELAY1 being marked online after being offline", 60s)) << trace_text();
  ASSERT_TRUE(wait_mail("(Server back online)", 30s)) << trace_text();
  for (const auto& m : sink.messages()) {
    if (m.header("Subject").find("(Server back online)") == std::string::npos) continue;
    EXPECT_EQ(m.header("Subject").rfind("ISP information for RELAY1 at 2026-12-16 ", 0), 0u) << m.header("Subject");
    ASSERT_FALSE(m.parts.empty());
    EXPECT_NE(m.parts[0].body.find("Server is now back online after being offline since 2026-12-16 "),
              std::string::npos)
        << m.parts[0].body;
  }
  EXPECT_TRUE(wait_trace("109 console RELAY1 opened admport", 30s));
  const size_t readers = count_of("109 console RELAY1 messagethread start");
  for (auto until = std::chrono::steady_clock::now() + 30s;
       count_of("109 console RELAY1 messagethread start") < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  EXPECT_GE(count_of("109 console RELAY1 messagethread start"), std::max<size_t>(readers, 2));

  // The stop: every console-mode client the collector started is gone.
  t = trace_text();
  std::vector<int> pids = pids_in(t, "msgthreadssl entering messageloop");
  for (int p : pids_in(t, "connect initiated on port")) pids.push_back(p);
  EXPECT_GE(pids.size(), 3u);
  ASSERT_TRUE(collector.signal(SIGTERM));
  int status = 0;
  ASSERT_TRUE(collector.wait_exit(60s, &status)) << "collector did not stop";
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  t = trace_text();
  EXPECT_NE(t.find(">>> servicestop end"), std::string::npos);
  EXPECT_TRUE(clients_of((data() / "client").string()).empty());
  for (int p : pids) {
    std::string cmd = read_all(fs::path("/proc") / std::to_string(p) / "cmdline");
    EXPECT_EQ(cmd.find("-consolemode"), std::string::npos) << "console client " << p << " still runs";
  }
}

}  // namespace
}  // namespace qorv::console
