// The console module against a scripted server: the outcome of its connection attempts in the
// server record and the watchdog interval, the level and clock-offset rules, the offline and
// online marks with the back-online mail, the minute's status line and the watchdog's restart.
#include "console/console_module.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "console/console_test_fixture.h"
#include "console/console_timing.h"
#include "testsupport/smtp_sink.h"

namespace qorv::console {
namespace {

using testenv::ConsoleTest;

TEST_F(ConsoleTest, FailedAttemptsCountAndSlowTheTimerASuccessMarksOnline) {
  probe.priv_rc = 206;
  module->start(0);
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));
  EXPECT_TRUE(module->timer3_enabled());
  EXPECT_EQ(module->offlineretrycount(), 1);
  EXPECT_EQ(module->timer3_interval(), kTimerRetryMs);
  EXPECT_FALSE(module->tsmonline());
  EXPECT_EQ(rec().temp, 1);
  EXPECT_EQ(rec().badlogon, 0);
  EXPECT_EQ(rec().logon_rc(), 206);  // recorded although the first select failed
  EXPECT_TRUE(traced("109 console SRV1 skipping connect because select system_priv gave return code : 206"));
  EXPECT_FALSE(probe.called(kAuthenticationSelect));
  for (int i = 2; i <= 4; ++i) {
    attempt();
    EXPECT_EQ(module->offlineretrycount(), i);
    EXPECT_EQ(module->timer3_interval(), i < 4 ? kTimerRetryMs : kTimerOnlineMs) << i;
  }

  probe.priv_rc = 0;
  attempt();
  EXPECT_TRUE(traced("109 console SRV1 being marked online after being offline"));
  EXPECT_EQ(module->offlineretrycount(), 0);
  EXPECT_EQ(module->timer3_interval(), kTimerOnlineMs);
  EXPECT_TRUE(module->tsmonline());
  EXPECT_EQ(rec().temp, 0);
  EXPECT_EQ(rec().logon_rc(), 0);
  EXPECT_EQ(rec().tsmvers, 822);
  EXPECT_EQ(rec().plat, "Linux/x86_64");
  EXPECT_TRUE(probe.called("select system_priv from admins where admin_name='ADMIN'"));
  EXPECT_TRUE(probe.called(kEnableAnr2017));
  EXPECT_TRUE(traced("109 console SRV1 authentication on"));
  EXPECT_TRUE(traced("109 console SRV1 TSM time=2026-12-16 05:30:00 collector time=2026-12-16 06:00:"));
  EXPECT_NEAR(module->deltatime(), 0.5 / 24, 0.01);
  EXPECT_EQ(entry.lists.load(), 1);
  // Above level 7.1.7 the pipe reader starts; without a client it cannot.
  EXPECT_TRUE(module->usingmessagethreadssl());
  EXPECT_TRUE(traced("109 console SRV1 will now start messagethreadssl"));
  EXPECT_TRUE(traced("109 console SRV1 msgthreadssl could not create process, exiting"));
}

TEST_F(ConsoleTest, TheOutcomeOfEachCodeInTheServerRecord) {
  module->start(0);
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));
  struct Case {
    int rc;
    uint8_t badlogon, temp;
  };
  for (const Case& c : {Case{52, 1, 0}, Case{53, 1, 1}, Case{137, 1, 1}, Case{9997, 1, 1}, Case{9999, 0, 1}}) {
    SCOPED_TRACE(c.rc);
    update([](core::tservrec& r) { r.temp = r.badlogon = 0; });
    probe.priv_rc = c.rc;
    attempt();
    EXPECT_EQ(rec().badlogon, c.badlogon);
    EXPECT_EQ(rec().temp, c.temp);
    EXPECT_EQ(rec().logon_rc(), c.rc);
  }
}

TEST_F(ConsoleTest, AfterCode52ASuccessIsNoReturnFromOffline) {
  probe.priv_rc = 52;
  module->start(0);
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));
  EXPECT_EQ(module->offlineretrycount(), 1);
  EXPECT_EQ(rec().temp, 0);
  probe.priv_rc = 0;
  attempt();
  EXPECT_FALSE(traced("being marked online after being offline"));
  EXPECT_EQ(module->offlineretrycount(), 1);
  EXPECT_EQ(module->timer3_interval(), kTimerRetryMs);
  EXPECT_EQ(rec().badlogon, 0);
}

