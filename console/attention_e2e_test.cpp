// The attention checks of the real qorvmgr_serv (instance 2, test clock) on a simulated server
// whose attention switches are on, with a real SMTP server: every condition becomes an item of
// the overview, the log and the server's flags and is mailed once; an acknowledgement silences
// its item; an uploaded table that switches a check off removes its items and downloads again
// unchanged; a failing archive-log select raises nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "console/attention_checks.h"
#include "console/attention_record.h"
#include "core/base/service_env.h"
#include "core/records/local_settings_record.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "platform/clock.h"
#include "platform/tdatetime.h"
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

constexpr const char* kAttPassword = "ATTPW1";
constexpr uint16_t kAttCommandPort = 1954;  // instance 2, on the test's own address

using Rows = std::vector<std::vector<std::string>>;

Rows parse_rows(const std::string& payload) {
  Rows rows;
  size_t start = 0;
  while (start < payload.size()) {
    size_t end = payload.find('\x06', start);
    if (end == std::string::npos) end = payload.size();
    std::vector<std::string> cells;
    size_t c = start;
    while (c < end) {
      size_t d = payload.find('\x07', c);
      if (d == std::string::npos || d > end) d = end;
      cells.push_back(payload.substr(c, d - c));
      c = d + 1;
    }
    rows.push_back(cells);
    start = end + 1;
  }
  return rows;
}

class AttentionEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    b = testing::build_dir();
    for (const char* p : {"apps/qorvmgr_serv", "standin/dsmadmc", "standin/qorvsim"})
      ASSERT_TRUE(fs::exists(b / p)) << p;
    ASSERT_TRUE(sink.running()) << sink.error();
    fs::create_directories(sim());
    fs::create_directories(data() / "ATT1");
    port = testing::unused_loopback_port();
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "create", "ATT1",
                                   "--nodes", "5", "--days", "2", "--level", "8.1.12", "--address", "127.0.0.1",
                                   "--port", std::to_string(port), "--admin",
                                   std::string("ADMIN:") + kAttPassword},
                                  dir / "sim.txt", {"QORV_CLOCK=2026-12-16T05:59:00"}),
              0)
        << read_all(dir / "sim.txt");
    for (const char* kv : {"attention_db_pct=97", "attention_log_pct=96", "attention_requests=1",
                           "attention_scratch=1", "attention_wait_minutes=75", "attention_drives_offline=1",
                           "attention_paths_offline=1", "attention_archlog_free_mb=1200"})
      sim_set(kv);
    write_all(data() / "platform.conf", "admin_client = " + (b / "standin/dsmadmc").string() +
                                            "\nclient_level = 8.1.10.0\nallow = 127.0.0.1\n" + testing::listen_line());
    write_all(data() / "trace", "");
    write_records();
    ASSERT_TRUE(collector.start({(b / "apps/qorvmgr_serv").string(), "2", "--data-dir", data().string()},
                                {"QORV_CLOCK=" + clock_text, "QORV_SIM_DIR=" + sim().string()},
                                dir / "collector.txt"));
  }
  void TearDown() override {
    if (collector.running()) collector.signal(SIGTERM), collector.wait_exit(30s);
  }

  fs::path sim() const { return dir / "sim"; }
  fs::path data() const { return dir / "data"; }
  std::string trace_text() const { return read_all(data() / "qorv_trace.txt"); }
  bool wait_trace(const std::string& text, std::chrono::milliseconds limit) {
    return testing::wait_for_text(data() / "qorv_trace.txt", text, limit);
  }
  void sim_set(const std::string& kv) {
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "set", "ATT1", kv},
                                  dir / "sim.txt"),
              0)
        << read_all(dir / "sim.txt");
  }

  core::ClientOptions options() const {
    core::ClientOptions o;
    o.host = testing::test_address();
    o.port = kAttCommandPort;
    o.reply_timeout_ms = 30000;
    return o;
  }
  core::ClientReply ask(std::vector<std::string> f) const {
    core::RequestFields r;
    f.resize(6);
    for (size_t i = 0; i < 6; ++i) r.f[i] = f[i];
    r.f[6] = core::code_credential("OPER1");
    r.f[7] = core::code_credential(kAttPassword);
    return core::ProtocolClient(options()).request(core::join_request(r), 63, 9);
  }
  Rows overview() const { return parse_rows(ask({"Q", "", "F"}).payload); }
  // The overview row whose event holds the text; nullptr when none.
  static const std::vector<std::string>* find(const Rows& rows, const std::string& text) {
    for (const auto& r : rows)
      if (r.size() > 3 && r[3].find(text) != std::string::npos) return &r;
    return nullptr;
  }
  bool in_overview(const std::string& text) const { return find(overview(), text) != nullptr; }
  template <class F>
  static bool eventually(F f, std::chrono::milliseconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (f()) return true;
      std::this_thread::sleep_for(200ms);
    }
    return false;
  }
  size_t mails_about(const std::string& text) const {
    size_t n = 0;
    for (const auto& m : sink.messages())
      if (m.header("Subject").find("ISP (ATT1) ") == 0 && m.header("Subject").find(text) != std::string::npos) {
        // A plain-text mail of one body: that body alone.
        EXPECT_EQ(m.header("Content-Type"), "text/plain; charset=\"windows-1252\"");
        ++n;
      }
    return n;
  }
  // Mails whose subject ends with the event.
  size_t mails_of(const std::string& event) const {
    size_t n = 0;
    for (const auto& m : sink.messages()) {
      const std::string s = m.header("Subject");
      if (s.size() >= event.size() && s.compare(s.size() - event.size(), event.size(), event) == 0) ++n;
    }
    return n;
  }
  size_t runs_ended() const {
    const std::string t = trace_text();
    size_t k = 0;
    const std::string ended = "113 attthread ended";
    for (size_t p = t.find(ended); p != std::string::npos; p = t.find(ended, p + 1)) ++k;
    return k;
  }
  // Waits until `n` more check runs have ended.
  void wait_runs(size_t n) {
    const size_t have = runs_ended();
    ASSERT_TRUE(eventually([&] { return runs_ended() >= have + n; }, 60s));
  }
  void upload(const attrec_table& t) {
    const core::ClientReply r = core::ProtocolClient(options()).upload('J', attrec_to_image(t).str(), 63);
    ASSERT_EQ(r.text(), "OK") << r.error;
  }

  void write_records() {
    core::env().instance = 2;
    core::env().datapath = data().string() + "/";
    core::tservtable t{};
    for (int s = 0; s < core::kSlots; ++s) core::initservrec(t[s], s);
    core::tservrec& r = t[0];
    r.inuse = 1;
    r.address() = "127.0.0.1";
    r.name() = "ATT1";
    r.admin_id() = "ADMIN";
    r.port = std::to_string(port);
    for (size_t i = 0; i <= 10; ++i) r.genbol[i] = 0;
    std::string img = core::servtable_to_disk_image(t).str();
    qorv::testing::put_scrambled(img, 249, kAttPassword);
    write_all(data() / "servrec.dat", img);
    core::tsetrec set = core::default_setrec();
    set.smtp_host() = sink.host();
    set.smtp_port() = sink.port();
    set.attention_recipients() = "not an address, att@example.test";
    set.sender() = "collector@example.test";
    set.attention_remail_minutes() = 120;
    set.settings_version() = 63;
    write_all(data() / "settings.dat", set.to_disk_image().str());
    core::tlocsetrec loc;
    loc.slot() = 0;
    loc.min_scratch() = 2;   // at least 2 scratch volumes per library
    loc.min_archlog_gb() = 10;  // 10 GB free in the archive-log filespace
    fs::create_directories(data() / "ATT1");
    write_all(data() / "ATT1" / "locsetrec.dat", loc.to_image().str());
  }

  testing::TempDir dir;
  fs::path b;
  testing::SmtpSink sink;
  testing::ChildProcess collector;
  int port = 0;
  // One time line for the collector and every program the test starts beside it.
  const std::string clock_text =
      platform::SystemClock(platform::encode_date(2026, 12, 16) + platform::encode_time(5, 59, 0), 60)
          .test_clock_text();
};

