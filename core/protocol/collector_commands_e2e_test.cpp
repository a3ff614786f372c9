// The collector family through the real collector: the mail test answers with its own course
// and its mail reaches a real SMTP server, the collector information, the event grids (also for
// the customer portal), the owner groups' reload, the key-database operations with the
// stand-in key tool, the housekeeping on request and the history run in test mode.
#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "core/protocol/collector_e2e_fixture.h"
#include "core/protocol/db_file_test_util.h"
#include "platform/tdatetime.h"
#include "testsupport/smtp_sink.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testenv::e2e::count_of;
using testenv::e2e::RunningCollector;
using qorv::testing::write_all;

// Starts one collector and one SMTP sink for the whole suite, sends requests as a client would and
// judges them by the reply, the trace and the files in the data directory. The zero byte appended
// here belongs to the raw "OK" payload that requests without data are compared with. The tests
// share the collector, so its trace and key database carry over from one test to the next; several
// therefore take a count or a trace length before the request and look at what was added. Work
// that outlasts its reply is awaited by polling the trace.
std::string nul(const std::string& s) { return s + std::string(1, '\0'); }

constexpr const char* kCert = "-----BEGIN CERTIFICATE-----\nMIIBszCCAVmgAwIBAgIU\n-----END CERTIFICATE-----\n";

class CollectorCommandsEndToEnd : public ::testing::Test {
 protected:
  // Failures are kept as text in setup_error, which SetUp checks before each test. The sink has to
  // run first, because the collector's settings need its port; if it does not, the collector is
  // never created.
  static void SetUpTestSuite() {
    sink = new qorv::testing::SmtpSink;
    if (!sink->running()) {
      setup_error = "no SMTP sink: " + sink->error();
      return;
    }
    c = new RunningCollector;
    testenv::e2e::CollectorSetup s;
    s.servers = {{"SRVC", 1643}};
    const int port = sink->port();
    s.settings = [port](tsetrec& st) {
      st.smtp_host() = "127.0.0.1";
      st.smtp_port() = port;
      st.helo_name() = "collector.test";
      st.sender() = "qorvane@collector.test";
    };
    s.platform_extra = "kit_version = 8\nkit_tool_dir = " + testenv::e2e::standin("") + "\nmail_tls = off\n";
    s.files = [](const fs::path& d) {
      fs::create_directories(d / "SRVC");
      // Each grid record ends with \x06 and then CRLF in the file, while the replies expected
      // below keep the \x06 and drop the CRLF. N/A is answered from evgrid.dat and N/B from
      // vmevgrid.dat.
      write_all(d / "SRVC" / "evgrid.dat", "NODE1\aS\aF\a\x06\r\nNODE2\aS\aS\a\x06\r\n");
      write_all(d / "SRVC" / "vmevgrid.dat", "VM01\aS\a\x06\r\n");
      write_all(d / "SRVC" / "cert.arm", kCert);
    };
    c->start(s, &setup_error);
  }
  // The collector goes before the sink, so its mail server is there for as long as it runs. Both
  // deletes also hold after a failed start, where c may still be null.
  static void TearDownTestSuite() {
    delete c;
    c = nullptr;
    delete sink;
    sink = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(setup_error.empty()) << setup_error; }
  static ClientReply ask(const std::vector<std::string>& f) { return RunningCollector::ask(f); }

  // Static because googletest makes a new fixture object for every test, while the collector, the
  // sink and the setup error have to last for the suite.
  static inline RunningCollector* c = nullptr;
  static inline qorv::testing::SmtpSink* sink = nullptr;
  static inline std::string setup_error;
};