TEST_F(ConsoleTest, PrivilegeAuthenticationLevelAndOffsetRules) {
  probe.priv = "No";
  probe.auth = "Off";
  probe.version = {"5", "3", "0", "AIX"};
  update([](core::tservrec& r) { r.plat = "Linux"; });
  probe.session_time = "2026-12-14 05:30:00.000000";  // two days behind
  module->start(0);
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));
  EXPECT_FALSE(probe.called(kEnableAnr2017));
  EXPECT_FALSE(module->authentication());
  EXPECT_TRUE(traced("109 console SRV1 authentication off"));
  EXPECT_TRUE(traced("109 console SRV1 server version : 530 platform=AIX"));
  EXPECT_EQ(rec().tsmvers, 600);  // 530 is no level, and the platform is known
  EXPECT_EQ(rec().plat, "Linux");
  EXPECT_EQ(module->deltatime(), 0.0);
  // A level the relay reads (7.1.7) is stored; with the platform empty even 530 would be.
  probe.version = {"7", "1", "7", "Linux/x86_64"};
  probe.session_time.clear();
  attempt();
  EXPECT_EQ(rec().tsmvers, 717);
  EXPECT_EQ(rec().plat, "Linux/x86_64");
  EXPECT_EQ(module->deltatime(), 0.0);  // no session row: the collector's own time
  EXPECT_FALSE(module->usingmessagethreadssl());
  EXPECT_TRUE(traced("109 console SRV1 setupports starting"));
  EXPECT_TRUE(traced("109 console SRV1 connectthread cannot create process"));
  EXPECT_FALSE(module->connectrunning());
  EXPECT_EQ(module->relay_port(), 0);  // the relay server of a failed attempt is gone
  probe.version_rc = 3;
  attempt();
  EXPECT_TRUE(traced("109 console SRV1 not able to detect server version"));
}

TEST_F(ConsoleTest, OfflineMarkSavesOnceTheDowntimeAndTheRetryInterval) {
  module->start(0);
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));
  ASSERT_TRUE(module->tsmonline());
  const int saves = entry.saves;
  module->markoffline();
  EXPECT_TRUE(traced("109 console SRV1 being marked offline"));
  EXPECT_EQ(entry.saves, saves + 1);
  EXPECT_FALSE(module->tsmonline());
  EXPECT_EQ(rec().temp, 1);
  EXPECT_EQ(module->timer3_interval(), kTimerRetryMs);
  const platform::TDateTime down = module->downtime();
  EXPECT_NEAR(down, platform::now(), 1e-6);
  clock->advance_ms(60000);
  module->markoffline();  // already offline by fault: the outage keeps its start
  EXPECT_EQ(module->downtime(), down);
}

TEST_F(ConsoleTest, TheBackOnlineMailGoesOncePerOutageAndNotDuringARestart) {
  testing::SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.error();
  core::setrec().update([&](core::tsetrec& s) {
    s.smtp_host() = sink.host();
    s.smtp_port() = sink.port();
    s.alert_recipients(0) = "ops@example.test";
    s.sender() = "collector@example.test";
    s.alert_mails_on() = 1;
  });
  module->start(0);
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));
  module->markoffline();
  // The alert check mailed the outage.
  update([](core::tservrec& r) { r.outage_alert_sent() = 1; });
  // A minute of commands without lines: a restart is pending, so no mail.
  module->set_msgflag();
  module->showstats();
  ASSERT_TRUE(module->restartpending());
  module->markonline();
  EXPECT_EQ(rec().outage_alert_sent(), 0);
  EXPECT_EQ(rec().temp, 0);
  module->handlemessage("ANR0406I Session 1 started");
  module->showstats();
  ASSERT_FALSE(module->restartpending());

  module->markoffline();
  update([](core::tservrec& r) { r.outage_alert_sent() = 1; });
  attempt();  // answers again
  ASSERT_TRUE(sink.wait_for(1, 10000));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  auto mails = sink.messages();
  ASSERT_EQ(mails.size(), 1u);
  const std::string subject = mails[0].header("Subject");
  EXPECT_EQ(subject.rfind("ISP information for SRV1 at 2026-12-16 06:", 0), 0u) << subject;
  EXPECT_EQ(subject.substr(subject.size() - 20), "(Server back online)") << subject;
  EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"ops@example.test"});
  ASSERT_FALSE(mails[0].parts.empty());
  EXPECT_EQ(mails[0].parts[0].content_type, "text/html");
  EXPECT_EQ(rec().outage_alert_sent(), 0);
  // Without an outage mail before, none.
  module->markoffline();
  attempt();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(sink.messages().size(), 1u);
}

