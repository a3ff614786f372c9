// The downloads against the real qorvmgr_serv (instance 1, port 1955) with the stand-in client
// and a simulated server: one table of requests with the reply each must give, the masks, the
// files by name, and hostile names that are refused and change nothing.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "core/protocol/record_images_test_util.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/wire/portal_secret.h"
#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qorv::testing::read_all;
using qorv::testing::write_all;

constexpr uint16_t kPort = 1955;
// The simulated SRV1 listens here. The same number goes to qorvsim in SetUpTestSuite and into the
// server record in write_records, so the two have to stay equal.
constexpr int kSimPort = 1631;
constexpr const char* kAdminPw = "SIMPW551";
constexpr const char* kSmtpPw = "SmtpPw-e2e-0123456789-0123456789";  // longer than the mask
constexpr const char* kVendorPw = "VendorPw-e2e";
// 22 characters, which is the length byte 0x16 in front of each mask checked below. The mask is
// shorter than the 32-character SMTP password, so a mask merely laid over that password would
// leave ten of its characters visible behind it.
const std::string kMask(22, 'X');
// The explicit length carries the string past its NUL byte. That byte, 0x01 and 0xff would show up
// a report file that was converted or cut like text on its way out.
const std::string kPdf("%PDF-1.4\n\0\x01\xff trailer", 19);

std::string standin(const char* name) { return (qorv::testing::build_dir() / "standin" / name).string(); }

// Each call builds its own client, so no request depends on the connection of an earlier one.
// Version 63 serves the administrator requests; the customer portal test passes 98.
ClientReply ask(const RequestFields& r, int16_t version = 63) {
  ClientOptions o;
  o.host = qorv::testing::test_address();
  o.port = kPort;
  o.reply_timeout_ms = 30000;
  return ProtocolClient(o).request(join_request(r), version, 11);
}

// Builds the fields in wire order: letter, server, four parameters, user, password. For X, p1 is
// the sub-letter, and under sub-letter Z, p2 selects the command and p3 and p4 are its arguments.
RequestFields x_request(const std::string& serv, const std::string& p1, const std::string& p2 = "",
                        const std::string& p3 = "", const std::string& p4 = "") {
  RequestFields r;
  r.f = {"X", serv, p1, p2, p3, p4, code_credential("ADMIN"), code_credential(kAdminPw)};
  return r;
}

// Reads the integer through the record class's own accessor, so the tests share the byte order of
// the records. The bytes 9f 07 00 00 are 0x079f, which is 1951.
int32_t i32_at(const std::string& b, size_t off) {
  Raw r(0);
  r.b = b;
  return r.i32at(off);
}

