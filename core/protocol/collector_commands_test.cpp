// The collector family through the command server: the collector information, the event grid
// rows (also for the customer portal), the housekeeping handed to the main loop, the owner
// groups' reload, the key-database tool's run and the mail test against a real SMTP server.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <mutex>

#include "core/base/main_loop_post.h"
#include "core/owners/owner_list.h"
#include "core/owners/owner_lists.h"
#include "core/protocol/collector_status.h"
#include "core/protocol/command_server_test_env.h"
#include "core/registry/client_setup.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;
using testing::read_all;
using testing::write_all;

// Sends requests of the collector commands through the test server and checks the reply text, the
// return code, the trace, the error log and the recorded tool runs. A test first puts its values
// into state shared by the whole process (the environment, the client set-up, the server table,
// the settings record or the main loop poster), then asks and compares. The fixture keeps the
// client set-up and the environment from before the test and puts them back afterwards. Other
// changes, such as the thread count or the SMTP host, are reset by the test that makes them.
// ServerLines needs no server and calls the line builder directly.
class CollectorCommandsTest : public testenv::ServerTest {
 protected:
  CollectorCommandsTest() : saved_setup_(client_setup()), saved_env_(env()) {
    fs::create_directories(chan.dir / "SERVER1");
  }
  ~CollectorCommandsTest() override {
    settle();
    // A test that stops at a failed ASSERT leaves its poster installed, and that poster refers to
    // locals of the test body which are gone by now. Clearing it here covers that case.
    set_main_loop_poster({});
    set_client_setup(saved_setup_);
    // Slot 2 is the one CollectorInformation fills with SRVB; left in use, it would add a server
    // line to later replies.
    initservrec(2);
    env() = saved_env_;
  }
  ClientSetup saved_setup_;
  ServiceEnv saved_env_;
};

// Checks the whole U/E reply at once, so a changed blank, line end or line order fails it. The
// letters are sent in lower case first and in upper case at the end, and both must be understood.
TEST_F(CollectorCommandsTest, CollectorInformation) {
  env().instance = 2;
  env().apppath = "/opt/qorvane/";
  env().start_time = platform::encode_date(2026, 12, 16) + platform::encode_time(6, 0, 0);
  active_threads() = 3;
  client_connections() = 4;  // the request itself is the fifth
  ClientSetup s;
  s.dsmadmcstatus = "Using external dsmadmc, version 8.1.10.0";
  s.gskstatus = 1;
  set_client_setup(s);
  // Slot 0 has a known logon code, 52, so its text follows "Online ". Slot 2 has both offline
  // flags set and the unknown code 99: both offline texts appear and nothing follows them. Slot 1
  // gives no line between the two.
  servarr().update([](tservtable& t) {
    t[0].tsmvers = 820;
    t[0].logon_rc() = 52;
    t[2].inuse = 1;
    t[2].name() = "SRVB";
    t[2].tsmvers = 717;
    t[2].perm = 1;
    t[2].temp = 1;
    t[2].logon_rc() = 99;
  });
  EXPECT_EQ(ask("u", "", "e").text(),
            "Collector information:\r\n"
            "Instance: 2\r\n"
            "Installation path: /opt/qorvane/\r\n"
            "Data path: " + chan.dir.str() + "\r\n"
            "Active threads: 3\r\n"
            "Collector start: 2026-12-16 06:00:00\r\n"
            "Client connections: 5\r\n"
            "DSMADMC status: Using external dsmadmc, version 8.1.10.0\r\n"
            "GSK status: GSK kit has been found\r\n"
            "\r\n"
            "Server connection status:\r\n"
            "SERVER1: version 820 Online password has expired and must be updated\r\n"
            "SRVB: version 717 Offline by choice (perm)  Offline, but not by choice (temp), \r\n");
  active_threads() = 0;
  // A default set-up has no gskstatus above 0, which selects the "not found" text. The search
  // includes the line ends on both sides, so only a complete line matches.
  set_client_setup(ClientSetup{});
  EXPECT_NE(ask("U", "", "E").text().find("\r\nGSK status: GSK kit not found\r\n"), std::string::npos);
}