TEST_F(CollectorCommandsEndToEnd, MailTestAnswersWithItsCourseAndTheMailArrives) {
  ClientReply r = ask({"U", "", "M", "ops@example.com"});
  ASSERT_EQ(r.retcode(), 0);
  const std::string text = r.text();
  // The lines before "Connecting..." follow from the settings and are compared exactly; the rest
  // is checked by pieces. If that marker is absent, find gives npos and substr returns the whole
  // text, so a mismatch shows all of it.
  EXPECT_EQ(text.substr(0, text.find("Connecting...")),
            "Start of mail test\r\n"
            "SMTP server : 127.0.0.1\r\n"
            "SMTP port : " + std::to_string(sink->port()) + "\r\n"
            "Receiver : ops@example.com\r\n"
            "No authentication used\r\n"
            "Heloname : collector.test\r\n"
            "Sender : qorvane@collector.test\r\n");
  EXPECT_NE(text.find("\r\nSending...\r\n"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with("End of mail test\r\n")) << text;
  EXPECT_EQ(text.find("exception"), std::string::npos) << text;
  ASSERT_TRUE(sink->wait_for(1, 20000));
  bool found = false;
  for (const auto& m : sink->messages()) {
    // The sink is shared by the suite and may hold other mail of the collector, so the test mail
    // is picked by its subject.
    if (m.header("Subject") != "Test of mail connectivity from Qorvane") continue;
    found = true;
    EXPECT_EQ(m.rcpt_to, std::vector<std::string>{"ops@example.com"});
    EXPECT_EQ(m.mail_from, "qorvane@collector.test");
  }
  EXPECT_TRUE(found);
}

TEST_F(CollectorCommandsEndToEnd, CollectorInformation) {
  const std::string text = ask({"U", "", "E"}).text();
  const std::string apps = (qorv::testing::build_dir() / "apps").string() + "/";
  EXPECT_TRUE(text.starts_with("Collector information:\r\nInstance: 1\r\nInstallation path: " + apps +
                               "\r\nData path: " + c->data().string() + "/\r\nActive threads: "))
      << text;
  // The start time is cut after "09:0", which accepts 09:00 to 09:09 on the fast test clock. The
  // last piece spans several lines, so it also fixes the blank line and the heading between the
  // kit status and the server.
  for (const char* line : {"\r\nCollector start: 2026-12-16 09:0", "\r\nClient connections: ", "\r\nDSMADMC status: ",
                           "\r\nGSK status: GSK kit has been found\r\n\r\n"
                           "Server connection status:\r\nSRVC: version 820 "})
    EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
  EXPECT_TRUE(text.ends_with("\r\n")) << text;
  EXPECT_EQ(count_of(text, "\r\n"), 12u) << text;  // eleven lines and the one server
}

TEST_F(CollectorCommandsEndToEnd, EventGridsAlsoForTheCustomerPortal) {
  const std::string grid = "NODE1\aS\aF\a\x06NODE2\aS\aS\a\x06";
  struct Case {
    std::vector<std::string> f;
    std::string rows;
  } cases[] = {
      {{"N", "SRVC", "A"}, grid}, {{"n", "srvc", "b"}, "VM01\aS\a\x06"}, {{"N", "SRVC", "X"}, ""},
      {{"N", "NOSUCH", "A"}, ""},
  };
  // Letters and server name match in either case. An unknown sub-letter and an unknown server both
  // give code 0 with no rows, not an error.
  for (const auto& k : cases) {
    ClientReply r = ask(k.f);
    EXPECT_EQ(r.retcode(), 0) << k.f[2];
    EXPECT_EQ(r.payload, k.rows) << k.f[2];
  }
  EXPECT_EQ(c->ask98({"N", "SRVC", "A"}).payload, grid);
  EXPECT_EQ(c->ask98({"N", "SRVC", "B"}).payload, "VM01\aS\a\x06");
  const ClientReply other = c->ask98({"N", "SRVC", "X"});
  EXPECT_EQ(other.retcode(), 0);
  EXPECT_EQ(other.payload, "");
  // The command rows of these requests carry no customer access, so the customer portal gets 9994
  // where the other portal gets an answer.
  for (const auto& f : std::vector<std::vector<std::string>>{
           {"U", "", "E"}, {"U", "", "M", "x@example.com"}, {"U", "", "T"}, {"Y", "", "H", "3"}, {"T", "SRVC", "B"}})
    EXPECT_EQ(c->ask98(f).retcode(), 9994) << f[0] << f[2];
}

TEST_F(CollectorCommandsEndToEnd, OwnerGroupsAreLoadedAgain) {
  const std::string line = "119 ownerlist (SRVC ) started loading";
  const size_t before = count_of(c->trace(), line);
  EXPECT_EQ(ask({"T", "SRVC", "B"}).payload, nul("OK"));
  EXPECT_EQ(ask({"T", "NOSUCH", "b"}).payload, nul("OK"));
  std::this_thread::sleep_for(300ms);
  // Two requests but one more line: the unknown server is answered "OK" as well, yet starts no
  // load. The pause before gives a wrongly started load time to show in the trace.
  EXPECT_EQ(count_of(c->trace(), line), before + 1);
}

TEST_F(CollectorCommandsEndToEnd, KeyDatabaseOperationsWithTheKitsTool) {
  ASSERT_TRUE(fs::exists(c->data() / "client" / "dsmcert.kdb")) << "made at the delayed start";
  const std::string kdb = c->file("client/dsmcert.kdb");
  struct Step {
    std::vector<std::string> f;
    std::string has;     // in the reply
    std::string hasnt;   // not in the reply
  } steps[] = {
      {{"Y", "", "H", "4"}, "Certificates found\r\n", "QORV_1_SRVC"},
      {{"Y", "", "H", "5", "SRVC"}, "", "Error"},
      {{"Y", "", "H", "4"}, "!\tQORV_1_SRVC\r\n", ""},
      {{"Y", "", "H", "7", "SRVC"}, "Label : QORV_1_SRVC\r\n", ""},
      {{"Y", "", "H", "5", "SRVC"}, "already in the key database", ""},
      {{"Y", "", "H", "6", "SRVC"}, "", "Error"},
      {{"Y", "", "H", "4"}, "Certificates found\r\n", "QORV_1_SRVC"},
      // Refused before the tool runs: no plain server name, an option as the label.
      {{"Y", "", "H", "5", "SRVC -db other.kdb"}, "Error: the server name is not a plain name\r\n", ""},
      {{"Y", "", "H", "8", "../SRVC"}, "Error: the server name is not a plain name\r\n", ""},
      {{"Y", "", "H", "6", "-pw"}, "Error: a certificate label may not begin with \"-\"\r\n", ""},
  };
  // The steps run in order on one key database and build on each other: the label is absent, added
  // by 5, listed by 4, shown by 7, refused as a duplicate by a second 5, removed by 6 and absent
  // again.
  for (const auto& s : steps) {
    ClientReply r = ask(s.f);
    EXPECT_EQ(r.retcode(), 0);
    const std::string t = r.text();
    if (!s.has.empty()) {
      EXPECT_NE(t.find(s.has), std::string::npos) << s.f[3] << "\n" << t;
    }
    // Skipped when a step forbids no text: find with an empty string gives 0, which would fail the
    // comparison with npos.
    if (!s.hasnt.empty()) {
      EXPECT_EQ(t.find(s.hasnt), std::string::npos) << s.f[3] << "\n" << t;
    }
  }
  // Lower case is not the command: nothing runs, "OK".
  const size_t runs = count_of(c->trace(), " do_gsk7 runs ");
  // The row of Y/H is marked sub_upper_only, so "h" does not reach its handler; the unchanged
  // count of tool runs proves it, as the "OK" alone would not.
  EXPECT_EQ(ask({"Y", "", "h", "3"}).payload, nul("OK"));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(count_of(c->trace(), " do_gsk7 runs "), runs);
  EXPECT_TRUE(fs::exists(c->data() / "client" / "dsmcert.kdb"));
  // Both searches give the same position when the first " -pw " in the trace is directly followed
  // by xxx; a password written there instead would move the second position or make it npos.
  EXPECT_EQ(c->trace().find(" -pw "), c->trace().find(" -pw xxx"));  // the password never in the trace
}

TEST_F(CollectorCommandsEndToEnd, HousekeepingOnRequest) {
  const size_t before = count_of(c->trace(), ">>> leaving dailycleanup");
  EXPECT_EQ(ask({"U", "", "T"}).payload, nul("OK"));
  auto until = std::chrono::steady_clock::now() + 60s;
  // The housekeeping is posted to the main loop and "OK" does not wait for it, so its closing
  // trace line is polled for up to 60 real seconds. The earlier count matters because the trace
  // may already hold a finished run.
  while (count_of(c->trace(), ">>> leaving dailycleanup") == before && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(50ms);
  const std::string t = c->trace();
  EXPECT_EQ(count_of(t, ">>> leaving dailycleanup"), before + 1);
  EXPECT_NE(t.find(">>> dailycleanup-6"), std::string::npos);
  EXPECT_NE(t.find(">>> dailycleanup-8"), std::string::npos);
}

TEST_F(CollectorCommandsEndToEnd, HistoryRunInTestModeLeavesTheDueDate) {
  // Gives the next365shot line of the key file without its line end, or an empty string when there
  // is none. Without a newline after it, the count passed to substr is huge and the text runs to
  // the end of the file.
  auto due_line = [] {
    const std::string k = c->file("instancekey.txt");
    const size_t p = k.find("next365shot");
    return p == std::string::npos ? std::string() : k.substr(p, k.find('\n', p) - p);
  };
  const std::string due = due_line();
  // Without this check, a line missing both before and after the run would compare as equal and
  // the test would pass.
  ASSERT_FALSE(due.empty());
  EXPECT_EQ(ask({"U", "", "R"}).payload, nul("OK"));
  ASSERT_TRUE(c->wait_trace("History collection ended OK", 240s)) << c->trace().substr(0, 20000);
  EXPECT_EQ(due_line(), due);
  // The stored day file has to hold at least one database, which shows that test mode still
  // collects and writes data although the due date stays.
  const auto f = testenv::read_day_file(c->file("SRVC/qorv_data.da4"));
  EXPECT_GT(f.numdb, 0);
}

// A settings upload moves the next history run to the new time of day at once: a dt[2] a few
// minutes ahead of the test clock starts the run then, not a day later.
TEST_F(CollectorCommandsEndToEnd, AnUploadedHistoryTimeStartsTheRunThen) {
  // The collector's time: the stamp of its latest trace line ("yyyy-mm-dd hh:nn:ss  ...").
  auto stamp_of = [](const std::string& line) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, sec = 0;
    // A line that does not begin with a full stamp gives 0.0, which the checks on the results then
    // reject.
    if (std::sscanf(line.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &sec) != 6) return 0.0;
    return platform::encode_date(y, mo, d) + platform::encode_time(h, mi, sec);
  };
  ASSERT_EQ(ask({"L"}).retcode(), 0);
  const std::string before = c->trace();
  // Starting three characters before the end skips the closing CRLF and finds the one before the
  // last line. For "A\r\nB\r\n" the size is 6, the search starts at 3 and finds 1, so the last
  // line begins at 3.
  const size_t last = before.rfind("\r\n", before.size() - 3);
  const platform::TDateTime now = stamp_of(before.substr(last == std::string::npos ? 0 : last + 2));
  ASSERT_GT(now, 0.0) << before.substr(before.size() - 200);

  // Text that the trace gets after the upload.
  auto wait_new = [&](const std::string& text) {
    auto until = std::chrono::steady_clock::now() + 120s;
    // Searching from the old length ignores the history run of an earlier test, whose lines have
    // the same text.
    while (c->trace().find(text, before.size()) == std::string::npos && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    return c->trace().find(text, before.size()) != std::string::npos;
  };
  // Five minutes on the test clock pass in about five real seconds, which leaves time to fetch,
  // change and upload the settings before the run is due.
  const platform::TDateTime due = now + 5 * platform::kOneMinute;
  std::string image = ask({"X", "", "H"}).payload;
  // The size is checked first because the loop below writes at fixed offsets, 2128 to 2135, inside
  // the image.
  ASSERT_EQ(image.size(), 2200u);
  const uint64_t bits = std::bit_cast<uint64_t>(platform::time_of(due));
  // Writes the double's 64 bits lowest byte first, whatever the byte order of the test machine: i
  // = 0 puts bits 0 to 7 at 2128 and i = 7 puts bits 56 to 63 at 2135.
  for (int i = 0; i < 8; ++i) image[2128 + i] = static_cast<char>(bits >> (8 * i));  // dt[2]
  ASSERT_EQ(RunningCollector::client().upload('A', image, 63).text(), "OK");
  ASSERT_TRUE(wait_new(" Entering build365data")) << c->trace().substr(before.size());
  const std::string after = c->trace().substr(before.size());
  const size_t at = after.find(" Entering build365data");
  // Goes back from the match to the start of its line, where the stamp stands. With no CRLF before
  // it, the match is in the first new line and the text is read from 0.
  const size_t line = after.rfind("\r\n", at);
  const platform::TDateTime started = stamp_of(after.substr(line == std::string::npos ? 0 : line + 2));
  // Not before its time, and within minutes of it (the test clock runs a minute a second, so
  // a busy machine adds a few), not a day later.
  EXPECT_GE(started, due - platform::kOneSecond);
  // TDateTime counts in days, so the factor 1440 turns the difference into minutes for the
  // message.
  EXPECT_LT(started, due + 30 * platform::kOneMinute) << (started - due) * 1440 << " minutes late";
  // Waiting for the end as well keeps the run from still being at work when the suite is torn
  // down.
  EXPECT_TRUE(wait_new("History collection ended OK"));
}

}  // namespace
}  // namespace qorv::core