// One collector process, one simulated server and one data folder serve the whole suite, as
// starting them is slow and the tests look at the same files. A test that adds or changes
// something there must put it back, because the other tests can run after it in the same folder.
class DownloadsEndToEnd : public ::testing::Test {
 protected:
  // Runs once before the first test. A failing step stores its reason in setup_error and returns,
  // and SetUp then fails each test with that text. Everything the collector is to find has to be
  // on disk before it is started near the end.
  static void SetUpTestSuite() {
    dir = new qorv::testing::TempDir;
    const fs::path exe = qorv::testing::build_dir() / "apps" / "qorvmgr_serv";
    for (const fs::path& p : {exe, fs::path(standin("dsmadmc")), fs::path(standin("qorvsim"))})
      if (!fs::exists(p)) {
        setup_error = "missing " + p.string();
        return;
      }
    // Both folders must exist before files are written into them, and the simulator's log and the
    // collector's data stay side by side under the same temporary folder.
    fs::create_directories(data() / "SRV1");
    fs::create_directories(data() / "myfiles");
    if (qorv::testing::run_to_end({standin("qorvsim"), "--dir", sims().string(), "create", "SRV1", "--nodes", "5",
                                   "--address", "127.0.0.1", "--port", std::to_string(kSimPort), "--admin",
                                   std::string("ADMIN:") + kAdminPw},
                                  *dir / "sim.txt") != 0) {
      setup_error = "qorvsim create failed: " + read_all(*dir / "sim.txt");
      return;
    }
    write_records();
    write_all(data() / "platform.conf",
              "admin_client = " + standin("dsmadmc") + "\nclient_level = 8.1.10.0\nallow = 127.0.0.1\n" +
                  qorv::testing::listen_line());
    write_all(data() / "trace", "");
    // Bare line feeds and no end on the last line, on purpose: the download row expects CR LF
    // after both lines, so it shows the conversion as well as the content.
    write_all(data() / "custtext1.txt", "first line\nsecond line");
    write_all(data() / "SRV1" / "notepad.txt", "note one\r\n");
    // Gives the refusal tests a real file to ask for. With no such file, a reply of OK would prove
    // nothing about the rule for this name.
    write_all(data() / "SRV1" / "qorv_alert.cmd", "#!/bin/sh\n");
    write_all(data() / "myfiles" / "monthly report.pdf", kPdf);
    // Kept in memory so that the local settings reply can be compared byte for byte with what was
    // put on disk.
    local_settings = testenv::local_settings_image(0).b;
    write_all(data() / "SRV1" / "locsetrec.dat", local_settings);

    collector = new qorv::testing::ChildProcess;
    if (!collector->start({exe.string(), "1", "--data-dir", data().string()},
                          {"QORV_CLOCK=2026-12-16T05:59:00 x60", "QORV_SIM_DIR=" + sims().string()},
                          *dir / "out.txt")) {
      setup_error = "the collector did not start";
      return;
    }
    // The process is running before it is ready, so the tests wait up to 60 seconds for the last
    // line of its delayed start. The trace row looks for the same line in its reply. On a timeout
    // the collector pointer stays set, and the teardown still stops the process.
    if (!qorv::testing::wait_for_text(data() / "qorv_trace.txt", ">>> delayedstart end", 60s))
      setup_error = "the collector did not finish its start: " + read_all(*dir / "out.txt");
  }
  // Also runs after a failed setup, when collector may still be null. SIGTERM gives the collector
  // 30 seconds to end by itself before SIGKILL.
  static void TearDownTestSuite() {
    if (collector) {
      collector->signal(SIGTERM);
      if (!collector->wait_exit(30s)) collector->signal(SIGKILL);
      delete collector;
      collector = nullptr;
    }
    // Comes after the process has been stopped, so that no running collector writes into a folder
    // that is being removed.
    delete dir;
    dir = nullptr;
  }
  // A fatal assertion in SetUp keeps the test body from running, so a broken setup shows its cause
  // once per test and not a run of connection errors.
  void SetUp() override { ASSERT_TRUE(setup_error.empty()) << setup_error; }

  // settings.dat and servrec.dat as the collector saves them (passwords in the secrets folder).
  static void write_records() {
    // The record functions work on this process's own globals. The environment is saved here and
    // put back at the end, and the data path points to the test folder only in between.
    ServiceEnv saved = env();
    // The trailing slash is needed, since the code appends file names directly to the data path.
    env().datapath = data().string() + "/";
    tsetrec s = default_setrec();
    s.smtp_password() = kSmtpPw;
    s.vendor_ftp_password() = kVendorPw;
    s.report_folder() = (data() / "myfiles").string() + "/";
    // Integer 14 of the settings. It comes back in the settings image, in the row that asks for
    // this one number, and in the customer portal test.
    s.customer_portal_port() = 1951;
    setrec().set(s);
    savesetrec();
    // Initialises each slot before slot 0 is filled, so the saved table holds one server in use
    // and the rest empty. That is why the row for slots in use expects the number 1.
    for (int slot = 0; slot < kSlots; ++slot) initservrec(slot);
    tservrec r = servarr().get(0);
    r.inuse = 1;
    r.con = {"127.0.0.1", "SRV1", "ADMIN", kAdminPw};
    r.port = std::to_string(kSimPort);
    r.tsmvers = 820;
    servarr().set(0, r);
    saveservers();
    // Once both files are written, the tables in memory are reset so that this process does not
    // keep the server and the passwords it only needed for saving.
    for (int slot = 0; slot < kSlots; ++slot) initservrec(slot);
    setrec().set(tsetrec{});
    env() = saved;
  }

