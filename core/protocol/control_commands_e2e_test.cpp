// The control family against the real qorvmgr_serv (instance 1, port 1955, test clock) with the
// stand-in client and a simulated server: every wired command with its reply and the files it
// changes, server controls and the delete, the script-output mail reaching a real SMTP server,
// and hostile requests that are refused and change nothing.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/wire/portal_secret.h"
#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "testsupport/child_process.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/old_records.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qorv::testing::read_all;
using qorv::testing::write_all;

// Starting instant for the collector; SetUp gives the simulator the same instant without the
// suffix, so both begin on one date. It is a Wednesday, and the schedule row in the first test
// expects the following Monday, 2026-12-21, as the next run, so moving this date can change that
// expected reply.
constexpr const char* kClock = "2026-12-16T05:59:00 x60";
constexpr const char* kCtrlPassword = "CTRLPW42";
constexpr uint16_t kPort = 1955;
// Content offered by the writes that must be refused. The last test ends by searching the files
// under its folder for it, so no fixture may contain this word.
constexpr const char* kHostile = "HOSTILE-WRITE";

// The count form of the string constructor is needed: appending the literal "\0" would add
// nothing, because a C string ends at its first NUL.
std::string nul_ended(const std::string& s) { return s + std::string(1, '\0'); }

// A write or delete that was not done answers so: "<command> refused "<name>" : <why>".
bool refused(const ClientReply& r, const std::string& command) {
  // The return code is 0 for a refusal as well as for success, so only the text tells them apart.
  // The prefix test comes before back(), which must not be called on an empty payload.
  return r.complete && r.retcode() == 0 && r.payload.rfind(command + " refused \"", 0) == 0 &&
         r.payload.back() == '\0';
}

// Each test gets its own data folder, simulator state, mail sink and collector process, but the
// address and port are shared, so two of these tests running at once would compete for the port.
class ControlCommandsEndToEnd : public ::testing::Test {
 protected:
  // Everything the collector finds in its data folder is written before it starts. A failed ASSERT
  // here skips the test body, while TearDown still runs.
  void SetUp() override {
    b = testing::build_dir();
    for (const char* p : {"apps/qorvmgr_serv", "standin/dsmadmc", "standin/qorvsim"})
      ASSERT_TRUE(fs::exists(b / p)) << p;
    // The sink has to be up before write_records, which copies its host and port into
    // settings.dat.
    ASSERT_TRUE(sink.running()) << sink.error();
    fs::create_directories(dir / "sim");
    // create_directories makes missing parents too, so this line also creates the data folder
    // itself.
    fs::create_directories(data() / "secrets");
    fs::create_directories(data() / "myfiles");
    // Name, address, port, administrator and password must agree with the record that
    // write_records stores for slot 0, or the collector could not log on to the simulated server.
    ASSERT_EQ(testing::run_to_end({(b / "standin/qorvsim").string(), "--dir", (dir / "sim").string(), "create", "SRV1",
                                   "--nodes", "5", "--days", "2", "--level", "8.1.12", "--address", "127.0.0.1",
                                   "--port", "1500", "--admin", std::string("ADMIN:") + kCtrlPassword},
                                  dir / "sim.txt", {"QORV_CLOCK=2026-12-16T05:59:00"}),
              0)
        << read_all(dir / "sim.txt");
    write_all(data() / "platform.conf",
              "admin_client = " + (b / "standin/dsmadmc").string() + "\nclient_level = 8.1.10.0\n" +
                  testing::listen_line());
    write_all(data() / "trace", "");
    write_records();
    // A collector of an earlier test with this address may hold the port for a while: start
    // again until it is ours.
    for (int attempt = 0;; ++attempt) {
      // The collector runs as a separate process and learns its clock, data folder and simulator
      // folder only from these arguments and variables; changes to records inside the test process
      // do not reach it.
      ASSERT_TRUE(collector.start({(b / "apps/qorvmgr_serv").string(), "1", "--data-dir", data().string()},
                                  {std::string("QORV_CLOCK=") + kClock, "QORV_SIM_DIR=" + (dir / "sim").string()},
                                  dir / "collector.txt"));
      // The end marker is written whether or not the port could be taken, so the next line still
      // has to look for the activation exception.
      ASSERT_TRUE(testing::wait_for_text(data() / "qorv_trace.txt", ">>> delayedstart end", 60s))
          << read_all(dir / "collector.txt");
      if (trace_text().find("activation exception") == std::string::npos) break;
      collector.signal(SIGTERM);
      collector.wait_exit(30s);
      // Attempts 0 to 39 pass this check and lead to another start; attempt 40, the 41st start,
      // fails the test. The pauses alone then add up to two minutes.
      ASSERT_LT(attempt, 40) << "port 1955 at " << testing::test_address() << " stays taken by another program";
      // Without removing the old trace, the next wait would find the previous attempt's end marker
      // at once and judge a collector that has not finished starting.
      fs::remove(data() / "qorv_trace.txt");
      std::this_thread::sleep_for(3s);
    }
  }
  // The collector's output is attached only when the test has failed already, so the extra
  // ADD_FAILURE never turns a passing test into a failing one.
  void TearDown() override {
    if (HasFailure()) {
      int status = 0;
      // A wait of 0 ms merely asks whether the process has ended; status is used only in the
      // branch where it has.
      const bool ended = collector.wait_exit(0ms, &status);
      ADD_FAILURE() << "collector " << (ended ? "had ended, status " + std::to_string(status) : "still runs")
                    << "; its output:\n" << read_all(dir / "collector.txt").substr(0, 4000);
    }
    // The comma keeps both calls under the one condition. Waiting for the exit matters because the
    // next test needs the same port, and the data folder is about to be removed.
    if (collector.running()) collector.signal(SIGTERM), collector.wait_exit(30s);
  }