TEST_F(ConsoleTest, StatusLineAndTheWatchdogRestartOfASilentConsole) {
  module->start(0);
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));
  module->handlemessage("ANR2017I Administrator ADMIN issued command: QUERY STATUS");
  module->set_msgflag();
  module->showstats();
  EXPECT_TRUE(traced("ttt console SRV1 online, messages : 1 msgflag=true newest=1 nextentry=0 lastalert=0"));
  EXPECT_FALSE(module->restartpending());
  EXPECT_EQ(module->msgcount(), 0);
  EXPECT_FALSE(module->msgflag());

  // A minute with a command and no line: the next tick restarts the console.
  module->set_msgflag();
  module->showstats();
  EXPECT_TRUE(module->restartpending());
  const int64_t slept = clock->slept_ms();
  const int lookups = entry.lookups, clears = entry.clears;
  module->timer3_timer();
  EXPECT_TRUE(traced("109 console SRV1 timer trigged"));
  EXPECT_TRUE(traced("109 console SRV1 timer restarting because of missing messages"));
  EXPECT_TRUE(traced("109 console SRV1 begin stopping"));
  EXPECT_EQ(clock->slept_ms() - slept, kRestartPauseMs + kRestartSettleMs);
  EXPECT_EQ(entry.clears, clears + 1);
  EXPECT_EQ(entry.lookups, lookups + 1);
  EXPECT_EQ(count_of("109 console SRV1 start complete"), 2u);
  EXPECT_FALSE(module->restartpending());
  EXPECT_FALSE(module->msgflag());
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));

  // Offline: the tick tries again instead; every 20th tick refreshes the lists.
  module->markoffline();
  probe.priv_rc = 206;
  const int lists = entry.lists;
  for (int i = module->timercount(); i < kListTicks; ++i) {
    module->timer3_timer();
    ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));
  }
  EXPECT_EQ(entry.lists, lists + 1);
  EXPECT_EQ(module->timercount(), 0);
  EXPECT_TRUE(traced("109 console SRV1 timer trying a reconnect, interval=30"));
  // The status line of an offline console, and of one whose timer does not run.
  module->stop();
  module->showstats();
  EXPECT_TRUE(traced("ttt console SRV1 offline, offlineretrycount="));
  EXPECT_TRUE(traced("ttt console SRV1 timer3 not running"));
}

TEST_F(ConsoleTest, AServerOfflineByChoiceGetsItsStoresButNoConnection) {
  update([](core::tservrec& r) { r.perm = 1; });
  module->start(0);
  EXPECT_EQ(entry.loads, 1);
  EXPECT_EQ(entry.lookups, 1);
  EXPECT_FALSE(module->timer3_enabled());
  EXPECT_FALSE(traced("connect starting"));
  EXPECT_TRUE(traced("109 console SRV1 start starting"));
  EXPECT_TRUE(traced("109 console SRV1 start complete"));
}

TEST_F(ConsoleTest, ASecondConnectWhileOneRunsOnlySaysSo) {
  probe.priv_rc = 0;
  // The probe waits until the test lets it go.
  std::mutex gate;
  gate.lock();
  struct SlowProbe : testenv::FakeProbe {
    std::mutex* gate;
    int submitjob(int slot, std::string_view cmd, std::string_view user, std::string_view pass,
                  std::vector<std::string>& res) override {
      std::lock_guard l(*gate);
      return FakeProbe::submitjob(slot, cmd, user, pass, res);
    }
  } slow;
  slow.gate = &gate;
  slow.priv_rc = 206;
  set_probe_channel(&slow);
  module->start(0);
  ASSERT_TRUE(module->connectrunning());
  module->connect();
  EXPECT_TRUE(traced("109 console SRV1 connect exiting because it is already running"));
  gate.unlock();
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }));
  EXPECT_EQ(count_of("109 console SRV1 connect starting"), 1u);
  set_probe_channel(&probe);
}

TEST_F(ConsoleTest, AStartAfterAStopTakesOverFromTheEarlierStartsAttemptAndReads) {
  // Each attempt's first question waits until the test lets that attempt go.
  struct GatedProbe : testenv::FakeProbe {
    std::mutex m;
    std::condition_variable cv;
    int asked = 0, released = 0;
    int submitjob(int slot, std::string_view cmd, std::string_view user, std::string_view pass,
                  std::vector<std::string>& res) override {
      if (cmd.rfind("select system_priv", 0) == 0) {
        std::unique_lock l(m);
        const int me = asked++;
        cv.notify_all();
        cv.wait(l, [&] { return released > me; });
      }
      return FakeProbe::submitjob(slot, cmd, user, pass, res);
    }
    void release() {
      std::lock_guard l(m);
      ++released;
      cv.notify_all();
    }
    bool asked_at_least(int n) {
      std::lock_guard l(m);
      return asked >= n;
    }
  } gated;
  set_probe_channel(&gated);
  module->start(0);
  ASSERT_TRUE(eventually([&] { return gated.asked_at_least(1); }));
  // Stopped and started while that attempt still waits for its answer (a rename, T/F then T/O).
  module->stop();
  module->start(0);
  EXPECT_FALSE(traced("connect exiting because it is already running"));
  EXPECT_TRUE(traced("109 console SRV1 connect taking over from the attempt of an earlier start"));
  EXPECT_TRUE(module->connectrunning());
  // The earlier attempt gets its answer and gives up; the flag stays with the later one.
  gated.release();
  ASSERT_TRUE(eventually([&] { return gated.asked_at_least(2); })) << trace_text();
  EXPECT_TRUE(module->connectrunning());
  EXPECT_EQ(count_of("109 console SRV1 connect starting"), 2u);
  gated.release();
  ASSERT_TRUE(eventually([&] { return !module->connectrunning() && module->threads_running() == 0; }))
      << trace_text();
  // The later attempt went all the way: a reading path was started.
  EXPECT_TRUE(traced("109 console SRV1 will now start messagethreadssl"));
  EXPECT_EQ(count_of("109 console SRV1 will now start messagethreadssl"), 1u);
  set_probe_channel(&probe);
}

}  // namespace
}  // namespace qorv::console