  static fs::path data() { return *dir / "data"; }
  static fs::path sims() { return *dir / "sims"; }
  static std::string trace_text() { return read_all(data() / "qorv_trace.txt"); }

  static inline qorv::testing::TempDir* dir = nullptr;
  static inline qorv::testing::ChildProcess* collector = nullptr;
  static inline std::string setup_error;
  static inline std::string local_settings;
};

// Looks for the three passwords in plain text. The customer portal's secret is not among them; its
// test checks the trace for that one itself.
bool no_secret_in(const std::string& payload) {
  return payload.find(kAdminPw) == std::string::npos && payload.find(kSmtpPw) == std::string::npos &&
         payload.find(kVendorPw) == std::string::npos;
}

// Sends the rows in order and checks the return code and payload of each. Rows whose content
// cannot be predicted, such as the two logs, are confirmed afterwards by the lines they leave in
// the trace.
TEST_F(DownloadsEndToEnd, EveryDownloadAnswersAsItsRowSays) {
  // The reply when there is nothing to hand out. Its return code is 0 as well, so only the payload
  // separates it from a real answer.
  const std::string ok("OK\0", 3);
  struct Case {
    const char* what;
    RequestFields req;
    int32_t retcode;
    std::function<void(const std::string&)> check;
  };
  auto size_is = [](size_t n) { return [n](const std::string& p) { EXPECT_EQ(p.size(), n); }; };
  // Compares with == and prints only the size on a mismatch, because many of these payloads are
  // binary and long.
  auto equals = [](std::string want) { return [want](const std::string& p) { EXPECT_TRUE(p == want) << p.size(); }; };
  std::string versionnum;
  {
    // The expected number comes from the collector's own start lines, between the tag and the next
    // carriage return, so the test needs no edit when the version changes.
    const std::string t = trace_text(), tag = "Collector versionnumfull : ";
    const size_t at = t.find(tag);
    ASSERT_NE(at, std::string::npos);
    versionnum = t.substr(at + tag.size(), t.find('\r', at) - at - tag.size());
  }
  const Case cases[] = {
      {"settings, both passwords masked", x_request("", "H"), 0,
       [](const std::string& p) {
         ASSERT_EQ(p.size(), 2200u);
         // The whole 81-byte field is compared: length byte 22, 22 mask characters and 58 zeros.
         // The zeros matter because they prove that no end of the longer password is left behind
         // the mask. The offsets are fields 2 and 15, as 2 * 81 = 162 and 15 * 81 = 1215.
         EXPECT_EQ(p.substr(162, 81), "\x16" + kMask + std::string(58, '\0'));
         EXPECT_EQ(p.substr(1215, 81), "\x16" + kMask + std::string(58, '\0'));
         // The Integers start at 1616 with four bytes each, so number 14 lies at 1672. It is the
         // same index that the portal port row asks for by number.
         EXPECT_EQ(i32_at(p, 1616 + 4 * 14), 1951);
       }},
      {"server table", x_request("", "i"), 0,
       [&](const std::string& p) {
         // 26288 bytes are 31 records of 848, numbered 0 to 30. The row that asks for record 31 is
         // therefore the first one past the end and gets OK.
         ASSERT_EQ(p.size(), 26288u);
         EXPECT_EQ(p.substr(87, 5), "\x04SRV1");
         // Unused slots must carry the mask too, so the reply does not show which servers have a
         // password stored.
         for (int s = 0; s < kSlots; ++s) EXPECT_EQ(p.substr(848 * s + 249, 23), "\x16" + kMask) << s;
         EXPECT_EQ(std::to_string(i32_at(p, 26084)), versionnum);
       }},
      {"one server record", x_request("", "C", "0"), 0,
       [](const std::string& p) {
         ASSERT_EQ(p.size(), 848u);
         EXPECT_EQ(p.substr(87, 5), "\x04SRV1");
         EXPECT_EQ(p.substr(249, 81), "\x16" + kMask + std::string(58, '\0'));
       }},
      {"server record 31", x_request("", "C", "31"), 0, equals(ok)},
      {"server record abc", x_request("", "C", "abc"), 0, equals(ok)},
      {"slots in use", x_request("", "F"), 0, equals(std::string("\x01\0\0\0", 4))},
      {"locale record", x_request("", "W"), 0,
       [](const std::string& p) {
         // Two text fields of 26 bytes, each with a length byte in front (10 and 8), and then the
         // two separator characters: 26 + 26 + 2 = 54.
         ASSERT_EQ(p.size(), 54u);
         EXPECT_EQ(p.substr(0, 11), "\x0ayyyy-mm-dd");
         EXPECT_EQ(p.substr(26, 9), "\x08hh:nn:ss");
         EXPECT_EQ(p.substr(52, 2), "-:");
       }},
      {"build date", x_request("", "X"), 0,
       [](const std::string& p) {
         // The date differs from build to build, so the row only asks that it is filled in.
         ASSERT_EQ(p.size(), 8u);
         EXPECT_NE(p, std::string(8, '\0'));
       }},
      {"customer portal port", x_request("", "Z", "K", "14"), 0, equals(std::string("\x9f\x07\0\0", 4))},
      {"settings Integer 0", x_request("", "Z", "K", "0"), 0, equals(ok)},
      {"settings Integer 101", x_request("", "Z", "K", "101"), 0, equals(ok)},
      {"report definitions", x_request("", "Z", "C"), 0, equals(read_all(data() / "dreprec.dat"))},
      {"consolidated definitions", x_request("", "Z", "I"), 0, equals(read_all(data() / "dreprecc.dat"))},
      {"local settings from the file", x_request("SRV1", "N"), 0, equals(local_settings)},
      {"local settings without a server", x_request("NOSUCH", "N"), 0, equals(ok)},
      {"mail log", x_request("", "0"), 0, [](const std::string&) {}},
      {"error log", x_request("", "1"), 0, [](const std::string&) {}},
      {"trace", x_request("", "P"), 0,
       [](const std::string& p) {
         EXPECT_NE(p.find(">>> delayedstart end"), std::string::npos);
         // This line is written before the trace file is read, so the reply holds it. The line
         // about resuming comes after the read and is looked for in the file at the end of the
         // test.
         EXPECT_NE(p.find(" tracing is being suspended, reading trace file\r\n"), std::string::npos);
       }},
      {"day series", x_request("SRV1", "D", "t_backup"), 0, size_is(8768)},
      {"day values", x_request("SRV1", "S", "t_backup"), 0, size_is(2920)},
      {"ten-day means", x_request("SRV1", "G", "t_backup"), 0, size_is(292)},
      {"day series by record", x_request("SRV1", "Z", "H", "0"), 0, size_is(8768)},
      {"day series without a server", x_request("NOSUCH", "D", "t_backup"), 0, equals(ok)},
      {"15-minute store", x_request("SRV1", "A"), 0, size_is(1252392)},
      {"session time", x_request("SRV1", "T"), 0, size_is(8)},
      {"text of a data file", x_request("", "Z", "A", "custtext1.txt"), 0, equals("first line\r\nsecond line\r\n")},
      {"text of a server file", x_request("SRV1", "Z", "J", "notepad.txt"), 0, equals("note one\r\n")},
      {"report file bytes", x_request("", "Z", "F", "monthly report.pdf"), 0, equals(kPdf)},
      {"file exists", x_request("", "Z", "E", "1", "custtext1.txt"), 0, equals(std::string(1, '\1'))},
      {"file missing", x_request("", "Z", "E", "1", "custtext9.txt"), 0, equals(std::string(1, '\0'))},
      {"key database missing", x_request("", "Z", "E", "2", "dsmcert.kdb"), 0, equals(std::string(1, '\0'))},
      {"missing data file", x_request("", "Z", "A", "custtext9.txt"), 0, equals(ok)},
      {"vault record of the server", x_request("SRV1", "L"), 0, size_is(8492)},
      {"message batch of the server's console", x_request("SRV1", "J", "0", "", "10"), 0,
       [](const std::string& p) {
         // A batch from the simulated server's console: it contains a bell character, ends in a
         // NUL and does not report the server as inactive, which shows that the slot really
         // reached the simulator.
         ASSERT_FALSE(p.empty());
         EXPECT_NE(p.find('\a'), std::string::npos);
         EXPECT_EQ(p.back(), '\0');
         EXPECT_EQ(p.find("Server is not active"), std::string::npos);
       }},
      {"support record, inactive", x_request("", "Z", "B"), 0, [](const std::string& p) {
         EXPECT_EQ(p.size(), 160u);
         EXPECT_EQ(p[0], '\0');
       }},
      {"other sub-letter", x_request("", "9"), 0, equals(ok)},
  };
  // An incomplete reply ends the loop, since the rows after it would most likely fail for the same
  // reason; a wrong code or payload lets the next row run. A fatal assertion inside a check leaves
  // only that check, so the search for passwords still runs.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ClientReply r = ask(c.req);
    ASSERT_TRUE(r.complete) << r.error;
    EXPECT_EQ(r.retcode(), c.retcode);
    c.check(r.payload);
    EXPECT_TRUE(no_secret_in(r.payload));
  }
  const std::string t = trace_text();
  EXPECT_NE(t.find(" getting maillog.txt\r\n"), std::string::npos);
  EXPECT_NE(t.find(" have read errorlog\r\n"), std::string::npos);
  EXPECT_NE(t.find(" have read trace file, tracing resumed\r\n"), std::string::npos);
  // Either line will do, because whether the server has a session time to report depends on
  // timing. The row itself checks only the eight bytes.
  EXPECT_TRUE(t.find(" X,T received : ") != std::string::npos || t.find(" X,T no result") != std::string::npos);
  EXPECT_TRUE(no_secret_in(t));
}