// Tries the flags and the logon codes separately from the server. The codes 0 and 138 have no
// text, so their lines end with the blank of " Online "; 138 also shows that the match on 137 is
// exact.
TEST(CollectorStatus, ServerLines) {
  struct Case {
    uint8_t perm, temp;
    int32_t code;
    std::string line;
  } cases[] = {
      {0, 0, 0, "S: version 815 Online "},
      {0, 0, 53, "S: version 815 Online administrator name unknown"},
      {1, 0, 57, "S: version 815 Offline by choice (perm) session security strict could not be used"},
      {0, 1, 61, "S: version 815 Offline, but not by choice (temp), administrator locked"},
      {0, 0, 137, "S: version 815 Online authentication failure"},
      {0, 0, 138, "S: version 815 Online "},
  };
  for (const auto& c : cases) {
    tservrec r;
    r.name() = "S";
    r.tsmvers = 815;
    r.perm = c.perm;
    r.temp = c.temp;
    r.logon_rc() = c.code;
    EXPECT_EQ(server_status_line(r), c.line) << c.code;
  }
}

// The files hold one row per CR LF line, while the reply has the rows with nothing between them,
// each ended by its own \x06. Server name and sub-letter are accepted in either case.
TEST_F(CollectorCommandsTest, EventGridRows) {
  write_all(chan.dir / "SERVER1" / "evgrid.dat", "N1\aS\a\x06\r\nN2\aF\a\x06\r\n");
  write_all(chan.dir / "SERVER1" / "vmevgrid.dat", "VM1\a\x06\r\n");
  struct Case {
    std::string serv, sub;
    std::string rows;
  } cases[] = {
      {"SERVER1", "A", "N1\aS\a\x06N2\aF\a\x06"}, {"server1", "b", "VM1\a\x06"}, {"SERVER1", "X", ""},
      {"SERVER1", "", ""},                       {"NOSUCH", "A", ""},
  };
  for (const auto& c : cases) {
    ClientReply r = ask("N", c.serv, c.sub);
    // An unknown sub-letter or server is no error: the code is 0 and the payload is empty. It is
    // not "OK" either, because an empty rows reply still counts as sent.
    EXPECT_EQ(r.retcode(), 0) << c.sub;
    EXPECT_EQ(r.payload, c.rows) << c.serv << " " << c.sub;
  }
  // The customer portal gets N as the administrator portal does: another sub-letter, no rows.
  EXPECT_EQ(ask98("N", "SERVER1", "A").payload, "N1\aS\a\x06N2\aF\a\x06");
  EXPECT_EQ(ask98("N", "SERVER1", "b").payload, "VM1\a\x06");
  for (const char* other : {"X", ""}) {
    ClientReply r = ask98("N", "SERVER1", other);
    EXPECT_EQ(r.retcode(), 0) << other;
    EXPECT_EQ(r.payload, "") << other;
  }
  const std::vector<std::pair<const char*, const char*>> others = {{"U", "E"}, {"U", "T"}, {"Y", "H"}, {"T", "B"}};
  // 9994 is the code of a refused version 98 request; these commands are not among those the
  // customer portal may send.
  for (auto [cmd, p1] : others)
    EXPECT_EQ(ask98(cmd, "SERVER1", p1).retcode(), 9994) << cmd << p1;
}

TEST_F(CollectorCommandsTest, HousekeepingRunsOnTheMainLoop) {
  std::mutex mu;
  std::vector<std::function<void()>> posted;
  // The poster only stores the function, so the test plays the main loop and decides when the
  // housekeeping runs. The lock is there because the call comes from the server's side, not from
  // the test body.
  set_main_loop_poster([&](std::function<void()> fn) {
    std::lock_guard l(mu);
    posted.push_back(std::move(fn));
    return true;
  });
  EXPECT_EQ(ask("U", "", "t").text(), "OK");
  settle();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(trace_text().find(">>> starting dailycleanup"), std::string::npos);  // not on the connection
  posted[0]();
  const std::string t = trace_text();
  EXPECT_NE(t.find(">>> starting dailycleanup"), std::string::npos);
  EXPECT_NE(t.find(">>> leaving dailycleanup"), std::string::npos);

  // Without a poster the client still gets "OK"; only the error log tells that nothing was
  // started.
  set_main_loop_poster({});
  EXPECT_EQ(ask("U", "", "T").text(), "OK");
  EXPECT_NE(error_text().find(" U/T : the main loop does not run, no housekeeping was started"), std::string::npos);
}

