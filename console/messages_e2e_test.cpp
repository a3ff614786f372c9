// The message stores of the real qorvmgr_serv (instance 2, test clock) with three simulated servers: one read
// through the relay, one through the pipe and one z/OS server whose relayed console is EBCDIC.
// Lines of each kind land in their stores and batches, schedules are counted, the alert check
// mails unalerted error lines, I/O errors reach the history, the lists follow the server, console
// triggers run only what is allowed, filter uploads take effect at once, and the stores survive
// a watchdog restart and a collector restart.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <thread>

#include "console/console_e2e_fixture.h"
#include "core/log/password_mask_cases.h"

namespace qorv::console {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

class MessagesEndToEnd : public testenv::ConsoleE2e {
 protected:
  MessagesEndToEnd() : ConsoleE2e(2, "MSGPW1") {}
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare());
    fs::create_directories(data() / "RELAY1" / "vault");
    write_all(data() / "RELAY1" / "vault" / "Nightly.job", "job\r\n");
    const int relay_port = testing::unused_loopback_port();
    ASSERT_NO_FATAL_FAILURE(make_server("RELAY1", "7.1.7", relay_port));
    const int pipe_port = testing::unused_loopback_port();
    ASSERT_NO_FATAL_FAILURE(make_server("PIPE1", "8.1.12", pipe_port));
    const int zos_port = testing::unused_loopback_port();
    ASSERT_NO_FATAL_FAILURE(make_server("ZOS1", "7.1.7", zos_port));
    ASSERT_NO_FATAL_FAILURE(sim_set("ZOS1", "console_ebcdic=1"));
    ASSERT_NO_FATAL_FAILURE(start_daemon("RELAY1"));
    ASSERT_NO_FATAL_FAILURE(start_daemon("ZOS1"));
    write_data("console_scripts = q_daily\nconsole_script_recipients = @example.test\n",
               {{"RELAY1", relay_port}, {"PIPE1", pipe_port}, {"ZOS1", zos_port, true}}, [](core::tsetrec& set) {
                 set.console_alert_selection() = 17;  // errors, warnings and severe lines raise the alert level
                 set.alert_minutes_error() = set.alert_minutes_warning() = set.alert_minutes_severe() = 1;  // mailed after a minute
               });
    start_collector();
  }

  // The text of a batch reply (its NUL dropped).
  std::string batch(std::vector<std::string> f) const { return ask(std::move(f)).text(); }
  // Waits until the batch holds the text.
  bool wait_batch(const std::vector<std::string>& f, const std::string& text, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (batch(f).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
};

TEST_F(MessagesEndToEnd, LinesLandInTheirStoresActionsRunAndTheStoresSurviveRestarts) {
  ASSERT_TRUE(wait_trace("109 console RELAY1 messagethread start", 60s)) << trace_text();
  ASSERT_TRUE(wait_trace("109 console ZOS1 messagethread start", 60s)) << trace_text();
  ASSERT_TRUE(wait_trace("109 console PIPE1 msgthreadssl starting", 30s)) << trace_text();
  ASSERT_TRUE(wait_trace(">>> delayedstart end", 30s));
  ASSERT_EQ(read_all(data() / "errorlog.txt").find("activation exception"), std::string::npos)
      << "port 1954 is taken by another program";
  std::this_thread::sleep_for(1s);  // the pipe client's banner

  const std::string failed = "ANR2579E Schedule DAILY in domain STANDARD for node NODE1 failed (return code 12).";
  const std::string done = "ANR2507I Schedule DAILY for domain STANDARD started at 05:00 for node NODE2 completed successfully at 05:30.";
  const std::string started_p = "ANR0984I Process 4711 for MIGRATION started in the BACKGROUND at 06:00:00.";
  const std::string ioerr = "ANR8302E I/O error on drive DR09 (/dev/rmt8) (OP=WRITE, Error Number=5).";
  const std::string mount = "ANR8337I LTO volume VOLX01 mounted in drive DR07 (/dev/rmt6).";
  const std::string severe = "ANR9999S Severe trouble on the pipe.";
  const std::string zos_end = "ANR0985I Process 77 for EXPIRE INVENTORY running in the BACKGROUND completed with completion state SUCCESS.";
  const std::string zos_err = "ANR1234E zos error | [tape] ~ line";
  for (const auto& l : {failed, done, started_p, ioerr, mount}) emit("RELAY1", l);
  emit("PIPE1", severe);
  emit("ZOS1", zos_end);
  emit("ZOS1", zos_err);

  // Every line in the server's all-lines batch, stamped and classified.
  ASSERT_TRUE(wait_batch({"X", "RELAY1", "J", "0", "", "1500"}, mount, 30s)) << trace_text();
  ASSERT_TRUE(wait_batch({"X", "PIPE1", "J", "0", "", "1500"}, severe, 30s)) << trace_text();
  ASSERT_TRUE(wait_batch({"X", "ZOS1", "J", "0", "", "1500"}, zos_err, 30s)) << trace_text();
  const std::string norm = batch({"X", "RELAY1", "J", "0", "", "1500"});
  EXPECT_NE(norm.find("K2026-12-16 "), std::string::npos);
  EXPECT_NE(norm.find(" " + failed + "\r\n"), std::string::npos);
  const std::string errs = batch({"X", "RELAY1", "K", "0", "", "1500"});
  EXPECT_NE(errs.find(failed), std::string::npos);
  EXPECT_NE(errs.find(ioerr), std::string::npos);
  EXPECT_EQ(errs.find(done), std::string::npos);
  const std::string sched = batch({"X", "RELAY1", "V", "0", "", "1500"});
  EXPECT_NE(sched.find(failed), std::string::npos);
  EXPECT_NE(sched.find(done), std::string::npos);
  EXPECT_EQ(sched.find(ioerr), std::string::npos);
  // The global stores: special lines filtered by server, errors and schedules of all servers.
  const std::string spec_zos = batch({"X", "", "Q", "0", "zos1", "1500"});
  EXPECT_NE(spec_zos.find("EZOS1 : "), std::string::npos);
  EXPECT_NE(spec_zos.find(zos_end), std::string::npos);
  EXPECT_EQ(spec_zos.find("RELAY1"), std::string::npos);
  EXPECT_NE(batch({"X", "", "Q", "0", "", "1500"}).find("BRELAY1 : "), std::string::npos);
  const std::string gerr = batch({"X", "", "Y", "0", "E", "1500"});
  EXPECT_NE(gerr.find("XPIPE1 : "), std::string::npos);
  EXPECT_NE(gerr.find(severe), std::string::npos);
  EXPECT_NE(gerr.find("XZOS1 : "), std::string::npos);
  EXPECT_NE(gerr.find(zos_err), std::string::npos);  // translated from EBCDIC on the relay
  const std::string gsched = batch({"X", "", "Y", "0", "S", "1500"});
  EXPECT_NE(gsched.find("KRELAY1 : "), std::string::npos);
  EXPECT_NE(gsched.find("HRELAY1 : "), std::string::npos);
  // A batch from its newest id holds nothing more.
  const std::string newest = norm.substr(0, norm.find('\a'));
  EXPECT_EQ(batch({"X", "RELAY1", "J", newest, "", "1500"}), newest + "\a");

  // Schedules counted in the server record.
  const std::string rec = ask({"X", "", "C", "0"}).payload;
  ASSERT_EQ(rec.size(), 848u);
  auto i32 = [&](size_t off) {
    int32_t v = 0;
    std::memcpy(&v, rec.data() + off, 4);
    return v;
  };
  EXPECT_GE(i32(644), 1);  // completed
  EXPECT_GE(i32(648), 1);  // failed

  // I/O errors reach the history; the lists follow the server.
  EXPECT_NE(ask({"Q", "RELAY1", "E"}).payload.find("DR09 (/dev/rmt8)"), std::string::npos);
  EXPECT_NE(ask({"Q", "RELAY1", "H"}).payload.find("4711\aMIGRATION\a0\aP\a"), std::string::npos);
  EXPECT_NE(ask({"Q", "RELAY1", "J"}).payload.find("DR07 (/dev/rmt6)\aVOLX01\a0\aM\a"), std::string::npos);
  EXPECT_NE(run_on("RELAY1", "q mo").find("VOLX01 is mounted R/W in drive DR07 (/dev/rmt6)"), std::string::npos);
  const std::string all_lists = ask({"Q", "", "N"}).payload;
  EXPECT_NE(all_lists.find("4711\aMIGRATION\a0\aP\a"), std::string::npos);
  EXPECT_NE(all_lists.find("DR07 (/dev/rmt6)\aVOLX01\a0\aM\a"), std::string::npos);

  // The alert check mails the unalerted error lines.
  const testing::ReceivedMail* alert = wait_mail("ISP alert for RELAY1", 60s);
  ASSERT_NE(alert, nullptr) << trace_text();
  bool listed = false;
  for (const auto& part : alert->parts) listed = listed || part.body.find("ANR2579E") != std::string::npos;
  EXPECT_TRUE(listed) << alert->raw;
  ASSERT_NE(wait_mail("ISP alert for PIPE1", 60s), nullptr);

  // Console triggers: an allowed script mails its output, a refused one runs nothing, a job
  // file of the vault folder reaches the vault entry.
  emit("RELAY1", "ANR1496I Server message: QORVANE START q_daily/ops@example.test");
  emit("RELAY1", "ANR1496I Server message: QORVANE START q_events/ops@example.test");
  emit("RELAY1", "ANR1496I Server message: QORVANE START nightly.job");
  ASSERT_NE(wait_mail("Output of executing script Q_DAILY on server RELAY1", 60s), nullptr) << trace_text();
  ASSERT_TRUE(wait_trace("109 console RELAY1 start vaulting job : NIGHTLY.JOB", 30s));
  EXPECT_TRUE(wait_trace("109 console RELAY1 run script refused : Q_EVENTS for OPS@EXAMPLE.TEST", 30s));
  EXPECT_NE(ask({"Q", "", "C"}).payload.find("console ANR1496 script Q_EVENTS for OPS@EXAMPLE.TEST refused"),
            std::string::npos);
  EXPECT_EQ(wait_mail("Output of executing script Q_EVENTS", 2s), nullptr);

  // A filter upload takes effect at once: ANR0406 becomes category C, a special line.
  EXPECT_EQ(ask({"B", "", "CANR0406"}).text(), "OK");
  EXPECT_EQ(ask({"P", "", "H", "ANR0407=special@example.test"}).text(), "OK");
  emit("RELAY1", "ANR0406I Session 5 started for node NODE3 (Linux).");
  emit("RELAY1", "ANR0407I Session 6 started for administrator ADMIN (Linux).");
  EXPECT_TRUE(wait_batch({"X", "", "Q", "0", "RELAY1", "1500"}, "CRELAY1 : ", 30s));
  const testing::ReceivedMail* special = wait_mail("ISP message (ANR0407) occurred on server RELAY1", 60s);
  ASSERT_NE(special, nullptr) << trace_text();
  EXPECT_EQ(special->rcpt_to, std::vector<std::string>{"special@example.test"});

  // A watchdog restart keeps the stores and their ids.
  sim_set("RELAY1", "console_silent=1");
  const auto restarts = [&] {
    const std::string t = trace_text();
    return t.find("109 console RELAY1 timer restarting because of missing messages") != std::string::npos;
  };
  for (auto until = std::chrono::steady_clock::now() + 40s; !restarts() && std::chrono::steady_clock::now() < until;) {
    ask({"C", "RELAY1", "select server_name from status"});
    std::this_thread::sleep_for(200ms);
  }
  ASSERT_TRUE(restarts()) << trace_text();
  sim_set("RELAY1", "console_silent=0");
  const std::string before = batch({"X", "RELAY1", "J", "0", "", "1500"});
  EXPECT_NE(before.find(failed), std::string::npos);
  EXPECT_EQ(before.substr(0, before.find('\a')).empty(), false);
  EXPECT_GE(std::stoi(before.substr(0, before.find('\a'))), std::stoi(newest));

  // A collector restart: the stores are saved at the stop and loaded at the start.
  collector.signal(SIGTERM);
  ASSERT_TRUE(collector.wait_exit(60s));
  EXPECT_NE(read_all(data() / "RELAY1" / "bufnorm.txt").find(failed + "\r\n"), std::string::npos);
  EXPECT_NE(read_all(data() / "bufgloberr.txt").find(severe), std::string::npos);
  start_collector();
  ASSERT_TRUE(wait_trace(">>> delayedstart end", 60s));
  EXPECT_TRUE(wait_batch({"X", "RELAY1", "J", "0", "", "1500"}, failed, 30s));
  EXPECT_TRUE(wait_batch({"X", "", "Y", "0", "E", "1500"}, severe, 30s));
}

// A server's echo of a command keeps no password anywhere the console's lines go: the batches of
// the server's stores and of the global special store, the store files (0600, as is the customer
// list), for every command form the trace masks, and for the stand-in's own echo of a command.
TEST_F(MessagesEndToEnd, EchoedPasswordsAreMaskedInTheBatchesAndTheFiles) {
  ASSERT_TRUE(wait_trace("109 console RELAY1 messagethread start", 60s)) << trace_text();
  ASSERT_TRUE(wait_trace(">>> delayedstart end", 30s));
  EXPECT_EQ(ask({"B", "", "CANR0406"}).text(), "OK");  // ANR0406I a special line: the global store too
  std::vector<std::pair<std::string, std::string>> lines;  // as sent, as it must show
  for (const core::MaskCase& c : core::kMaskCases) {
    const std::string in = c.in, out = c.out;
    if (in.find('\n') != std::string::npos) continue;
    lines.emplace_back("ANR2017I Administrator ADMIN issued command: " + in,
                       "ANR2017I Administrator ADMIN issued command: " + out);
    lines.emplace_back("ANR2033E Command failed: " + in, "ANR2033E Command failed: " + out);
    lines.emplace_back("ANR0406I Session 5 started for " + in, "ANR0406I Session 5 started for " + out);
  }
  for (const auto& [in, out] : lines) emit("RELAY1", in);
  // The stand-in's echo in the clear, as an older server gives it.
  sim_set("RELAY1", "console_anr2017=1");
  run_on("RELAY1", "register admin QORVX Echo5ecret");
  ASSERT_TRUE(wait_batch({"X", "RELAY1", "J", "0", "", "1500"}, lines.back().second, 30s)) << trace_text();
  ASSERT_TRUE(wait_batch({"X", "RELAY1", "J", "0", "", "1500"}, "register admin QORVX ***", 30s)) << trace_text();
  const std::string norm = batch({"X", "RELAY1", "J", "0", "", "1500"});
  const std::string errs = batch({"X", "RELAY1", "K", "0", "", "1500"});
  const std::string special = batch({"X", "", "Q", "0", "RELAY1", "1500"});
  for (const auto& [in, out] : lines) {
    EXPECT_NE(norm.find(" " + out + "\r\n"), std::string::npos) << out;
    if (out.rfind("ANR2033E", 0) == 0) {
      EXPECT_NE(errs.find(" " + out + "\r\n"), std::string::npos) << out;
    }
    if (out.rfind("ANR0406I", 0) == 0) {
      EXPECT_NE(special.find(" " + out + "\r\n"), std::string::npos) << out;
    }
  }
  EXPECT_EQ(ask({"P", "", "B", "cust1\xA4" "1Cust0mPw\xA4" "2RELAY1\xA4" "3STANDARD"}).text(), "OK");

  collector.signal(SIGTERM);
  ASSERT_TRUE(collector.wait_exit(60s));
  const char* secrets[] = {"N3wPass", "S3cret", "Abc123", "Q1", "P1", "Xy", "two words", "Echo5ecret", "Cust0mPw"};
  for (const auto* f : {"RELAY1/bufnorm.txt", "RELAY1/buferr.txt", "bufspec.txt", "bufgloberr.txt", "customerlist.txt"}) {
    const std::string text = read_all(data() / f);
    ASSERT_FALSE(text.empty()) << f;
    for (const char* secret : secrets) EXPECT_EQ(text.find(secret), std::string::npos) << f << " " << secret;
    struct stat st{};
    ASSERT_EQ(::stat((data() / f).c_str(), &st), 0) << f;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << f;
  }
  EXPECT_NE(read_all(data() / "RELAY1/bufnorm.txt").find("register admin QORVX ***"), std::string::npos);
}

}  // namespace
}  // namespace qorv::console