TEST_F(DownloadsEndToEnd, TsmCommandsRunThroughTheStandIn) {
  ClientReply b = ask(x_request("SRV1", "B", "q status"));
  // 9987 means here that the collector has no client to run, so the test is skipped and not
  // failed.
  if (b.retcode() == 9987) GTEST_SKIP() << "no administrative client wired into the collector";
  EXPECT_EQ(b.retcode(), 0) << b.payload;
  EXPECT_NE(b.payload.find("SRV1"), std::string::npos) << b.payload;
  EXPECT_EQ(b.payload.find('\t'), std::string::npos);  // plain mode, not tab mode
  EXPECT_EQ(b.payload.substr(b.payload.size() - 2), "\r\n");

  ClientReply o = ask(x_request("SRV1", "O", "q status"));
  EXPECT_EQ(o.retcode(), 0) << o.payload;
  EXPECT_NE(o.payload.find("SRV1"), std::string::npos) << o.payload;

  // A wrong password is TSM's to refuse; its result code comes back.
  RequestFields bad = x_request("SRV1", "B", "q status");
  // Only the password differs from the first request, so a non-zero code can be put down to it.
  bad.passwd() = code_credential("WRONG");
  EXPECT_NE(ask(bad).retcode(), 0);
  EXPECT_TRUE(no_secret_in(trace_text()));
}