  // servrec.dat with SRV1 in slot 0, settings.dat with the mail server, the report folder and
  // a command time-out of 15 minutes.
  void write_records() {
    // This sets the data path of the test's own process. The collector gets its path through
    // --data-dir.
    env().datapath = data().string() + "/";
    tservtable t{};
    // Every slot is initialised, not just slot 0, so that the unused ones count as free: the L
    // reply expects SRV1 followed by empty names.
    for (int s = 0; s < kSlots; ++s) initservrec(t[s], s);
    tservrec& r = t[0];
    r.inuse = 1;
    r.address() = "127.0.0.1";
    r.name() = "SRV1";
    r.admin_id() = "ADMIN";
    r.port = "1500";
    r.tsmvers = 0;
    for (size_t i = 0; i <= 10; ++i) r.genbol[i] = 0;
    std::string img = servtable_to_disk_image(t).str();
    // The password is put into the finished image instead of the record, so this must come after
    // the conversion to bytes. The offset counts from the start of the image, where slot 0 lies,
    // and depends on the record layout.
    qorv::testing::put_scrambled(img, 249, kCtrlPassword);
    write_all(data() / "servrec.dat", img);

    // Starting from the defaults leaves only the values these tests rely on to be set by hand.
    tsetrec set = default_setrec();
    set.smtp_host() = sink.host();
    set.smtp_port() = sink.port();
    set.helo_name() = "collector.test";
    set.sender() = "collector@example.test";
    // Y/I looks for its file here, which is why the old.pdf case expects myfiles/old.pdf to
    // disappear.
    set.report_folder() = data().string() + "/myfiles/";
    set.command_timeout_minutes() = 15;
    set.settings_version() = 63;
    write_all(data() / "settings.dat", set.to_disk_image().str());
  }

  fs::path data() const { return dir / "data"; }
  // The marker for a missing file lets one comparison tell an absent file from an empty one; the
  // case table uses the same marker as the expected content after a delete or a refused write.
  std::string file(const std::string& rel) const {
    return fs::exists(data() / rel) ? read_all(data() / rel) : std::string("<none>");
  }
  // Read anew at each call, since the collector keeps writing to the file and U/B starts it over.
  std::string trace_text() const { return file("qorv_trace.txt"); }

