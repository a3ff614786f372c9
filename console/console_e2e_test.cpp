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

#include "console/console_e2e_fixture.h"

namespace qorv::console {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_all;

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

class ConsoleEndToEnd : public testenv::ConsoleE2e {
 protected:
  ConsoleEndToEnd() : ConsoleE2e(1, "CONSPW1") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare());
    const int relay_port = testing::unused_loopback_port();
    ASSERT_NO_FATAL_FAILURE(make_server("RELAY1", "7.1.7", relay_port));
    const int pipe_port = testing::unused_loopback_port();
    ASSERT_NO_FATAL_FAILURE(make_server("PIPE1", "8.1.12", pipe_port));
    ASSERT_NO_FATAL_FAILURE(start_daemon("RELAY1"));
    write_data("", {{"RELAY1", relay_port}, {"PIPE1", pipe_port}});
    start_collector();
  }
  // Asks the collector to run a select on the server (the server's console must show it).
  int collector_select(const std::string& server) {
    return ask({"C", server, "select server_name from status"}).retcode();
  }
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
  EXPECT_EQ(t.find(password()), std::string::npos);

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
  ASSERT_NE(wait_mail("ISP alert for RELAY1", 60s), nullptr) << trace_text();
  bool not_responding = false;
  for (const auto& m : sink.messages())
    if (m.header("Subject").find("(Server not responding)") != std::string::npos) {
      not_responding = true;
      // A mail of one body is that body alone: no multipart around it.
      EXPECT_EQ(m.header("Content-Type"), "text/html; charset=\"windows-1252\"") << m.raw;
    }
  EXPECT_TRUE(not_responding);
  sim_set("RELAY1", "unreachable=0");
  ASSERT_TRUE(wait_trace("109 console RELAY1 being marked online after being offline", 60s)) << trace_text();
  ASSERT_NE(wait_mail("(Server back online)", 30s), nullptr) << trace_text();
  for (const auto& m : sink.messages()) {
    if (m.header("Subject").find("(Server back online)") == std::string::npos) continue;
    EXPECT_EQ(m.header("Subject").rfind("ISP information for RELAY1 at 2026-12-16 ", 0), 0u) << m.header("Subject");
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(m.header("Content-Type"), "text/html; charset=\"windows-1252\"") << m.raw;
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

// A server renamed through upload B keeps its console lines in its new folder only, reads again
// at the first attempt after the rename, and a server added under the old name starts empty.
TEST_F(ConsoleEndToEnd, ARenamedServerKeepsItsLinesInItsNewFolderAndReadsAtOnce) {
  ASSERT_TRUE(wait_trace("109 console PIPE1 msgthreadssl starting", 60s)) << trace_text();
  ASSERT_TRUE(wait_trace(">>> delayedstart end", 30s));
  ASSERT_EQ(read_all(data() / "errorlog.txt").find("activation exception"), std::string::npos)
      << "port 1955 at " << testing::test_address() << " is taken by another program";
  const int other_port = testing::unused_loopback_port();
  ASSERT_NO_FATAL_FAILURE(make_server("OTHER1", "8.1.12", other_port));
  std::this_thread::sleep_for(1s);  // the pipe client's banner
  auto batch = [&](const std::string& server) { return ask({"X", server, "J", "0", "", "1500"}).text(); };
  auto wait_batch = [&](const std::string& server, const std::string& text) {
    for (auto until = std::chrono::steady_clock::now() + 30s; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms))
      if (batch(server).find(text) != std::string::npos) return true;
    return false;
  };
  const std::string before = "ANR1234E The line before the rename of the pipe server.";
  const std::string after = "ANR1235E The line after the rename of the pipe server.";
  emit("PIPE1", before);
  ASSERT_TRUE(wait_batch("PIPE1", before)) << trace_text();

  // The rename, while the server answers slowly: the attempt under way takes longer than a
  // stop waits for it.
  const std::string shown = ask({"X", "", "C", "1"}).payload;
  ASSERT_EQ(shown.size(), 848u);
  core::tservrec rec = core::tservrec::from_image(platform::RecordImage(shown.data(), shown.size()));
  ASSERT_EQ(rec.name(), "PIPE1");
  rec.name() = "PIPE2";
  sim_set("PIPE1", "slow_ms=150000");
  const core::ClientReply up = core::ProtocolClient([&] {
                                 core::ClientOptions o;
                                 o.host = testing::test_address();
                                 o.port = command_port();
                                 o.reply_timeout_ms = 60000;
                                 return o;
                               }())
                                   .upload('B', rec.to_image().str(), 63);
  EXPECT_EQ(up.text(), "OK");
  sim_set("PIPE1", "slow_ms=0");
  ASSERT_TRUE(wait_trace("109 console PIPE2 msgthreadssl starting", 60s)) << trace_text();
  // The first attempt after the rename is the one that reads: no watchdog tick was needed.
  {
    const std::string t = trace_text();
    const std::string head = t.substr(0, t.find("109 console PIPE2 msgthreadssl starting"));
    size_t attempts = 0;
    for (size_t p = head.find("109 console PIPE2 connect starting"); p != std::string::npos;
         p = head.find("109 console PIPE2 connect starting", p + 1))
      ++attempts;
    EXPECT_EQ(attempts, 1u) << t;
  }
  EXPECT_FALSE(fs::exists(data() / "PIPE1"));
  std::this_thread::sleep_for(1s);  // the new client's banner
  emit("PIPE1", after);
  ASSERT_TRUE(wait_batch("PIPE2", after)) << trace_text();
  EXPECT_NE(batch("PIPE2").find(before), std::string::npos);

  // The same on the relay path.
  ASSERT_TRUE(wait_trace("109 console RELAY1 messagethread start", 30s)) << trace_text();
  emit("RELAY1", before);
  ASSERT_TRUE(wait_batch("RELAY1", before)) << trace_text();
  const std::string shown0 = ask({"X", "", "C", "0"}).payload;
  ASSERT_EQ(shown0.size(), 848u);
  core::tservrec relay = core::tservrec::from_image(platform::RecordImage(shown0.data(), shown0.size()));
  relay.name() = "RELAY2";
  sim_set("RELAY1", "slow_ms=150000");
  EXPECT_EQ(core::ProtocolClient([&] {
              core::ClientOptions o;
              o.host = testing::test_address();
              o.port = command_port();
              o.reply_timeout_ms = 60000;
              return o;
            }())
                .upload('B', relay.to_image().str(), 63)
                .text(),
            "OK");
  sim_set("RELAY1", "slow_ms=0");
  ASSERT_TRUE(wait_trace("109 console RELAY2 messagethread start", 60s)) << trace_text();
  {
    const std::string t = trace_text();
    const std::string head = t.substr(0, t.find("109 console RELAY2 messagethread start"));
    size_t attempts = 0;
    for (size_t p = head.find("109 console RELAY2 connect starting"); p != std::string::npos;
         p = head.find("109 console RELAY2 connect starting", p + 1))
      ++attempts;
    EXPECT_EQ(attempts, 1u) << t;
  }
  emit("RELAY1", after);
  ASSERT_TRUE(wait_batch("RELAY2", after)) << trace_text();
  EXPECT_NE(batch("RELAY2").find(before), std::string::npos);
  EXPECT_FALSE(fs::exists(data() / "RELAY1"));

  // A server added under the old name (another server) starts with nothing of PIPE2's.
  core::tservrec added = rec;
  added.name() = "PIPE1";
  added.password() = password();
  added.port = std::to_string(other_port);
  core::ClientOptions o;
  o.host = testing::test_address();
  o.port = command_port();
  o.reply_timeout_ms = 60000;
  EXPECT_EQ(core::ProtocolClient(o).upload('C', added.to_image().str(), 63).text(), "OK");
  for (auto until = std::chrono::steady_clock::now() + 30s;
       count_of("109 console PIPE1 start complete") < 2 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  ASSERT_EQ(count_of("109 console PIPE1 start complete"), 2u) << trace_text();
  const std::string fresh = batch("PIPE1");
  EXPECT_EQ(fresh.find(before), std::string::npos) << fresh;
  EXPECT_EQ(fresh.find(after), std::string::npos) << fresh;

  // Across a stop and a start: every line in the new folder, none in the old name's.
  collector.signal(SIGTERM);
  ASSERT_TRUE(collector.wait_exit(60s));
  const std::string norm = read_all(data() / "PIPE2" / "bufnorm.txt");
  EXPECT_NE(norm.find(after + "\r\n"), std::string::npos) << norm;
  EXPECT_NE(norm.find(before + "\r\n"), std::string::npos) << norm;
  const std::string relay_norm = read_all(data() / "RELAY2" / "bufnorm.txt");
  EXPECT_NE(relay_norm.find(after + "\r\n"), std::string::npos) << relay_norm;
  EXPECT_NE(relay_norm.find(before + "\r\n"), std::string::npos) << relay_norm;
  EXPECT_NE(read_all(data() / "PIPE2" / "buferr.txt").find(after + "\r\n"), std::string::npos);
  for (const char* f : {"bufnorm.txt", "buferr.txt", "bufsched.txt"}) {
    const std::string old = read_all(data() / "PIPE1" / f);
    EXPECT_EQ(old.find(before), std::string::npos) << f;
    EXPECT_EQ(old.find(after), std::string::npos) << f;
  }
  EXPECT_EQ(read_all(data() / "errorlog.txt").find("cannot save"), std::string::npos)
      << read_all(data() / "errorlog.txt");
  start_collector();
  ASSERT_TRUE(wait_trace(">>> delayedstart end", 60s));
  EXPECT_TRUE(wait_batch("PIPE2", after));
  EXPECT_NE(batch("PIPE2").find(before), std::string::npos);
  EXPECT_TRUE(wait_batch("RELAY2", after));
  EXPECT_NE(batch("RELAY2").find(before), std::string::npos);
  EXPECT_EQ(batch("PIPE1").find(before), std::string::npos);
}

}  // namespace
}  // namespace qorv::console