// Both requests are answered "OK", so the reply does not tell whether a reload began. The trace
// does: it has a loading line for SERVER1 and none for NOSUCH.
TEST_F(CollectorCommandsTest, OwnerGroupsReload) {
  EXPECT_EQ(ask("T", "SERVER1", "b").text(), "OK");
  EXPECT_EQ(ask("T", "NOSUCH", "B").text(), "OK");
  settle();
  // A build may still be running after the reply, so it is awaited before slot 0's list is freed
  // and the trace is read.
  EXPECT_TRUE(wait_owner_builds(10000));
  free_owner_list(0);
  const std::string t = trace_text();
  EXPECT_NE(t.find("119 ownerlist (SERVER1 ) started loading"), std::string::npos);
  EXPECT_EQ(t.find("119 ownerlist (NOSUCH"), std::string::npos);
}

TEST_F(CollectorCommandsTest, KeyDatabaseOperations) {
  ClientSetup s;
  s.gskstatus = 1;
  s.gskversion = 8;
  s.gskcommand = "/opt/kit/gsk8capicmd_64";
  s.apppathssl = chan.dir.str();
  set_client_setup(s);
  // The runner returns prepared results in place of a real tool and records each call. The tool's
  // LF line ends must reach the client as CR LF.
  runner.push({"Certificates found\n! QORV_1_SERVER1\n", 0});
  EXPECT_EQ(ask("Y", "", "H", "4").text(), "Certificates found\r\n! QORV_1_SERVER1\r\n");
  ASSERT_EQ(runner.runs(), 1u);
  EXPECT_EQ(runner.specs[0].argv,
            (std::vector<std::string>{"/opt/kit/gsk8capicmd_64", "-cert", "-list", "-db", "dsmcert.kdb", "-stashed"}));
  EXPECT_EQ(runner.specs[0].working_dir, chan.dir.str());
  runner.push({"", 0});
  EXPECT_EQ(ask("Y", "", "H", "6", "SERVER1").text(), "");
  ASSERT_EQ(runner.runs(), 2u);
  // The request carries only the server name; the label QORV_1_SERVER1 is built from it and comes
  // last in the arguments.
  EXPECT_EQ(runner.specs[1].argv.back(), "QORV_1_SERVER1");
  // Not run: the sub-letter in lower case, a server name with a blank, an option as a label.
  EXPECT_EQ(ask("Y", "", "h", "4").text(), "OK");
  EXPECT_EQ(ask("Y", "", "H", "5", "a b").text(), "Error: the server name is not a plain name\r\n");
  EXPECT_EQ(ask("Y", "", "H", "7", "-pw").text(), "Error: a certificate label may not begin with \"-\"\r\n");
  // The count is still 2, so the refusals came before any tool call and not from the tool itself.
  EXPECT_EQ(runner.runs(), 2u);
  set_client_setup(ClientSetup{});
  // The same request as the first one, now refused because the set-up no longer reports a kit.
  EXPECT_EQ(ask("Y", "", "H", "4").text(),
            "Error: The GSK kit does not seem to be installed correctly or is missing entirely\r\n");
  EXPECT_EQ(runner.runs(), 2u);
}

TEST_F(CollectorCommandsTest, MailTestRepliesItsCourseAndTheMailArrives) {
  testing::SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.error();
  setrec().update([&](tsetrec& st) {
    st.smtp_host() = sink.host();
    st.smtp_port() = sink.port();
    st.helo_name() = "collector.test";
    st.sender() = "qorvane@collector.test";
  });
  const std::string text = ask("U", "", "m", "ops@example.com").text();
  // Only the part before "Connecting..." is compared word for word; the course of the connection
  // after it is checked just for its last line and for the absence of "exception". The port is
  // taken from the sink.
  EXPECT_EQ(text.substr(0, text.find("Connecting...")),
            "Start of mail test\r\n"
            "SMTP server : 127.0.0.1\r\n"
            "SMTP port : " + std::to_string(sink.port()) + "\r\n"
            "Receiver : ops@example.com\r\n"
            "No authentication used\r\n"
            "Heloname : collector.test\r\n"
            "Sender : qorvane@collector.test\r\n");
  EXPECT_TRUE(text.ends_with("End of mail test\r\n")) << text;
  EXPECT_EQ(text.find("exception"), std::string::npos) << text;
  // An ASSERT, since mails[0] below needs at least one message.
  ASSERT_TRUE(sink.wait_for(1));
  const auto mails = sink.messages();
  EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"ops@example.com"});
  EXPECT_EQ(mails[0].header("Subject"), "Test of mail connectivity from Qorvane");
  setrec().update([](tsetrec& st) { st.smtp_host().clear(); st.smtp_port() = 0; });
}

}  // namespace
}  // namespace qorv::core