// Takes the bytes of the important files, sends names that lead to them or out of their folder,
// and compares afterwards. The reply alone would not show a file that was changed while the
// request was refused.
TEST_F(DownloadsEndToEnd, HostileNamesAreRefusedAndChangeNothing) {
  std::map<std::string, std::string> before;
  for (const char* f : {"settings.dat", "servrec.dat", "instancekey.txt", "platform.conf", "SRV1/qorv_alert.cmd"})
    before[f] = read_all(data() / f);
  const size_t secrets_before = std::distance(fs::directory_iterator(data() / "secrets"), fs::directory_iterator());
  struct Hostile {
    const char* serv;
    const char* p2;
    const char* p3;
    const char* p4;
  } hostile[] = {
      {"", "A", "settings.dat", ""},
      {"", "A", "servrec.dat", ""},
      {"", "A", "instancekey.txt", ""},
      {"", "A", "platform.conf", ""},
      {"", "A", "client/dsm.sys", ""},
      {"", "A", "secrets/key", ""},
      {"", "A", "..\\..\\etc\\passwd", ""},
      {"", "A", "/etc/passwd", ""},
      {"", "A", "SRV1/qorv_alert.cmd", ""},
      {"", "A", "x\" ; touch pwned ; \"", ""},
      {"", "A", "'a b' $(touch pwned2)", ""},
      {"SRV1", "J", "../settings.dat", ""},
      {"SRV1", "J", "qorv_alert.cmd", ""},
      {"SRV1", "J", "locsetrec.dat/../../servrec.dat", ""},
      {"", "F", "../settings.dat", ""},
      {"", "F", "../secrets", ""},
      {"", "E", "1", "secrets"},
      {"", "E", "1", "../out.txt"},
      {"", "E", "2", "../settings.dat"},
  };
  // A refused name gets the same OK as a missing file, so a client cannot tell the two apart. Even
  // the existence question E answers OK here and not its usual 0 or 1 byte. The reason appears
  // only in the error log.
  for (const auto& h : hostile) {
    ClientReply r = ask(x_request(h.serv, "Z", h.p2, h.p3, h.p4));
    EXPECT_EQ(r.payload, std::string("OK\0", 3)) << h.p2 << " " << h.p3 << " " << h.p4;
    EXPECT_EQ(r.retcode(), 0);
  }
  for (const auto& [f, bytes] : before) EXPECT_EQ(read_all(data() / f), bytes) << f;
  EXPECT_EQ(std::distance(fs::directory_iterator(data() / "secrets"), fs::directory_iterator()), secrets_before);
  // Two of the names carry a touch command. If a name were ever passed to a shell, one of these
  // files could appear.
  for (const char* f : {"pwned", "pwned2", "SRV1/pwned"}) EXPECT_FALSE(fs::exists(data() / f)) << f;
  // One line for each of two different refusals in client_file: a name that stays in the folder
  // but belongs to the collector, and a name that leaves the folder.
  const std::string errors = read_all(data() / "errorlog.txt");
  EXPECT_NE(errors.find(" download refused : settings.dat : the name is one of the collector's own files"),
            std::string::npos);
  EXPECT_NE(errors.find(" download refused : /etc/passwd : the name leads out of its folder"), std::string::npos);
}

