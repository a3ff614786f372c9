// The message stores of the real qorvmgr_serv (instance 2, test clock) with three simulated servers: one read
// through the relay, one through the pipe and one z/OS server whose relayed console is EBCDIC.
// Lines of each kind land in their stores and batches, schedules are counted, the alert check
// mails unalerted error lines, I/O errors reach the history, the lists follow the server, console
// triggers run only what is allowed, filter uploads take effect at once, and the stores survive
// a watchdog restart and a collector restart.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <filesystem>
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
constexpr const char* kPassword = "MSGPW1";
constexpr uint16_t kCommandPort = 1954;  // instance 2, on the test's own address

class MessagesEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    b = testing::build_dir();
    for (const char* p : {"apps/qorvmgr_serv", "standin/dsmadmc", "standin/qorvsim", "standin/qorvsimserver"})
      ASSERT_TRUE(fs::exists(b / p)) << p;
    ASSERT_TRUE(sink.running()) << sink.error();
    fs::create_directories(sim());
    fs::create_directories(data() / "RELAY1" / "vault");
    write_all(data() / "RELAY1" / "vault" / "Nightly.job", "job\r\n");
    relay_port = testing::unused_loopback_port();
    make_server("RELAY1", "7.1.7", relay_port);
    pipe_port = testing::unused_loopback_port();
    make_server("PIPE1", "8.1.12", pipe_port);
    zos_port = testing::unused_loopback_port();
    make_server("ZOS1", "7.1.7", zos_port);
    sim_set("ZOS1", "console_ebcdic=1");
    for (auto [name, d] : {std::pair<const char*, testing::ChildProcess*>{"RELAY1", &relay_daemon}, {"ZOS1", &zos_daemon}}) {
      const fs::path out = dir / (std::string(name) + "-daemon.txt");
      ASSERT_TRUE(d->start({(b / "standin/qorvsimserver").string(), "--dir", sim().string(), name},
                           {std::string("QORV_CLOCK=") + kClock}, out));
      ASSERT_TRUE(testing::wait_for_text(out, "listening", 20s)) << read_all(out);
    }
    write_all(data() / "platform.conf", "admin_client = " + (b / "standin/dsmadmc").string() +
                                            "\nclient_level = 8.1.10.0\nallow = 127.0.0.1\n"
                                            "console_scripts = q_daily\nconsole_script_recipients = @example.test\n" +
                                            testing::listen_line());
    write_all(data() / "trace", "");
    write_records();
    start_collector();
  }
  void TearDown() override {
    if (collector.running()) collector.signal(SIGTERM), collector.wait_exit(30s);
    for (auto* d : {&relay_daemon, &zos_daemon})
      if (d->running()) d->signal(SIGTERM), d->wait_exit(10s);
  }
  void start_collector() {
    started = std::chrono::steady_clock::now();
    ASSERT_TRUE(collector.start({(b / "apps/qorvmgr_serv").string(), "2", "--data-dir", data().string()},
                                {std::string("QORV_CLOCK=") + kClock, "QORV_SIM_DIR=" + sim().string()},
                                dir / "collector.txt"));
  }

  fs::path sim() const { return dir / "sim"; }
  fs::path data() const { return dir / "data"; }
  std::string trace_text() const { return read_all(data() / "qorv_trace.txt"); }
  bool wait_trace(const std::string& text, std::chrono::milliseconds limit) {
    return testing::wait_for_text(data() / "qorv_trace.txt", text, limit);
  }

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
  // One console line on a simulated server, at the collector's time (a little behind it).
  void emit(const std::string& name, const std::string& text) {
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "emit", name, text},
                                  dir / "sim.txt", {std::string("QORV_CLOCK=") + current_test_time()}),
              0)
        << read_all(dir / "sim.txt");
  }
  std::string run_on(const std::string& name, const std::string& cmd) {
    write_all(dir / "dsm.sys", "SErvername  " + name + "\n   TCPServeraddress  127.0.0.1\n");
    testing::run_to_end({(b / "standin/dsmadmc").string(), "-se=" + name, "-id=admin", std::string("-pa=") + kPassword,
                         cmd},
                        dir / "cmd.txt", {"QORV_SIM_DIR=" + sim().string(), "DSM_DIR=" + dir.str(),
                                          std::string("QORV_CLOCK=") + current_test_time()});
    return read_all(dir / "cmd.txt");
  }
  std::string current_test_time() const {
    const auto real = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() - 2;
    const platform::TDateTime start = platform::encode_date(2026, 12, 16) + platform::encode_time(5, 59, 0) + base_shift;
    const auto t = platform::decode(start + (real > 0 ? real : 0) * 60 / 86400.0);
    char buf[64];
    snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d x60", t.year, t.month, t.day, t.hour, t.minute, t.second);
    return buf;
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
  const testing::ReceivedMail* wait_mail(const std::string& subject_part, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      mails = sink.messages();
      for (const auto& m : mails)
        if (m.header("Subject").find(subject_part) != std::string::npos) return &m;
      std::this_thread::sleep_for(100ms);
    }
    return nullptr;
  }

  void write_records() {
    core::env().instance = 2;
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
    server(2, "ZOS1", zos_port);
    t[2].os390 = 1;
    std::string img = core::servtable_to_disk_image(t).str();
    for (int s = 0; s < 3; ++s) qorv::testing::put_scrambled(img, static_cast<size_t>(s) * 848 + 249, kPassword);
    write_all(data() / "servrec.dat", img);
    core::tsetrec set = core::default_setrec();
    set.str[1] = sink.host();
    set.int_[18] = sink.port();
    set.str[6] = "ops@example.test";
    set.str[11] = "collector@example.test";
    set.bol[15] = 1;     // alerts on
    set.int_[1] = 17;    // errors, warnings and severe lines raise the alert level
    set.int_[2] = set.int_[16] = set.int_[17] = 1;  // mailed after a minute
    set.int_[100] = 63;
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
  testing::ChildProcess relay_daemon, zos_daemon, collector;
  std::vector<testing::ReceivedMail> mails;
  int relay_port = 0, pipe_port = 0, zos_port = 0;
  double base_shift = 0;
  std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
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
  const testing::ReceivedMail* spec = wait_mail("ISP message (ANR0407) occurred on server RELAY1", 60s);
  ASSERT_NE(spec, nullptr) << trace_text();
  EXPECT_EQ(spec->rcpt_to, std::vector<std::string>{"special@example.test"});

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
  base_shift = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() * 60 / 86400.0;
  start_collector();
  ASSERT_TRUE(wait_trace(">>> delayedstart end", 60s));
  EXPECT_TRUE(wait_batch({"X", "RELAY1", "J", "0", "", "1500"}, failed, 30s));
  EXPECT_TRUE(wait_batch({"X", "", "Y", "0", "E", "1500"}, severe, 30s));
}

}  // namespace
}  // namespace qorv::console
