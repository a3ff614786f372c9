// The console alert mails of the real qorvmgr_serv (instance 2, test clock) with a simulated server
// read through the pipe, owner groups of each mail option and a real SMTP server on loopback that
// holds every mail 30 seconds: a failed schedule, a missed one, a completed one and a special
// message each reach their recipients with their sections, client text shows as text, and the
// console keeps reading while the mail server holds the mails, so no watchdog restart follows.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <thread>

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

namespace qorv::console {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

// Ten times faster only: a test minute is six real seconds, so that a loaded machine does not
// leave a minute without console lines, while a reader held for one 30-second mail would miss
// five minutes and be restarted.
constexpr int kSpeed = 10;
constexpr const char* kPassword = "MAILPW1";
constexpr uint16_t kCommandPort = 1954;  // instance 2, on the test's own address
constexpr int kHoldMs = 30000;

testing::SmtpSinkOptions holding_sink() {
  testing::SmtpSinkOptions o;
  o.hold_ms = kHoldMs;
  return o;
}

class AlertMailsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    b = testing::build_dir();
    for (const char* p : {"apps/qorvmgr_serv", "standin/dsmadmc", "standin/qorvsim"})
      ASSERT_TRUE(fs::exists(b / p)) << p;
    ASSERT_TRUE(sink.running()) << sink.error();
    fs::create_directories(sim());
    fs::create_directories(data() / "SRVA");
    port = testing::unused_loopback_port();
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "create", "SRVA",
                                   "--nodes", "5", "--days", "2", "--level", "8.1.12", "--address", "127.0.0.1",
                                   "--port", std::to_string(port), "--admin", std::string("ADMIN:") + kPassword},
                                  dir / "sim.txt", {"QORV_CLOCK=2026-12-16T05:59:00"}),
              0)
        << read_all(dir / "sim.txt");
    write_all(data() / "platform.conf", "admin_client = " + (b / "standin/dsmadmc").string() +
                                            "\nclient_level = 8.1.10.0\nallow = 127.0.0.1\n" + testing::listen_line());
    write_all(data() / "trace", "");
    // Owner groups by node list: option 1 (failed), 2 (completed, one address bad), 4 (missed).
    write_all(data() / "SRVA" / "owners.txt",
              "0\r\nFailed owners\r\nfail@example.test\r\nLNX0001\r\n1000\r\n"
              "0\r\nDone owners\r\ndone@example.test,not-an-address\r\nLNX0002\r\n0100\r\n"
              "0\r\nMissed owners\r\nmissed@example.test\r\nWINFS0001\r\n0001\r\n");
    write_all(data() / "custtext13.txt", "Text thirteen: check the <b>start window</b>\r\n");
    write_all(data() / "custtext14.txt", "Text fourteen: call the node owner\r\n");
    fs::create_directories(data() / "messages");
    write_all(data() / "messages" / "ANR2579E.txt", "Explanation: the client ended with an error.\r\n");
    write_all(data() / "specmsgrecv.txt", "ANR0407=special@example.test\r\n");
    std::string fail_row = "DAILY_2100 LNX0001\a", missed_row = "DAILY_2200 WINFS0001\a", header = "Schedule\a";
    for (int i = 0; i < 30; ++i) fail_row += "F\a", missed_row += "M\a", header += "\a";
    write_all(data() / "SRVA" / "evgrid.dat", header + "\x06\r\n" + fail_row + "\x06\r\n" + missed_row + "\x06\r\n");
    write_records();
    ASSERT_TRUE(collector.start({(b / "apps/qorvmgr_serv").string(), "2", "--data-dir", data().string()},
                                {"QORV_CLOCK=" + clock_text, "QORV_SIM_DIR=" + sim().string()},
                                dir / "collector.txt"));
  }
  void TearDown() override {
    if (collector.running()) collector.signal(SIGTERM), collector.wait_exit(60s);
  }

  fs::path sim() const { return dir / "sim"; }
  fs::path data() const { return dir / "data"; }
  std::string trace_text() const { return read_all(data() / "qorv_trace.txt"); }
  bool wait_trace(const std::string& text, std::chrono::milliseconds limit) {
    return testing::wait_for_text(data() / "qorv_trace.txt", text, limit);
  }
  // One console line (with a node: its client message) at the collector's time, a little behind.
  void emit(const std::string& text, const std::string& node = {}) {
    std::vector<std::string> argv = {(b / "standin/qorvsim").string(), "--dir", sim().string(), "emit", "SRVA"};
    if (!node.empty()) argv.insert(argv.end(), {"--node", node});
    argv.push_back(text);
    ASSERT_EQ(testing::run_to_end(argv, dir / "emit.txt", {"QORV_CLOCK=" + clock_text}), 0)
        << read_all(dir / "emit.txt");
  }

  core::ClientReply ask(std::vector<std::string> f) const {
    core::ClientOptions o;
    o.host = testing::test_address();
    o.port = kCommandPort;
    o.reply_timeout_ms = 30000;
    core::RequestFields r;
    f.resize(6);
    for (size_t i = 0; i < 6; ++i) r.f[i] = f[i];
    r.f[6] = core::code_credential("ADMIN");
    r.f[7] = core::code_credential(kPassword);
    return core::ProtocolClient(o).request(core::join_request(r), 63, 9);
  }
  std::string all_lines() const { return ask({"X", "SRVA", "J", "0", "", "1500"}).text(); }
  bool wait_line(const std::string& text, std::chrono::milliseconds limit) const {
    for (auto until = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < until;
         std::this_thread::sleep_for(100ms))
      if (all_lines().find(text) != std::string::npos) return true;
    return false;
  }
  // The first stored mail whose subject holds the text.
  std::optional<testing::ReceivedMail> mail(const std::string& subject_part) const {
    for (const auto& m : sink.messages())
      if (m.header("Subject").find(subject_part) != std::string::npos) return m;
    return std::nullopt;
  }
  static std::string body_of(const testing::ReceivedMail& m) { return m.parts.empty() ? "" : m.parts[0].body; }

  void write_records() {
    core::env().instance = 2;
    core::env().datapath = data().string() + "/";
    core::tservtable t{};
    for (int s = 0; s < core::kSlots; ++s) core::initservrec(t[s], s);
    core::tservrec& r = t[0];
    r.inuse = 1;
    r.address() = "127.0.0.1";
    r.name() = "SRVA";
    r.admin_id() = "ADMIN";
    r.port = std::to_string(port);
    r.tsmvers = 0;
    for (size_t i = 0; i <= 10; ++i) r.genbol[i] = 0;
    std::string img = core::servtable_to_disk_image(t).str();
    qorv::testing::put_scrambled(img, 249, kPassword);
    write_all(data() / "servrec.dat", img);
    core::tsetrec set = core::default_setrec();
    set.smtp_host() = sink.host();
    set.smtp_port() = sink.port();
    set.sender() = "collector@example.test";
    set.alert_mails_on() = 0;  // the periodic alert check stays out of this test
    set.settings_version() = 63;
    write_all(data() / "settings.dat", set.to_disk_image().str());
  }

  testing::TempDir dir;
  fs::path b;
  testing::SmtpSink sink{holding_sink()};
  testing::ChildProcess collector;
  int port = 0;
  // One time line for the collector and every program the test starts beside it.
  const std::string clock_text =
      platform::SystemClock(platform::encode_date(2026, 12, 16) + platform::encode_time(5, 59, 0), kSpeed)
          .test_clock_text();
};