  static ProtocolClient client() {
    ClientOptions o;
    o.host = testing::test_address();
    o.port = kPort;
    o.reply_timeout_ms = 30000;
    return ProtocolClient(o);
  }
  // F0..F5 as given, the administrator's credentials coded, scrambled with key 9.
  static ClientReply ask(const std::vector<std::string>& f, int16_t version = 63) {
    // Fields that are not given keep their default, and any beyond the sixth are ignored, so a
    // test cannot overwrite the credentials in F6 and F7 by accident.
    RequestFields r;
    for (size_t i = 0; i < 6 && i < f.size(); ++i) r.f[i] = f[i];
    r.f[6] = code_credential("ADMIN");
    r.f[7] = code_credential(kCtrlPassword);
    return client().request(join_request(r), version, 9);
  }
  ClientReply ask98(const std::vector<std::string>& f) const {
    // The test never writes this secret itself. EXPECT is used since ASSERT can only return from a
    // void function; if the secret is missing, the request still goes out with empty fields after
    // the failure is recorded.
    auto secret = load_portal_secret((data() / "secrets").string());
    EXPECT_TRUE(secret.has_value());
    RequestFields r;
    for (size_t i = 0; i < 6 && i < f.size(); ++i) r.f[i] = f[i];
    // Version 98 requests carry the portal secret in both credential fields, where an ordinary
    // request has the coded administrator name and password.
    r.f[6] = r.f[7] = secret.value_or("");
    return client().request(join_request(r), 98, 3);
  }
  bool audited(const std::string& server, const std::string& text) const {
    // The #7 on either side makes the match exact: looking for "cancel process 7" does not find an
    // entry for "cancel process 77". The server has to be spelled as the request spelled it.
    return ask({"Q", "", "C"}).payload.find("\aADMIN\a" + server + "\a" + text + "\a") != std::string::npos;
  }
  // Polls until the condition holds (real time).
  static bool eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
    // The steady clock keeps the limit in real time, whatever clock the collector is given.
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (cond()) return true;
      std::this_thread::sleep_for(100ms);
    }
    // One last look after the deadline catches a change that came during the final sleep, and
    // guarantees at least one check even with a limit of zero.
    return cond();
  }
  // True when SRV1's activity log shows the command (the stand-in logs every command it runs).
  static bool server_ran(const std::string& cmd) {
    ClientReply r = ask({"C", "SRV1", "select message from actlog where msgno=2017"});
    // The closing #7 ends the message column, so a longer command that merely begins with the same
    // text does not count.
    return r.retcode() == 0 && r.payload.find("issued command: " + cmd + "\a") != std::string::npos;
  }
  // Asked from the running collector, so the O/L case compares two replies and needs no version
  // number that would have to be kept up to date here.
  std::string version_text() const { return client().request("G\a", 70, 0).text(); }

  // Members are destroyed in reverse order, so the folder, declared first, goes last, after the
  // collector and the sink that may still use it.
  testing::TempDir dir;
  fs::path b;
  testing::SmtpSink sink;
  testing::ChildProcess collector;
};