TEST_F(AttentionEndToEnd, ConditionsRaiseMailAcknowledgeAndSwitchOff) {
  ASSERT_TRUE(wait_trace("113 att_init starting", 60s)) << trace_text() << read_all(dir / "collector.txt");
  ASSERT_TRUE(wait_trace("109 console ATT1 msgthreadssl starting", 60s)) << trace_text();
  ASSERT_TRUE(wait_trace(">>> delayedstart end", 30s)) << trace_text();
  ASSERT_EQ(read_all(data() / "errorlog.txt").find("activation exception"), std::string::npos)
      << "port 1954 is taken by another program";
  ASSERT_EQ(ask({"X", "", "Z", "D"}).payload.size(), kAttTableSize);

  // Every check every minute (I/O errors looked back on for two hours), mailed, due at once.
  attrec_table t = default_attrec();
  for (int i = 0; i <= 8; ++i) {
    t[static_cast<size_t>(i)].interval = i == 7 ? 120 : 1;
    t[static_cast<size_t>(i)].mail = 1;
  }
  // The I/O error comes through the console: said again until the console has shown it.
  auto last_emit = std::chrono::steady_clock::now() - 1h;
  auto emit_io_error = [&] {
    if (std::chrono::steady_clock::now() - last_emit < 5s) return;
    last_emit = std::chrono::steady_clock::now();
    testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", sim().string(), "emit", "ATT1",
                         "ANR8302E I/O error on drive DR01 (/dev/rmt0) (OP=WRITE, Error Number=5)."},
                        dir / "emit.txt", {"QORV_CLOCK=" + clock_text});
  };
  // Check 7 runs every two test hours (two real minutes): the error is in the server's I/O error
  // history before the table makes the check due, or its first run finds none.
  ASSERT_TRUE(eventually(
      [&] {
        if (read_all(data() / "ATT1" / "ioerror45.txt").find("ANR8302E") != std::string::npos) return true;
        emit_io_error();
        return false;
      },
      120s))
      << trace_text();
  upload(t);

  const std::vector<std::string> events = {
      "Database usage is 97 percent",
      "Log usage is 96 percent",
      "There are outstanding request(s) to be answered",
      "Library LIB1 has only 1 scratch volumes left",
      "has waited for 75 minutes",
      "in library LIB1 is offline",
      "The path from ATT1 to ",
      "The archive log filespace has less than 10 GB free space left",
      "There has been I/O error(s) within the last 120 minutes",
  };
  ASSERT_TRUE(eventually(
      [&] {
        const Rows rows = overview();
        if (!find(rows, "I/O error")) emit_io_error();
        for (const auto& e : events)
          if (!find(rows, e)) return false;
        return true;
      },
      120s))
      << [&] {
           std::string missing;
           const Rows rows = overview();
           for (const auto& e : events)
             if (!find(rows, e)) missing += e + "; ";
           return missing;
         }();
  const Rows rows = overview();
  for (const auto& r : rows) {
    ASSERT_EQ(r.size(), 8u);
    EXPECT_EQ(r[2], "ATT1");
    EXPECT_EQ(r[5], "active");
    EXPECT_EQ(r[7].rfind(r[4], 0), 0u) << r[7];
  }
  // The log holds them too, and the server record's flags show them.
  const Rows log = parse_rows(ask({"Q", "", "G"}).payload);
  for (const auto& e : events) {
    bool in_log = false;
    for (const auto& r : log) in_log = in_log || (r.size() == 6 && r[2].find(e) != std::string::npos);
    EXPECT_TRUE(in_log) << e;
  }
  const std::string rec = ask({"X", "", "C", "0"}).payload;
  ASSERT_EQ(rec.size(), 848u);
  EXPECT_EQ(rec[616], 1);  // an item not acknowledged
  EXPECT_EQ(rec[618], 1);  // items

  // Each item mailed once to the good address; the bad one logged as a failed send.
  for (const auto& e : events) ASSERT_TRUE(eventually([&] { return mails_about(e) >= 1; }, 30s)) << e;
  wait_runs(3);
  for (const auto& r : overview()) EXPECT_EQ(mails_of(" " + r[3]), 1u) << r[3];
  for (const auto& m : sink.messages()) EXPECT_EQ(m.rcpt_to, std::vector<std::string>{"att@example.test"});
  const std::string maillog = read_all(data() / "maillog.txt");
  EXPECT_NE(maillog.find("Attention alert for ATT1 had error sending to : not an address, error="), std::string::npos);
  EXPECT_NE(maillog.find("Attention alert for ATT1 sent successfully to : att@example.test"), std::string::npos);

  // An acknowledgement: the item shows who and when, then stays away while the condition lasts.
  const Rows before = overview();
  ASSERT_NE(find(before, "outstanding request"), nullptr);
  const std::string id = (*find(before, "outstanding request"))[7];
  EXPECT_EQ(ask({"P", "", "K", id}).text(), "OK");
  const Rows after = overview();
  const auto* acked = find(after, "outstanding request");
  ASSERT_NE(acked, nullptr);
  EXPECT_EQ((*acked)[5], "OPER1");
  EXPECT_NE((*acked)[6], "active");
  wait_runs(2);
  EXPECT_FALSE(in_overview("outstanding request"));
  EXPECT_TRUE(in_overview("Database usage"));
  const Rows log2 = parse_rows(ask({"Q", "", "G"}).payload);
  bool user_logged = false;
  for (const auto& r : log2) user_logged = user_logged || (r.size() == 6 && r[5] == id && r[3] == "OPER1");
  EXPECT_TRUE(user_logged);
  EXPECT_NE(read_all(data() / "auditcurrent.txt").find("Attention acknowledged " + id), std::string::npos);

  // A failing archive-log select raises nothing.
  sim_set("attention_fail_select=archlog_free_fs_mb");
  wait_runs(2);
  EXPECT_FALSE(in_overview("archive log"));

  // A table that switches the path check off, with no check due: its items go, and the table
  // downloads again byte for byte.
  attrec_table off = attrec_from_image(platform::RecordImage(ask({"X", "", "Z", "D"}).payload.data(), 672));
  for (tattrec& e : off) {
    e.lastrun = platform::encode_date(2026, 12, 20);
    e.nextrun = e.interval > 0 ? e.lastrun + e.interval * kAttMinute : 0;
  }
  off[6].interval = 0;
  off[6].nextrun = 0;
  upload(off);
  EXPECT_FALSE(in_overview("The path from"));
  EXPECT_TRUE(in_overview("Database usage"));
  EXPECT_EQ(ask({"X", "", "Z", "D"}).payload, attrec_to_image(off).str());
  EXPECT_EQ(read_all(data() / "attrec47.dat"), attrec_to_image(off).str());
}

}  // namespace
}  // namespace qorv::console