TEST_F(AlertMailsEndToEnd, EachMailReachesItsRecipientsWhileTheConsoleKeepsReading) {
  ASSERT_TRUE(wait_trace("109 console SRVA msgthreadssl starting", 60s)) << trace_text();
  ASSERT_TRUE(wait_trace(">>> delayedstart end", 30s));
  ASSERT_EQ(read_all(data() / "errorlog.txt").find("activation exception"), std::string::npos)
      << "port 1954 is taken by another program";
  ASSERT_TRUE(wait_trace("ended execute, sumlist.count=3", 60s)) << trace_text();  // the owner groups
  std::this_thread::sleep_for(1s);                                                 // the pipe client's banner

  // The nodes' client messages first, so that they are there when the schedule lines come.
  emit("ANE4005E (Session: 9, Node: LNX0001) Error processing '/data/<script>alert(1)</script>': file not found",
       "LNX0001");
  emit("ANE4952I (Session: 10, Node: LNX0002) Total number of objects inspected:    1,234", "LNX0002");
  ASSERT_TRUE(wait_line("ANE4952I (Session: 10, Node: LNX0002)", 30s)) << trace_text();
  emit("ANR2579E Schedule DAILY_2100 in domain LINUX for node LNX0001 failed (return code 12).");
  emit("ANR2578W Schedule DAILY_2200 in domain WINDOWS for node WINFS0001 has missed its scheduled start up window.");
  emit(
      "ANR2507I Schedule DAILY_2100 for domain LINUX started at 12/16/2026 05:00:00 for node LNX0002 completed "
      "successfully at 12/16/2026 05:40:00.");
  emit("ANR0407I Session 6 started for administrator ADMIN (Linux).");
  ASSERT_TRUE(wait_trace("109 console SRVA sendspecmsg end", 30s)) << trace_text();
  const auto queued = std::chrono::steady_clock::now();
  const size_t queued_at = trace_text().size();

  // While the mail server holds every mail, lines keep coming: one emitted now is read at once,
  // and the collector's own commands keep their console lines coming, so the watchdog has no
  // silent minute to restart.
  emit("ANR0406I Session 99 started for node MARKER (Linux).");
  ASSERT_TRUE(wait_line("Session 99 started for node MARKER", 15s)) << trace_text();
  EXPECT_TRUE(sink.messages().empty());
  EXPECT_LT(std::chrono::steady_clock::now() - queued, std::chrono::milliseconds(kHoldMs));
  for (auto until = queued + 2 * std::chrono::milliseconds(kHoldMs) + 20s;
       std::chrono::steady_clock::now() < until && sink.messages().size() < 4;) {
    ask({"C", "SRVA", "select server_name from status"});
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_EQ(trace_text().find("109 console SRVA timer restarting because of missing messages", queued_at),
            std::string::npos);

  const auto failed = mail("ISP alert for node LNX0001 at ");
  ASSERT_TRUE(failed) << trace_text();
  EXPECT_NE(failed->header("Subject").find("(Failed schedule)"), std::string::npos);
  // Each of these mails is its HTML body alone, no multipart around it.
  for (const char* s : {"ISP alert for node LNX0001 at ", "ISP alert for node WINFS0001 at ", "ISP information for node LNX0002 at "}) {
    const auto m = mail(s);
    ASSERT_TRUE(m) << s;
    EXPECT_EQ(m->header("Content-Type"), "text/html; charset=\"windows-1252\"") << m->raw;
    EXPECT_EQ(m->parts.size(), 1u) << s;
  }
  EXPECT_EQ(failed->rcpt_to, std::vector<std::string>{"fail@example.test"});
  const std::string fb = body_of(*failed);
  EXPECT_NE(fb.find("Backup alert from ISP server SRVA at "), std::string::npos);
  EXPECT_NE(fb.find("Text fourteen: call the node owner<br>"), std::string::npos) << fb;
  EXPECT_EQ(fb.find("Text thirteen"), std::string::npos);
  EXPECT_NE(fb.find("<DIV class=tabwarn>ANR2579E Schedule DAILY_2100 in domain LINUX for node LNX0001 failed"),
            std::string::npos);
  EXPECT_NE(fb.find("Explanation / Action to take :"), std::string::npos);
  EXPECT_NE(fb.find("Explanation: the client ended with an error.<br>"), std::string::npos);
  EXPECT_NE(fb.find("30 day history (oldest-newest)"), std::string::npos);
  EXPECT_NE(fb.find("<td bgcolor=\"#FF0000\">&nbsp;</td>"), std::string::npos);
  EXPECT_NE(fb.find("Messages from the last hour before completion :"), std::string::npos) << fb;
  EXPECT_NE(fb.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << fb;
  EXPECT_EQ(fb.find("<script>alert(1)"), std::string::npos);

  const auto missed = mail("ISP alert for node WINFS0001 at ");
  ASSERT_TRUE(missed) << trace_text();
  EXPECT_NE(missed->header("Subject").find("(Missed schedule)"), std::string::npos);
  EXPECT_EQ(missed->rcpt_to, std::vector<std::string>{"missed@example.test"});
  const std::string mb = body_of(*missed);
  EXPECT_NE(mb.find("Text thirteen: check the <b>start window</b><br>"), std::string::npos) << mb;
  EXPECT_NE(mb.find("<td bgcolor=\"#FFFF00\">&nbsp;</td>"), std::string::npos);
  EXPECT_EQ(mb.find("Messages from the last hour"), std::string::npos);
  EXPECT_EQ(mb.find("Explanation / Action to take"), std::string::npos);

  const auto done = mail("ISP information for node LNX0002 at ");
  ASSERT_TRUE(done) << trace_text();
  EXPECT_EQ(done->rcpt_to, std::vector<std::string>{"done@example.test"});
  const std::string db = body_of(*done);
  EXPECT_NE(db.find("The schedule for node LNX0002 has completed successfully"), std::string::npos);
  EXPECT_NE(db.find("ANE4952I (Session: 10, Node: LNX0002) Total number of objects inspected:    1,234<br>"),
            std::string::npos)
      << db;

  const auto special = mail("ISP message (ANR0407) occurred on server SRVA at ");
  ASSERT_TRUE(special) << trace_text();
  EXPECT_EQ(special->rcpt_to, std::vector<std::string>{"special@example.test"});
  EXPECT_NE(
      body_of(*special).find("<DIV class=tabwarn>ANR0407I Session 6 started for administrator ADMIN (Linux).</DIV>"),
      std::string::npos);

  const std::string log = read_all(data() / "maillog.txt");
  EXPECT_NE(log.find("Alert about failed schedule for LNX0001 on SRVA sent successfully to : fail@example.test"),
            std::string::npos)
      << log;
  EXPECT_NE(
      log.find("Info about completed schedule on SRVA had error sending to : not-an-address, error=invalid address"),
      std::string::npos)
      << log;
  EXPECT_NE(log.find("Info about completed schedule on SRVA sent successfully to : done@example.test"),
            std::string::npos);
  EXPECT_NE(log.find("Info about special message on SRVA sent successfully to : special@example.test"),
            std::string::npos);
}

}  // namespace
}  // namespace qorv::console