TEST_F(ControlCommandsEndToEnd, EveryWiredCommandAnswersAndChangesItsFiles) {
  // Mixed line ends on purpose: the E reply must come back with CR LF after each line.
  write_all(data() / "cusfilter.txt", "ANR1234\nANR9999E\r\n");
  write_all(data() / "SRV1" / "specalert.txt", "ANR0001");
  fs::create_directories(data() / "SRV1" / "vault");
  write_all(data() / "SRV1" / "vault" / "note.txt", "v1\nv2");
  // Each row ends with \x06 and a line break. The Q/B reply keeps the \x06, drops the line breaks
  // and has no closing NUL, unlike the other replies.
  write_all(data() / "rows.txt", "a\a1\a\x06\r\nb\a2\a\x06\r\n");
  write_all(data() / "myfiles" / "old.pdf", "%PDF");
  write_all(data() / "stale.vms", "x");
  // The literals are split after \xa4 because a hex escape swallows every hex digit that follows:
  // "\xa41" would be read as one escape.
  const std::string cust = "anna\xa4" "1secret1\xa4" "2SRV1\xa4" "3DOM1\r\nbert\xa4" "1secret2\xa4" "2SRV1\xa4" "3DOM2";
  // On disk without the passwords: they are kept protected in the secrets folder.
  const std::string cust_file = "anna\xa4" "1\xa4" "2SRV1\xa4" "3DOM1\r\nbert\xa4" "1\xa4" "2SRV1\xa4" "3DOM2\r\n";

  struct Case {
    std::vector<std::string> f;  // F0..F5
    std::string payload;         // the reply as it arrives
    std::string rel;             // the file it changes ("" none)
    std::string content;         // what that file then holds ("<none>": deleted)
  } cases[] = {
      {{"L", ""}, nul_ended("SRV1" + std::string(31, '\a')), "", ""},
      {{"P", "", "B", cust}, nul_ended("OK"), "customerlist.txt", cust_file},
      {{"O", "", "B"}, nul_ended(cust + "\r\n"), "", ""},
      {{"P", "SRV1", "A", "NODE1\nTEST*"}, nul_ended("OK"), "SRV1/nodefilter.txt", "NODE1\r\nTEST*\r\n"},
      {{"O", "srv1", "a"}, nul_ended("NODE1\r\nTEST*\r\n"), "", ""},
      {{"P", "SRV1", "C", "call Joe"}, nul_ended("OK"), "SRV1/notepad.txt", "call Joe\r\n"},
      {{"O", "SRV1", "C"}, nul_ended("call Joe\r\n"), "", ""},
      {{"O", "SRV1", "D"}, nul_ended("ANR0001\r\n"), "", ""},
      {{"E", ""}, nul_ended("ANR1234\r\nANR9999E\r\n"), "", ""},
      {{"B", "", "ANR0999E\nANR2222W"}, nul_ended("OK"), "cusfilter.txt", "ANR0999E\r\nANR2222W\r\n"},
      {{"E", ""}, nul_ended("ANR0999E\r\nANR2222W\r\n"), "", ""},
      {{"P", "SRV1", "D", "ANR0002"}, nul_ended("OK"), "SRV1/specalert.txt", "ANR0002\r\n"},
      {{"O", "SRV1", "D"}, nul_ended("ANR0002\r\n"), "", ""},
      {{"P", "", "H", "ANE4991"}, nul_ended("OK"), "specmsgrecv.txt", "ANE4991\r\n"},
      {{"P", "", "G", "weekly.re1", "SCHED=A2,C0,D23"}, nul_ended("OK"), "weekly.re1", "SCHED=A2,C0,D23\r\n"},
      // A schedule that can never run is refused, and nothing is stored.
      {{"P", "", "G", "monthly.rea", "TITLE=x\nSCHED=A1,D6"},
       nul_ended("P/G refused \"monthly.rea\" : SCHED has no day of the month (B): the job would never run"),
       "monthly.rea", "<none>"},
      {{"P", "", "G", "night.re1", "SCHED=A3,D24"},
       nul_ended("P/G refused \"night.re1\" : the SCHED hour 24 is not 0 to 23: the job would never run"), "night.re1",
       "<none>"},
      {{"K", "SRV1", "NODE0001\nNODE0002"}, nul_ended("OK"), "SRV1/nodelist.dat", "NODE0001\r\nNODE0002\r\n"},
      {{"J", "SRV1"}, nul_ended("NODE0001\r\nNODE0002\r\n"), "", ""},
      {{"P", "", "E", "daily.nos", "NODE0001"}, nul_ended("OK"), "daily.nos", "NODE0001\r\n"},
      {{"O", "", "K", "A", "daily"}, nul_ended("NODE0001\r\n"), "", ""},
      {{"P", "", "X", "custtext1.txt", "<b>Note</b>"}, nul_ended("OK"), "custtext1.txt", "<b>Note</b>\r\n"},
      {{"O", "", "X", "custtext1.txt"}, nul_ended("<b>Note</b>\r\n"), "", ""},
      {{"P", "SRV1", "Y", "mylist.txt", "x\ny"}, nul_ended("OK"), "SRV1/mylist.txt", "x\r\ny\r\n"},
      {{"O", "SRV1", "Y", "mylist.txt"}, nul_ended("x\r\ny\r\n\a"), "", ""},
      {{"O", "SRV1", "Z", "note.txt"}, nul_ended("v1\r\nv2\r\n\a"), "", ""},
      {{"Q", "", "B", "rows.txt"}, "a\a1\a\x06" "b\a2\a\x06", "", ""},
      {{"O", "", "F"}, nul_ended(data().string() + "/"), "", ""},
      {{"O", "", "L"}, nul_ended(version_text()), "", ""},
      {{"Y", "", "B", "", "stale.vms"}, nul_ended("OK"), "stale.vms", "<none>"},
      {{"Y", "", "I", "", "old.pdf"}, nul_ended("OK"), "myfiles/old.pdf", "<none>"},
      {{"A", "SRV1"}, nul_ended("OK"), "", ""},
      {{"Y", "SRV1", "E"}, nul_ended("OK"), "", ""},
      {{"U", "SRV1", "N"}, nul_ended("OK"), "", ""},
      // The report schedule: the job stored above, due on Monday 2026-12-21 at 23:00.
      {{"O", "", "G"}, nul_ended("weekly.re1\r\n46377.9583333333\r\n"), "", ""},
      {{"G", "", ""}, nul_ended("OK"), "", ""},  // no such command
  };
  // The rows depend on their order: E is read before and after B replaces the list, and O/G
  // reports the job that P/G stored. Its 46377.9583333333 is a day number: 46377 days after
  // 1899-12-30 is 2026-12-21, and .9583333333 is 23/24 of a day, so 23:00.
  for (const auto& c : cases) {
    ClientReply r = ask(c.f);
    // Rows such as L and E have only two fields, hence the size check before F2 is used.
    const std::string what = c.f[0] + (c.f.size() > 2 ? "/" + c.f[2] : "");
    EXPECT_EQ(r.retcode(), 0) << what;
    EXPECT_EQ(r.payload, c.payload) << what;
    if (!c.rel.empty()) {
      EXPECT_EQ(file(c.rel), c.content) << what;
    }
  }
  EXPECT_EQ(ask98({"O", "", "B"}).text(), cust + "\r\n");  // the customer portal's own command
  // The passwords passed through the P/B request and the O/B reply by now, so this covers both
  // directions.
  EXPECT_EQ(trace_text().find("secret1"), std::string::npos);
  EXPECT_TRUE(audited("SRV1", "Error message flag reset"));
  EXPECT_TRUE(audited("SRV1", "Attention signal reset"));

  // The trace switch: the state read, off, on, the reset.
  EXPECT_EQ(ask({"U", "", "C"}).text().rfind("ON. Size of trace file : ", 0), 0u);
  EXPECT_EQ(ask({"U", "", "F"}).payload, nul_ended("OK"));
  // trace.txt follows the switch, gone after F and back after O, while the trace lines themselves
  // go to qorv_trace.txt.
  EXPECT_FALSE(fs::exists(data() / "trace.txt"));
  EXPECT_EQ(ask({"U", "", "c"}).text().rfind("OFF. Size of trace file : ", 0), 0u);
  EXPECT_EQ(ask({"U", "", "O"}).payload, nul_ended("OK"));
  EXPECT_TRUE(fs::exists(data() / "trace.txt"));
  // This line must be seen before the reset; otherwise its absence after U/B would prove nothing.
  EXPECT_NE(trace_text().find("Starting trace manually"), std::string::npos);
  EXPECT_EQ(ask({"U", "", "B"}).payload, nul_ended("OK"));
  EXPECT_NE(trace_text().find("Starting trace after manual file reset"), std::string::npos);
  EXPECT_EQ(trace_text().find("Starting trace manually"), std::string::npos);  // the file began anew

  // R: started without waiting, each with the request's administrator; the server runs them.
  EXPECT_EQ(ask({"R", "SRV1", "cancel process 77", "A"}).payload, nul_ended("OK"));
  // Sub-letter B takes several commands, one per line, and the lower-case letter must work as
  // well.
  EXPECT_EQ(ask({"R", "SRV1", "cancel process 78\ncancel process 79", "b"}).payload, nul_ended("OK"));
  for (const char* cmd : {"cancel process 77", "cancel process 78", "cancel process 79"}) {
    // The OK arrives before the command has run, so the server's log is polled.
    EXPECT_TRUE(eventually([&] { return server_ran(cmd); }, 30s)) << cmd;
    EXPECT_TRUE(audited("SRV1", cmd)) << cmd;
  }
  EXPECT_EQ(trace_text().find(kCtrlPassword), std::string::npos);
}