TEST_F(DownloadsEndToEnd, TheReportFolderAndLinksToSecretsHoldFromOutside) {
  // Like x_request but with a free letter, for the listings under O and the deletes under Y.
  auto request = [](const std::string& letter, const std::string& serv, const std::string& p1,
                    const std::string& p2 = "", const std::string& p3 = "") {
    RequestFields r;
    r.f = {letter, serv, p1, p2, p3, "", code_credential("ADMIN"), code_credential(kAdminPw)};
    return ask(r);
  };
  const std::string ok("OK\0", 3);
  const std::string folder = (data() / "myfiles").string() + "/";
  // An upload that names "/" as the report folder is refused whole.
  std::string img = ask(x_request("", "H")).payload;
  ASSERT_EQ(img.size(), 2200u);
  // Overwrites the whole field at 81 * 11 = 891 with length 1, a slash and 79 zeros. The rest of
  // the image stays as downloaded, so the folder is the only thing that can cause the refusal.
  img.replace(81 * 11, 81, std::string("\x01/") + std::string(79, '\0'));
  ClientOptions o;
  o.host = qorv::testing::test_address();
  o.port = kPort;
  // The reply to the upload does not say that it was refused, so the next two checks do: the
  // downloaded settings still name the old folder, and the error log holds the reason.
  EXPECT_EQ(ProtocolClient(o).upload('A', img, 63).payload, ok);
  EXPECT_EQ(ask(x_request("", "H")).payload.substr(81 * 11, 1 + folder.size()),
            std::string(1, static_cast<char>(folder.size())) + folder);
  EXPECT_NE(read_all(data() / "errorlog.txt").find(" Z-data A refused : the report folder \"/\" : "),
            std::string::npos);

  // The report folder's commands reach only its report files.
  for (const char* name : {"../settings.dat", "../../../../../../etc/passwd", "/etc/passwd", "../platform.conf"})
    EXPECT_EQ(ask(x_request("", "Z", "F", name)).payload, ok) << name;
  // 18 characters of name, CR LF and a closing NUL make the 21 bytes.
  EXPECT_EQ(request("O", "", "P").payload, std::string("monthly report.pdf\r\n\0", 21));
  ClientReply del = request("Y", "", "I", "", "../custtext1.txt");
  // rfind with position 0 tests for a prefix. The text has the form that refusal_text builds, and
  // the reason comes from the check of the name's form, which runs before the path is looked at.
  EXPECT_EQ(del.payload.rfind("Y/I refused \"../custtext1.txt\" : not a report file name", 0), 0u) << del.payload;
  EXPECT_TRUE(fs::exists(data() / "custtext1.txt"));

  // Other names for a secret or for settings.dat, in a server folder and in the report folder.
  fs::path secret;
  for (const auto& e : fs::recursive_directory_iterator(data() / "secrets"))
    if (e.is_regular_file()) secret = e.path();
  ASSERT_FALSE(secret.empty());
  const std::string secret_bytes = read_all(secret);
  // A hard link has a path of its own that resolves to itself, so no check by path can recognise
  // it. Only the comparison of device and inode in is_own_file_identity refuses these names.
  ASSERT_EQ(::link(secret.c_str(), (data() / "SRV1" / "keycopy.txt").c_str()), 0);
  ASSERT_EQ(::link(secret.c_str(), (data() / "myfiles" / "keycopy.pdf").c_str()), 0);
  ASSERT_EQ(::link((data() / "settings.dat").c_str(), (data() / "SRV1" / "setcopy.txt").c_str()), 0);
  for (const RequestFields& r : {x_request("SRV1", "Z", "J", "keycopy.txt"), x_request("", "Z", "A", "SRV1/keycopy.txt"),
                                 x_request("", "Z", "F", "keycopy.pdf"), x_request("SRV1", "Z", "J", "setcopy.txt")})
    EXPECT_EQ(ask(r).payload, ok) << r.p(2) << " " << r.p(3);
  // This command answers a refused name in its own form, a bell and a NUL, and not with OK.
  EXPECT_EQ(request("O", "SRV1", "Y", "keycopy.txt").payload, std::string("\a\0", 2));
  // Deleting through the link is refused too: the link is still there afterwards and the secret's
  // bytes are the same.
  EXPECT_EQ(request("Y", "SRV1", "C", "", "keycopy.txt").payload.rfind("Y/C refused \"keycopy.txt\" : ", 0), 0u);
  EXPECT_TRUE(fs::exists(data() / "SRV1" / "keycopy.txt"));
  EXPECT_EQ(read_all(secret), secret_bytes);
  // Removes the extra names, so that the secret and settings.dat are back to their former link
  // count for the other tests.
  for (const char* f : {"SRV1/keycopy.txt", "myfiles/keycopy.pdf", "SRV1/setcopy.txt"}) fs::remove(data() / f);
}

