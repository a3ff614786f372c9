// Script-output mails on a scripted client and a real SMTP server on loopback: the script's
// file job, the mail as the receiver sees it, the mail log, the 11 slots, refused requests.
#include "core/scriptmail/script_mail.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "core/base/service_env.h"
#include "core/channel/channel_test_env.h"
#include "core/log/log_files.h"
#include "core/records/settings_record.h"
#include "testsupport/smtp_sink.h"

namespace qorv::core {
namespace {

using testenv::arg_value;
using testenv::ChannelEnv;
using testenv::kPassword;
using testenv::ScriptedRunner;

// Replaces the admin client with a scripted runner, so a run takes its normal path from the client
// launch through the -out file to the mail without a TSM server. A test points the SMTP settings
// at a sink or at a dead port, starts a run, and waits for it before it reads mails, logs or the
// trace. The run works on its own thread and uses the runner, `body` and the shared settings, so
// these must be set up before run_script_mail is called.
class ScriptMail : public ::testing::Test {
 protected:
  ScriptMail() {
    platform::set_process_runner(&runner);
    // The client writes the script's output to its -out file: a head ended by an empty line.
    runner.action = [this](const platform::ProcessSpec& launch) {
      // A launch without -out= writes nothing. `body` is read when the client is launched, so a
      // test may still change it before starting its run.
      const std::string out = arg_value(launch, "-out=");
      if (!out.empty()) testing::write_all(out, "IBM Spectrum Protect\nSession established\n\n" + body);
    };
    setrec().update([](tsetrec& s) {
      s.helo_name() = "collector.test";
      s.sender() = "qorvane@collector.test";
    });
  }
  ~ScriptMail() override {
    // Runs still under way use `runner`, `body` and `chan`, which are destroyed right after this
    // destructor body, so their end is awaited first.
    EXPECT_TRUE(wait_script_mails(20000));
    // The settings outlive the fixture; without the reset the next test would inherit this one's
    // SMTP port and sender.
    setrec().set(tsetrec{});
  }
  void point_at(int port) {
    setrec().update([port](tsetrec& s) {
      s.smtp_host() = "127.0.0.1";
      s.smtp_port() = port;
    });
  }
  // A missing log reads as empty text, so a search in it fails the test's check.
  std::string maillog() { return read_log(LogFile::mail).value_or(""); }

  // Declared first, so it is built before the runner that the constructor installs and destroyed
  // after it.
  ChannelEnv chan;
  ScriptedRunner runner;
  std::string body =
      "ANS8000I Server command: 'run Q_DAILY'.\nServer Name: SERVER1\nANR1462I RUN: Command script Q_DAILY "
      "completed successfully.\nANS8002I Highest return code was 0.\n";
};

TEST_F(ScriptMail, TheOutputIsMailedAsPlainText) {
  testing::SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.error();
  point_at(sink.port());
  // Counted before the run and compared after the wait: the run's thread must be off the count
  // once wait_script_mails returns.
  const int threads_before = active_threads();
  ASSERT_TRUE(run_script_mail(0, "Q_DAILY", "ops@example.test, second@example.test", "ADMIN", kPassword));
  ASSERT_TRUE(wait_script_mails(20000));
  // The end of the run and the arrival at the sink are separate events, so both are awaited before
  // the messages are read.
  ASSERT_TRUE(sink.wait_for(1));

  const testing::ReceivedMail m = sink.messages().at(0);
  EXPECT_EQ(m.mail_from, "qorvane@collector.test");
  // The list is split at the comma and the blank after it dropped, while the mail log line further
  // down keeps the list as it was given.
  EXPECT_EQ(m.rcpt_to, (std::vector<std::string>{"ops@example.test", "second@example.test"}));
  EXPECT_EQ(m.header("Subject"), "Output of executing script Q_DAILY on server SERVER1");
  EXPECT_NE(m.header("From").find("Qorvane"), std::string::npos);
  EXPECT_EQ(m.header("Reply-To"), "qorvane@collector.test");
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0].content_type, "text/plain");
  // The lines of the -out file end in a bare \n; in the mail they are joined by \r\n.
  EXPECT_NE(m.parts[0].body.find("Server Name: SERVER1\r\nANR1462I RUN: Command script Q_DAILY completed"),
            std::string::npos);
  // The client's closing return code line stands in the -out file but must not reach the mail.
  EXPECT_EQ(m.parts[0].body.find("ANS8002I"), std::string::npos);