TEST_F(ControlCommandsEndToEnd, OfflineOnlineAndDeleteAServer) {
  // Makes sure the server's entry exists first, so that finding none after the delete means it was
  // removed.
  ASSERT_NE(file("client/dsm.sys").find("SLOT_0"), std::string::npos) << file("client/dsm.sys");
  EXPECT_EQ(ask({"T", "SRV1", "F"}).payload, nul_ended("OK"));
  // The explicit length 3 is needed because the bytes contain a NUL, which would otherwise cut the
  // string short.
  EXPECT_EQ(file("servrec.dat").substr(0, 3), std::string("\x01\x01\x00", 3));  // in use, offline by choice
  EXPECT_NE(trace_text().find(">>> stopconsole stopping, serv=SRV1"), std::string::npos);
  EXPECT_TRUE(audited("SRV1", "Server is set offline manually"));
  EXPECT_EQ(ask({"T", "SRV1", "o"}).payload, nul_ended("OK"));
  EXPECT_EQ(file("servrec.dat").substr(0, 3), std::string("\x01\x00\x00", 3));
  EXPECT_NE(trace_text().find(">>> startconsole starting, serv=SRV1"), std::string::npos);
  EXPECT_TRUE(audited("SRV1", "Server is set online manually"));

  // Not the server of that name: nothing deleted, but audited and saved.
  EXPECT_EQ(ask({"D", "", "SRV1 x'"}).payload, nul_ended("OK"));
  EXPECT_EQ(file("servrec.dat")[0], 1);
  // The audit keeps the name exactly as F2 gave it, even though it matches no server.
  EXPECT_TRUE(audited("SRV1 x'", "ISP server deleted"));

  fs::create_directories(data() / "SRV1" / "vault");
  for (const char* f : {"vaultcontent.txt", "return_from_vault.txt", "checkout.log", "checkin.txt", "vault.txt"})
    write_all(data() / "SRV1" / "vault" / f, "x");
  // The lower-case name still finds SRV1, while the trace and the audit below show it as typed.
  EXPECT_EQ(ask({"D", "", "srv1"}).payload, nul_ended("OK"));
  EXPECT_EQ(file("servrec.dat")[0], 0);
  EXPECT_EQ(ask({"L", ""}).payload, nul_ended(std::string(31, '\a')));
  for (const char* f : {"vaultcontent.txt", "return_from_vault.txt", "checkout.log", "checkin.txt", "vault.txt"})
    EXPECT_FALSE(fs::exists(data() / "SRV1" / "vault" / f)) << f;
  EXPECT_EQ(file("client/dsm.sys").find("SLOT_0"), std::string::npos);
  EXPECT_NE(trace_text().find(" deleting server : srv1"), std::string::npos);
  EXPECT_TRUE(audited("srv1", "ISP server deleted"));
  EXPECT_EQ(ask({"C", "SRV1", "q st"}).retcode(), 9995);  // gone
}