// The portal signs in with its secret in both the user and the password field. It may read its
// port and the day series; the administrator's downloads are closed to it.
TEST_F(DownloadsEndToEnd, TheCustomerPortalFetchesOnlyItsOwn) {
  const std::optional<std::string> secret = load_portal_secret((data() / "secrets").string());
  ASSERT_TRUE(secret.has_value());
  auto customer = [&](const std::string& p1, const std::string& p2, const std::string& p3) {
    RequestFields r;
    r.f = {"X", "SRV1", p1, p2, p3, "", *secret, *secret};
    return ask(r, 98);
  };
  ClientReply port = customer("Z", "K", "14");
  EXPECT_EQ(port.retcode(), 0);
  EXPECT_EQ(port.payload, std::string("\x9f\x07\0\0", 4));
  EXPECT_EQ(customer("D", "t_backup", "").payload.size(), 8768u);
  // Refusals carry code 9994 here, unlike the file rule's OK with code 0. Z with K and 14 was
  // allowed above while Z with A or F is not, so the decision depends on more than the first
  // sub-letter. custtext1.txt exists, so a request let through by mistake would return real text.
  for (auto [p1, p2] : {std::pair{"H", ""}, {"I", ""}, {"C", "0"}, {"P", ""}, {"Z", "A"}, {"Z", "F"}, {"B", "q st"}}) {
    ClientReply r = customer(p1, p2, "custtext1.txt");
    EXPECT_EQ(r.retcode(), 9994) << p1 << " " << p2;
    EXPECT_TRUE(no_secret_in(r.payload));
  }
  EXPECT_EQ(trace_text().find(*secret), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