  // The file job: "run" and the script, the request's administrator, tag 111, 480 minutes.
  ASSERT_EQ(runner.specs.size(), 1u);
  EXPECT_EQ(runner.specs[0].argv.back(), "run Q_DAILY");
  EXPECT_EQ(arg_value(runner.specs[0], "-id="), "ADMIN");
  // With the constant at 480 the runner must be given 480 * 2000 = 960000.
  EXPECT_EQ(runner.deadlines[0], kScriptWaitMinutes * 2000);
  EXPECT_EQ(active_threads(), threads_before);

  EXPECT_NE(maillog().find("Result of server script run on SERVER1 was sent successfully to : "
                           "ops@example.test, second@example.test"),
            std::string::npos);
  const std::string t = chan.trace_text();
  for (const char* line : {"111 run_script_mail initiating thread number 0", "111 scrmailthread starting, id=0",
                           "111 Submitfile will now issue", "111 scrmailthread sent E-mail successfully",
                           "111 scrmailthread ended, id=0"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  EXPECT_EQ(t.find(kPassword), std::string::npos);
}

TEST_F(ScriptMail, AScriptWithoutOutputSendsAnEmptyBody) {
  testing::SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.error();
  point_at(sink.port());
  // The -out file then holds just the head and its empty line.
  body.clear();
  ASSERT_TRUE(run_script_mail(0, "EMPTY", "ops@example.test", "ADMIN", kPassword));
  ASSERT_TRUE(wait_script_mails(20000));
  ASSERT_TRUE(sink.wait_for(1));
  const auto m = sink.messages().at(0);
  ASSERT_EQ(m.parts.size(), 1u);
  // Line ends alone are allowed in the body; one other character fails the check.
  EXPECT_EQ(m.parts[0].body.find_first_not_of("\r\n"), std::string::npos) << m.parts[0].body;
}

TEST_F(ScriptMail, ARefusedConnectionGivesOneMailLogLine) {
  point_at(testing::unused_loopback_port());
  // Still true: the connection is tried later on the run's thread, so its failure shows in the
  // logs and not in the return value.
  ASSERT_TRUE(run_script_mail(0, "Q_DAILY", "ops@example.test", "ADMIN", kPassword));
  ASSERT_TRUE(wait_script_mails(60000));
  const std::string log = maillog();
  const std::string head = "Result of server script run on SERVER1 had error sending to : ops@example.test, error=";
  const size_t at = log.find(head);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find(head, at + 1), std::string::npos);  // once, no retry
  // A line break directly after the head would be found at exactly at + head.size(), so "greater"
  // demands at least one character of error text.
  EXPECT_GT(log.find('\n', at), at + head.size());          // the error text follows
  EXPECT_NE(chan.error_text().find("111 scrmailthread exception : "), std::string::npos);
  EXPECT_NE(chan.trace_text().find("111 scrmailthread ended, id=0"), std::string::npos);
}

TEST_F(ScriptMail, TheTwelfthRunIsDroppedWhileElevenAreBusy) {
  point_at(testing::unused_loopback_port());
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  std::atomic<int> started{0};
  // Holds each run inside its client launch, which keeps its slot busy until `release` is set. The
  // lambda refers to locals of this test, so the runs have to end before the test returns.
  runner.action = [&](const platform::ProcessSpec&) {
    ++started;
    std::unique_lock<std::mutex> l(mu);
    // The predicate lets a run that gets here after the notify pass at once.
    cv.wait(l, [&] { return release; });
  };
  for (int i = 0; i < kScriptMailSlots; ++i) ASSERT_TRUE(run_script_mail(0, "Q_DAILY", "ops@example.test", "A", "p"));
  // Exact right after the loop, because a slot is taken inside run_script_mail and not later on
  // the thread.
  EXPECT_EQ(script_mails_busy(), kScriptMailSlots);
  EXPECT_FALSE(run_script_mail(0, "Q_DAILY", "ops@example.test", "A", "p"));
  EXPECT_NE(chan.trace_text().find("111 run_script_mail has no free threads, exiting"), std::string::npos);
  {
    // Set under the mutex, so a run between testing the predicate and falling asleep cannot miss
    // the notify.
    std::lock_guard<std::mutex> l(mu);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(wait_script_mails(60000));
  // Still eleven launches, so the refused twelfth request was not queued for later.
  EXPECT_EQ(started.load(), kScriptMailSlots);
  EXPECT_EQ(script_mails_busy(), 0);
  // Each slot was used once; a slot is free again afterwards.
  const std::string t = chan.trace_text();
  // The \r\n belongs to the search text: without it "id=1" would also be found in "id=10".
  for (int i = 0; i < kScriptMailSlots; ++i)
    EXPECT_NE(t.find("111 scrmailthread ended, id=" + std::to_string(i) + "\r\n"), std::string::npos) << i;
  runner.action = nullptr;
  EXPECT_TRUE(run_script_mail(0, "Q_DAILY", "ops@example.test", "A", "p"));
  EXPECT_TRUE(wait_script_mails(60000));
}

TEST_F(ScriptMail, HostileScriptNamesAndRecipientsRunNothing) {
  struct Case {
    int serv;
    const char* script;
    const char* mail;
  } cases[] = {
      {0, "Q_DAILY PARAM", "ops@example.test"},         // a blank adds script parameters
      {0, "Q'X", "ops@example.test"},
      {0, "Q\"X", "ops@example.test"},
      {0, "Q;DELETE", "ops@example.test"},
      {0, "", "ops@example.test"},
      {0, "A234567890123456789012345678901", "ops@example.test"},  // 31 characters
      {0, "Q_DAILY", "ops@example.test\r\nBcc: other@example.test"},
      {0, "Q_DAILY", "ops@example.test\nRCPT TO:<x@y.z>"},  // a name part before an address
      {0, "Q_DAILY", "no-address"},
      {0, "Q_DAILY", " , "},
      {31, "Q_DAILY", "ops@example.test"},
      {-1, "Q_DAILY", "ops@example.test"},
  };
  for (const auto& c : cases) EXPECT_FALSE(run_script_mail(c.serv, c.script, c.mail, "A", "p")) << c.script << c.mail;
  // The requests are turned down before a client is launched, and the next check shows that a
  // refusal keeps no slot.
  EXPECT_EQ(runner.runs(), 0u);
  EXPECT_EQ(script_mails_busy(), 0);
  const std::string e = chan.error_text();
  EXPECT_NE(e.find("111 run_script_mail refused : script name \"Q_DAILY PARAM\" is not one plain name"),
            std::string::npos);
  // The CR and LF of the request appear as two blanks, so the refused text cannot start a line of
  // its own in the error log.
  EXPECT_NE(e.find("111 run_script_mail refused : the recipients \"ops@example.test  Bcc: other@example.test\" "
                   "hold a control character"),
            std::string::npos)
      << e;
  EXPECT_NE(e.find("111 run_script_mail refused : recipient \"no-address\" : "), std::string::npos) << e;
  // The accepted counterpart, with ".", "-", "+" and "&" in one name; "_" is covered by Q_DAILY.
  EXPECT_TRUE(is_plain_script_name("Daily.Check-2+&x"));
}

}  // namespace
}  // namespace qorv::core