TEST_F(ControlCommandsEndToEnd, AScriptsOutputReachesTheMailServer) {
  EXPECT_EQ(ask({"Y", "SRV1", "G", "Q_DAILY", "ops@example.test, lead@example.test"}).payload, nul_ended("OK"));
  // The OK came before the script ran. ASSERT stops the test here if no mail arrives, since the
  // next line takes the first message.
  ASSERT_TRUE(sink.wait_for(1, 60000)) << trace_text();
  const testing::ReceivedMail m = sink.messages().at(0);
  EXPECT_EQ(m.mail_from, "collector@example.test");
  // The single list in F4 becomes two envelope recipients, with the blank after the comma removed.
  EXPECT_EQ(m.rcpt_to, (std::vector<std::string>{"ops@example.test", "lead@example.test"}));
  EXPECT_EQ(m.header("Subject"), "Output of executing script Q_DAILY on server SRV1");
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0].content_type, "text/plain");
  EXPECT_NE(m.parts[0].body.find("ANR1462I RUN: Command script Q_DAILY completed successfully."), std::string::npos)
      << m.parts[0].body;
  EXPECT_TRUE(eventually([&] { return file("maillog.txt").find("Result of server script run on SRV1 was sent "
                                                               "successfully to : ops@example.test, lead@example.test") !=
                                      std::string::npos; },
                         10s))
      << file("maillog.txt");
  // Once the thread has reported its end, the trace covers the whole job and the password check
  // below looks at all of it.
  EXPECT_TRUE(eventually([&] { return trace_text().find("111 scrmailthread ended, id=0") != std::string::npos; }, 10s));
  EXPECT_EQ(trace_text().find(kCtrlPassword), std::string::npos);

  // Hostile scripts and recipients run nothing and mail nothing.
  for (const auto& [script, rcpt] : std::vector<std::pair<std::string, std::string>>{
           {"Q_DAILY X", "ops@example.test"}, {"Q'DAILY", "ops@example.test"}, {"Q\"D", "ops@example.test"},
           {"Q_DAILY", "ops@example.test\r\nBcc: x@example.test"}, {"Q_DAILY", "not an address"}})
    EXPECT_EQ(ask({"Y", "SRV1", "G", script, rcpt}).payload, nul_ended("OK")) << script;
  // Refused requests also answer OK, so only their effects can be checked. The pause gives a mail
  // sent by mistake time to arrive before the count.
  std::this_thread::sleep_for(1s);
  EXPECT_EQ(sink.messages().size(), 1u);
  EXPECT_NE(file("errorlog.txt").find("111 run_script_mail refused : script name \"Q'DAILY\""), std::string::npos);
  EXPECT_FALSE(server_ran("run Q'DAILY"));
}

TEST_F(ControlCommandsEndToEnd, HostileRequestsAreRefusedAndChangeNothing) {
  testing::TempDir outside;
  write_all(outside / "victim.txt", "victim");
  // From the data folder the first ".." reaches this test's temporary folder and the second its
  // parent, so the name points at the victim only while both temporary folders lie side by side.
  const std::string out_rel = "../../" + outside.path().filename().string() + "/victim.txt";  // from D
  write_all(data() / "SRV1" / "qorv_alert.cmd", "#!/bin/sh\nexit 0\n");
  const std::vector<std::string> kept = {"settings.dat",   "servrec.dat", "platform.conf", "instancekey.txt",
                                         "client/dsm.sys", "auditcurrent.txt", "SRV1/qorv_alert.cmd"};
  std::vector<std::string> secrets;
  for (const auto& e : fs::directory_iterator(data() / "secrets")) secrets.push_back("secrets/" + e.path().filename().string());
  // secrets[0] is used in the name lists below and must exist.
  ASSERT_FALSE(secrets.empty());
  // Both the kept list and the logs list expect this file to be there at the end.
  write_all(data() / "auditcurrent.txt", "");

  // Names from D, and from S.
  std::vector<std::string> d_names = {out_rel, (outside / "victim.txt").string(), "C:\\victim.txt", "..\\settings.dat",
                                      "sub/../../settings.dat", "settings.dat", "servrec.dat", "platform.conf",
                                      "instancekey.txt", "client/dsm.sys", "client\\dsm.sys", "SRV1/qorv_alert.cmd",
                                      "secrets", secrets[0]};
  // The logs may be read, never changed.
  const std::vector<std::string> logs = {"qorv_trace.txt", "errorlog.txt", "auditcurrent.txt", "maillog.txt"};
  const std::vector<std::string> s_names = {"../settings.dat", "qorv_alert.cmd", "..\\" + secrets[0], "/etc/passwd",
                                            "../servrec.dat", "../" + out_rel};
  for (const auto& n : d_names) {
    const ClientReply x = ask({"O", "", "X", n});
    // Reads are judged by content: "admin_client" would come from platform.conf and "victim" from
    // the file outside.
    EXPECT_EQ(x.payload.find("admin_client"), std::string::npos) << n;
    EXPECT_EQ(x.payload.find("victim"), std::string::npos) << n;
    EXPECT_NE(ask({"Q", "", "B", n}).retcode(), 0) << n;  // no reply
    for (const char* p : {"E", "X", "G"})
      EXPECT_TRUE(refused(ask({"P", "", p, n, kHostile}), std::string("P/") + p)) << n;
    EXPECT_TRUE(refused(ask({"Y", "", "B", "", n}), "Y/B")) << n;
    // Y/I starts in myfiles, one level below the data folder, so the extra "../" leads back to the
    // same target.
    EXPECT_TRUE(refused(ask({"Y", "", "I", "", "../" + n}), "Y/I")) << n;
  }
  for (const auto& n : logs) {
    for (const char* p : {"E", "X"}) EXPECT_TRUE(refused(ask({"P", "", p, n, kHostile}), std::string("P/") + p)) << n;
    EXPECT_TRUE(refused(ask({"Y", "", "B", "", n}), "Y/B")) << n;
    EXPECT_TRUE(fs::exists(data() / n)) << n;
  }
  for (const auto& n : s_names) {
    // For a known server the O/Y and O/Z replies end with #7 even when there is no text, so a lone
    // #7 means nothing was read.
    EXPECT_EQ(ask({"O", "SRV1", "Y", n}).payload, nul_ended("\a")) << n;
    EXPECT_EQ(ask({"O", "SRV1", "Z", "../" + n}).payload, nul_ended("\a")) << n;
    EXPECT_TRUE(refused(ask({"P", "SRV1", "Y", n, kHostile}), "P/Y")) << n;
  }
  EXPECT_EQ(ask({"O", "", "K", "A", "../../x"}).payload, nul_ended(""));
  // Server names with quotes and blanks name no server: nothing done.
  for (const char* serv : {"SRV1 '", "SRV1\"", "'SRV1'", "SRV1 x"}) {
    // The OK says nothing about the effect; the offline byte in servrec.dat and the search for
    // process 55 further down show that nothing was done.
    EXPECT_EQ(ask({"T", serv, "F"}).payload, nul_ended("OK")) << serv;
    EXPECT_EQ(ask({"R", serv, "cancel process 55", "A"}).payload, nul_ended("OK")) << serv;
  }
  // The customer portal sends nothing of this family but O/B.
  EXPECT_EQ(ask98({"P", "", "B", std::string("mallory\xa4") + "1x"}).retcode(), 9994);
  EXPECT_EQ(ask98({"O", "", "X", "settings.dat"}).retcode(), 9994);
  EXPECT_EQ(ask98({"Y", "SRV1", "G", "Q_DAILY", "ops@example.test"}).retcode(), 9994);

  for (const auto& rel : kept) EXPECT_TRUE(fs::exists(data() / rel)) << rel;
  for (const auto& rel : secrets) EXPECT_TRUE(fs::exists(data() / rel)) << rel;
  EXPECT_EQ(read_all(outside / "victim.txt"), "victim");
  EXPECT_EQ(file("SRV1/qorv_alert.cmd"), "#!/bin/sh\nexit 0\n");
  // A write that kept just the last part of "SRV1/qorv_alert.cmd" would have landed here.
  EXPECT_FALSE(fs::exists(data() / "qorv_alert.cmd"));
  EXPECT_FALSE(fs::exists(data() / "customerlist.txt"));
  EXPECT_EQ(file("servrec.dat").substr(0, 2), std::string("\x01\x00", 2));  // still in use, not offline by choice
  // No hostile text landed in any file (the trace shows the requests themselves).
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    // The walk starts at the temporary folder, so the simulator's files and the collector's output
    // are searched along with the data.
    if (!e.is_regular_file() || e.path().filename() == "qorv_trace.txt") continue;
    EXPECT_EQ(read_all(e.path()).find(kHostile), std::string::npos) << e.path();
  }
  EXPECT_FALSE(server_ran("cancel process 55"));
  const std::string errors = file("errorlog.txt");
  EXPECT_NE(errors.find(" O/X refused \"settings.dat\" : "), std::string::npos);
  EXPECT_NE(errors.find(" P/Y refused \"qorv_alert.cmd\" : the name is one of the collector's own files"),
            std::string::npos);
  EXPECT_NE(errors.find(" Y/B refused \"servrec.dat\" : "), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
