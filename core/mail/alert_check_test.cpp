/*
 * Tests the alert check at three levels: the due rule and the mail builder as plain functions,
 * whole passes against a mail sink, and the alert command file. A fake console supplies error
 * lines and retry counts, while the fixture's clock is moved by hand so that intervals can be hit
 * exactly. Most pass tests follow one path: start the sink, set recipients, add a server with a
 * pending level, run the check on the calling thread, then look at the received mails, the logs
 * and the server record. Only one test goes through checkalert() and its worker thread.
 */
#include "core/mail/alert_check.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <map>
#include <thread>

#include "core/mail/alert_hook.h"
#include "core/mail/html_head.h"
#include "core/mail/mail_test_fixture.h"
#include "core/mail/send_alert.h"
#include "core/records/local_settings_record.h"

namespace qorv::core {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// The console's side of the alert check: the error store's not-yet-alerted lines and the count
// of failed connection attempts.
class FakeConsole : public ConsoleEntry {
 public:
  std::map<int, std::vector<std::string>> errors;
  std::map<int, int> retries;
  // Runs at the start of a read, which is after the pass has taken the level and before it builds
  // the mail, so a test can change the records at that very point.
  std::function<void(int)> during_read;
  std::vector<std::string> error_store_alert_read(int slot) override {
    if (during_read) during_read(slot);
    std::vector<std::string> v = std::move(errors[slot]);
    // A moved-from vector has no guaranteed content, so it is cleared to make a second read of the
    // slot return nothing.
    errors[slot].clear();
    return v;
  }
  // A slot without an entry gives 0, which is below the two failed attempts an outage needs.
  int console_retry_count(int slot) override { return retries[slot]; }
};

class AlertCheckTest : public MailTest {
 protected:
  // The pass dereferences this pointer without a check, so it has to be set before a test runs
  // one.
  AlertCheckTest() { entries().console = &console; }

  // Makes the slot a server in use with the given pending level; level 0 leaves it with nothing to
  // mail until a test marks it offline.
  void add_server(int slot, const std::string& name, int level) {
    servarr().update([&](tservtable& t) {
      t[slot].inuse = 1;
      t[slot].name() = name;
      t[slot].emailalert = level;
    });
  }
  // Sets the four recipient lists that apply to every server. One string may hold several
  // addresses separated by commas, and an empty one adds no recipient.
  void set_lists(const std::string& s6, const std::string& s7, const std::string& s8, const std::string& s9) {
    setrec().update([&](tsetrec& s) {
      s.alert_recipients(0) = s6;
      s.alert_recipients(1) = s7;
      s.alert_recipients(2) = s8;
      s.alert_recipients(3) = s9;
    });
  }
  // Saves the two further lists that belong to a single server; its alerts go to these as well as
  // to the four general lists.
  void set_server_lists(int slot, const std::string& l3, const std::string& l4) {
    tlocsetrec loc;
    loc.alert_list1() = l3;
    loc.alert_list2() = l4;
    ASSERT_TRUE(savelocsetrec(slot, loc));
  }
  // Flattens the recipients in the order the mails arrived, so a test can compare both the
  // addresses and the sending order.
  std::vector<std::string> recipients_of(const std::vector<testing::ReceivedMail>& ms, size_t from = 0) {
    std::vector<std::string> r;
    for (size_t i = from; i < ms.size(); ++i) {
      EXPECT_EQ(ms[i].rcpt_to.size(), 1u);  // one send per address
      for (const auto& a : ms[i].rcpt_to) r.push_back(a);
    }
    return r;
  }
  tservrec server(int slot) { return servarr().get(slot); }

  FakeConsole console;
};

TEST(AlertDueTest, LevelsWaitTheirIntervalAndOutagesNeedTwoFailedAttempts) {
  tsetrec s = default_setrec();  // intervals 30, 10, 1 minutes
  // The whole part is the day and the fraction the time: 0.25 of 24 hours is 06:00, which the mail
  // tests show as 2026-12-16 06:00:00.
  const platform::TDateTime t0 = 46372.25;
  const platform::TDateTime m = platform::kOneMinute;
  struct Case {
    int level;
    double minutes_after;
    bool temp, perm, outage_sent;
    int retries;
    AlertDue want;
  };
  const Case cases[] = {
      {3, 1.0, false, false, false, 0, AlertDue::no},       // exactly the interval: not yet
      {3, 1.01, false, false, false, 0, AlertDue::level},
      {2, 5, false, false, false, 0, AlertDue::no},
      {2, 10.01, false, false, false, 0, AlertDue::level},
      {1, 29.9, false, false, false, 0, AlertDue::no},
      {1, 30.01, false, false, false, 0, AlertDue::level},
      {0, 999, false, false, false, 0, AlertDue::no},
      {4, 999, false, false, false, 0, AlertDue::no},       // no such level
      {-1, 999, false, false, false, 0, AlertDue::no},
      {0, 0, true, false, false, 2, AlertDue::outage},
      {0, 0, true, false, false, 1, AlertDue::no},          // one failed attempt is not an outage
      {0, 0, true, true, false, 5, AlertDue::no},           // offline by choice
      {0, 0, true, false, true, 5, AlertDue::no},           // already mailed
      {3, 2, true, false, true, 5, AlertDue::level},        // a level is due all the same
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "level " << c.level << " after " << c.minutes_after);
    tservrec r;
    r.inuse = 1;
    r.emailalert = c.level;
    r.temp = c.temp;
    r.perm = c.perm;
    r.outage_alert_sent() = c.outage_sent;
    // t0 stands for the last alert mail. In the first case now is t0 plus exactly one minute, the
    // same sum alert_due() compares with, so its strict comparison says no.
    EXPECT_EQ(alert_due(r, t0, c.retries, s, t0 + c.minutes_after * m), c.want);
  }
  // inuse is left unset while level 3 has waited since time 0, far beyond its interval, so only
  // the check for a slot in use can give no here.
  tservrec unused;
  unused.emailalert = 3;
  EXPECT_EQ(alert_due(unused, 0, 0, s, t0), AlertDue::no);
}

TEST_F(AlertCheckTest, MailBodiesCarryTheMessagesEscapedAndTheSpecialInstructions) {
  // The number in the file name is the custom text number the mail builder asks for; the file's
  // own markup is expected to pass through unescaped.
  write("custtext12.txt", "Call <b>Ops</b>\r\n");
  tservrec r;
  r.inuse = 1;
  r.name() = "SRV<1>";
  // 601 characters in all: the leading E is dropped, 600 remain, and the row is cut to 512.
  const std::string long_text = "E" + std::string(600, 'x');
  const AlertMail m = build_alert_mail(r, 1, {"EANR1234E disk <full> & \"stuck\"", long_text}, 46372.25);
  EXPECT_EQ(m.subject, "ISP alert for SRV<1> at 2026-12-16 06:00:00 (Error messages)");
  EXPECT_EQ(m.html[0], htmlhead());
  EXPECT_EQ(m.html[1], "<h2 align=center>ISP alert for SRV&lt;1&gt; at 2026-12-16 06:00:00</h2><hr>");
  EXPECT_THAT(std::vector<std::string>(m.html.begin() + 2, m.html.end()),
              ElementsAre("", "<br><DIV class=parahead>Special instructions :</DIV>", "<DIV class=tabwarn>",
                          "Call <b>Ops</b><br>", "</DIV>", "<br><DIV class=parahead>Message(s) :</DIV>",
                          "<table cellSpacing=\"0\" cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">",
                          "<td class=tabwarn valign=\"top\">ANR1234E disk &lt;full&gt; &amp; &quot;stuck&quot;</td></tr>",
                          "<td class=tabwarn valign=\"top\">" + std::string(512, 'x') + "</td></tr>", "</table>",
                          "</body></html>"));
  // The text body gets the same heading lines as the HTML one, but its custom line has no added
  // line break tag and its message rows are not escaped.
  EXPECT_THAT(m.text, ElementsAre("ISP alert for SRV<1> at 2026-12-16 06:00:00", "",
                                  "<br><DIV class=parahead>Special instructions :</DIV>", "<DIV class=tabwarn>",
                                  "Call <b>Ops</b>", "</DIV>", "Message(s) :", "ANR1234E disk <full> & \"stuck\"",
                                  std::string(512, 'x')));
  EXPECT_THAT(m.hook, ElementsAre("ANR1234E disk <full> & \"stuck\"", std::string(512, 'x')));

  // The level only picks the subject's ending. Level 0 adds none, so that subject ends with the
  // time.
  EXPECT_THAT(build_alert_mail(r, 2, {}, 46372.25).subject, ::testing::EndsWith("(Warning messages)"));
  EXPECT_THAT(build_alert_mail(r, 3, {}, 46372.25).subject, ::testing::EndsWith("(Severe messages)"));
  EXPECT_THAT(build_alert_mail(r, 0, {}, 46372.25).subject, ::testing::EndsWith("06:00:00"));
}

TEST_F(AlertCheckTest, OutageFormsTellANotRespondingServerFromARefusedLogon) {
  tservrec r;
  r.inuse = 1;
  r.name() = "SRV1";
  r.temp = 1;
  // Level 3 and a message are passed on purpose: with temp set both must be ignored, leaving the
  // outage line as the only row.
  AlertMail m = build_alert_mail(r, 3, {"Eignored"}, 46372.25);
  EXPECT_THAT(m.subject, ::testing::EndsWith(" (Server not responding)"));
  EXPECT_THAT(m.hook, ElementsAre("Server is not responding !"));
  EXPECT_THAT(m.html, ::testing::Contains("<td class=tabwarn valign=\"top\">Server is not responding !</td></tr>"));
  // badlogon only chooses between the two outage forms; temp is still set from above and is what
  // selects an outage mail.
  r.badlogon = 1;
  m = build_alert_mail(r, 0, {}, 46372.25);
  EXPECT_THAT(m.subject, ::testing::EndsWith(" (Admin/password invalid)"));
  EXPECT_THAT(m.text, ::testing::Contains("The defined admin/password combination is invalid !"));
}

// A severe message raised on a server reaches every address of the six lists, one send each,
// with the messages as rows; the next level waits its interval since that mail.
TEST_F(AlertCheckTest, RaisedLevelReachesEveryRecipientListAtItsInterval) {
  start_sink();
  set_lists("l6@a.test", "l7a@a.test, l7b@a.test", "", "l9@a.test");
  add_server(2, "SRV_A", 3);
  set_server_lists(2, "s3@b.test", "s4@b.test");
  // The first character of each line, E or S here, is dropped, so the expected rows start with
  // ANR.
  console.errors[2] = {"EANR1234E 12/16/2026 05:59:58 Volume <V1> & full", "SANR9999S 12/16/2026 05:59:59 Severe"};

  run_alert_check();
  // Six mails: one from the first general list, two from the second, none from the empty third,
  // one from the fourth, and one from each of the server's own two lists.
  ASSERT_TRUE(sink->wait_for(6));
  std::vector<testing::ReceivedMail> ms = sink->messages();
  EXPECT_THAT(recipients_of(ms),
              ElementsAre("l6@a.test", "l7a@a.test", "l7b@a.test", "l9@a.test", "s3@b.test", "s4@b.test"));
  for (const auto& m : ms) {
    EXPECT_EQ(m.header("Subject"), "ISP alert for SRV_A at 2026-12-16 06:00:00 (Severe messages)");
    EXPECT_EQ(m.header("From"), "Qorvane <qorvane@collector.test>");
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(m.parts[0].content_type, "text/html");
    EXPECT_EQ(m.parts[0].charset, "windows-1252");
    const std::string body = lf_text(m.parts[0].body);
    EXPECT_THAT(body, HasSubstr("<h2 align=center>ISP alert for SRV_A at 2026-12-16 06:00:00</h2><hr>"));
    EXPECT_THAT(body, HasSubstr("<td class=tabwarn valign=\"top\">ANR1234E 12/16/2026 05:59:58 Volume &lt;V1&gt; "
                                "&amp; full</td></tr>\n<td class=tabwarn valign=\"top\">ANR9999S 12/16/2026 "
                                "05:59:59 Severe</td></tr>\n</table>\n</body></html>"));
  }
  EXPECT_EQ(server(2).emailalert, 0);
  // The clock does not move during the pass, so the stored alert time can be compared with it
  // directly.
  EXPECT_DOUBLE_EQ(alerttimes().get(2), clock->now());
  EXPECT_THAT(maillogfile(), HasSubstr("Alert for SRV_A sent successfully to : l7b@a.test"));
  EXPECT_THAT(tracefile(), HasSubstr("ccc checkalert finished serv : SRV_A"));
  EXPECT_FALSE(runflags()[kRunAlertCheck]);

  // A warning raised 5 minutes later waits until 10 minutes have passed since that mail.
  const platform::TDateTime sent_at = clock->now();
  clock->set(sent_at + 5 * platform::kOneMinute);
  servarr().update([](tservtable& t) { t[2].emailalert = 2; });
  run_alert_check();
  // Exactly 10 minutes is not yet more than the interval, so this pass must send nothing either
  // and leave level 2 pending.
  clock->set(sent_at + 10 * platform::kOneMinute);
  run_alert_check();
  EXPECT_EQ(sink->messages().size(), 6u);
  EXPECT_EQ(server(2).emailalert, 2);
  // One second past the interval is enough to make the warning due.
  clock->set(sent_at + 10 * platform::kOneMinute + platform::kOneSecond);
  run_alert_check();
  ASSERT_TRUE(sink->wait_for(12));
  ms = sink->messages();
  // The first batch filled indexes 0 to 5, so index 6 is the first mail of the second batch.
  EXPECT_THAT(ms[6].header("Subject"), ::testing::EndsWith("06:10:01 (Warning messages)"));
  EXPECT_EQ(server(2).emailalert, 0);
}

TEST_F(AlertCheckTest, PlainTextAlertsSendTheTextLines) {
  start_sink();
  set_lists("ops@a.test", "", "", "");
  // Has to be set before the run, since the pass reads the settings once at its start.
  setrec().update([](tsetrec& s) { s.alert_mails_plain() = 1; });
  add_server(0, "SRV0", 1);
  console.errors[0] = {"EANR0001E first"};
  run_alert_check();
  ASSERT_TRUE(sink->wait_for(1));
  const testing::ReceivedMail m = sink->messages()[0];
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0].content_type, "text/plain");
  // No custom text file exists in this test, so the message heading follows directly after the
  // blank line.
  EXPECT_EQ(lf_text(m.parts[0].body),
            "ISP alert for SRV0 at 2026-12-16 06:00:00\n\nMessage(s) :\nANR0001E first\n");
}

// A refused first address does not stop the second; the refusal is logged everywhere the
// administrators look.
TEST_F(AlertCheckTest, RefusedAddressIsLoggedAndTheNextOneStillGetsIt) {
  testing::SmtpSinkOptions o;
  // The sink turns down this recipient only. As each address gets its own send, the refusal cannot
  // affect the mail to the next one.
  o.refuse = {"gone@a.test"};
  start_sink(o);
  set_lists("gone@a.test, ops@a.test", "", "", "");
  add_server(1, "SRV1", 3);
  run_alert_check();
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_THAT(recipients_of(sink->messages()), ElementsAre("ops@a.test"));
  EXPECT_THAT(maillogfile(), HasSubstr("Alert for SRV1 had error sending to : gone@a.test, error=RCPT failed: 550"));
  EXPECT_THAT(maillogfile(), HasSubstr("Alert for SRV1 sent successfully to : ops@a.test"));
  EXPECT_THAT(errorlog(), HasSubstr("ccc sendalert exception : RCPT failed: 550"));
  ASSERT_FALSE(audit_lines().empty());
  // The refusal has to show up in the mail log, the error log and the audit lines, each with its
  // own wording.
  EXPECT_THAT(audit_lines()[0], HasSubstr("Alert could not be e-mailed, reason : RCPT failed: 550"));
  EXPECT_EQ(server(1).emailalert, 0);  // reset whether the mails went out or not
}

TEST_F(AlertCheckTest, WithoutAServerTheLevelIsStillTakenAndEveryFailureLogged) {
  setrec().update([](tsetrec& s) {
    s.smtp_host() = "127.0.0.1";
    // Nothing listens on this port, so every connection attempt fails and both recipients must
    // appear in the mail log with an error.
    s.smtp_port() = testing::unused_loopback_port();
  });
  set_lists("ops@a.test", "", "", "oncall@a.test");
  add_server(4, "SRV4", 2);
  run_alert_check();
  EXPECT_THAT(maillogfile(), HasSubstr("Alert for SRV4 had error sending to : ops@a.test, error="));
  EXPECT_THAT(maillogfile(), HasSubstr("Alert for SRV4 had error sending to : oncall@a.test, error="));
  EXPECT_EQ(server(4).emailalert, 0);
  // The alert time is set after a failed delivery too, so the next level waits its interval from
  // this attempt.
  EXPECT_GT(alerttimes().get(4), 0);
}

// A server offline by fault is mailed once; offline by choice, or after a single failed
// attempt, not at all.
TEST_F(AlertCheckTest, OutageMailGoesOutOnceForAServerOfflineByFault) {
  start_sink();
  set_lists("ops@a.test", "", "", "");
  add_server(5, "DOWN", 0);
  add_server(6, "CHOSEN", 0);
  add_server(7, "FLAKY", 0);
  servarr().update([](tservtable& t) {
    t[5].temp = 1;
    t[6].temp = 1;
    t[6].perm = 1;
    t[7].temp = 1;
  });
  // Slot 5 has the two failures an outage needs, slot 6 has plenty but is offline by choice, and
  // slot 7 is one short.
  console.retries = {{5, 2}, {6, 9}, {7, 1}};
  console.errors[5] = {"Enot mailed with an outage"};
  run_alert_check();
  ASSERT_TRUE(sink->wait_for(1));
  // The second pass finds the same server still offline; the mark set by the first pass is what
  // keeps it from mailing again.
  run_alert_check();
  std::vector<testing::ReceivedMail> ms = sink->messages();
  ASSERT_EQ(ms.size(), 1u);
  EXPECT_EQ(ms[0].header("Subject"), "ISP alert for DOWN at 2026-12-16 06:00:00 (Server not responding)");
  EXPECT_THAT(lf_text(ms[0].parts[0].body), HasSubstr("<td class=tabwarn valign=\"top\">Server is not responding !"));
  EXPECT_NE(server(5).outage_alert_sent(), 0);
  EXPECT_EQ(console.errors[5].size(), 1u);  // the store was not read for an outage mail

  // Its logon refused instead: the other form, once the console cleared the mark.
  servarr().update([](tservtable& t) {
    t[5].outage_alert_sent() = 0;
    t[5].badlogon = 1;
  });
  // The clock has not moved since the first outage mail: an outage depends on its mark and not on
  // the alert time, so clearing the mark is enough.
  run_alert_check();
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_THAT(sink->messages()[1].header("Subject"), ::testing::EndsWith("(Admin/password invalid)"));
}

// The level is taken before the mail goes out: one the console raises meanwhile stays pending.
TEST_F(AlertCheckTest, LevelRaisedWhileTheMailIsBeingSentIsKept) {
  start_sink();
  set_lists("ops@a.test", "", "", "");
  add_server(3, "SRV3", 1);
  console.errors[3] = {"EANR0001E one"};
  // Raises level 3 after the pass has already taken level 1, so the mail must still be the level 1
  // form while the 3 stays for the next check.
  console.during_read = [](int slot) { servarr().update([slot](tservtable& t) { t[slot].emailalert = 3; }); };
  run_alert_check();
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_THAT(sink->messages()[0].header("Subject"), ::testing::EndsWith("(Error messages)"));
  EXPECT_EQ(server(3).emailalert, 3);
}

TEST_F(AlertCheckTest, CheckalertRunsOnItsOwnThreadOnceAtATime) {
  start_sink();
  set_lists("ops@a.test", "", "", "");
  add_server(0, "SRV0", 3);
  runflags()[kRunAlertCheck] = true;  // one is running
  checkalert();
  // With the flag already set no thread was started, so the wait has nothing to wait for, and the
  // untouched level 3 below shows that no pass ran.
  EXPECT_TRUE(wait_alert_check(5000));
  EXPECT_EQ(server(0).emailalert, 3);
  // Cleared by hand, because a call that finds the flag set leaves it alone.
  runflags()[kRunAlertCheck] = false;
  checkalert();
  EXPECT_TRUE(wait_alert_check(20000));
  EXPECT_FALSE(alert_check_running());
  EXPECT_FALSE(runflags()[kRunAlertCheck]);
  EXPECT_EQ(server(0).emailalert, 0);
  EXPECT_TRUE(sink->wait_for(1));
  // The pass lowers this counter as its last step, so it must be back at 0 once the wait has
  // reported the end.
  EXPECT_EQ(active_threads().load(), 0);
}

// The alert command file runs with the alert's lines beside it, without a shell, and only when
// nobody else could have written it.
TEST_F(AlertCheckTest, AlertCommandFileRunsOnlyWhenSafe) {
  start_sink();
  set_lists("ops@a.test", "", "", "");
  add_server(8, "HOOKED", 3);
  console.errors[8] = {"EANR0002E tape stuck"};
  // The command file is looked up in the server's own folder, which here carries the server's
  // name.
  const auto sdir = dir / "HOOKED";
  std::filesystem::create_directories(sdir);
  // The script uses relative names, so seen.txt appears in this folder only if the script runs
  // there with qorv_alert.txt already written.
  testing::write_all(sdir / "qorv_alert.cmd", "#!/bin/sh\ncp qorv_alert.txt seen.txt\n");
  ::chmod((sdir / "qorv_alert.cmd").c_str(), 0700);
  run_alert_check();
  // cp may have made the file and not yet written it: wait for its whole text.
  for (int i = 0; i < 250 && testing::read_all(sdir / "seen.txt") != "ANR0002E tape stuck\n"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::read_all(sdir / "seen.txt"), "ANR0002E tape stuck\n");
  EXPECT_THAT(tracefile(), HasSubstr("ccc back from calling external alert system"));

  // Writable by others: refused, and the mail went out all the same.
  std::filesystem::remove(sdir / "seen.txt");
  ::chmod((sdir / "qorv_alert.cmd").c_str(), 0777);
  // The first pass took the level, so it has to be raised again for a second mail.
  servarr().update([](tservtable& t) { t[8].emailalert = 3; });
  // 120000 ms is 2 minutes, beyond the 1 minute interval of level 3; without the step the second
  // pass would find nothing due.
  clock->advance_ms(120000);
  run_alert_check();
  // The mail is sent before the command file is tried, so a refused file cannot hold it back.
  ASSERT_TRUE(sink->wait_for(2));
  EXPECT_THAT(errorlog(), HasSubstr("ccc External alert system exception : "));
  EXPECT_THAT(errorlog(), HasSubstr("is writable by others"));
  EXPECT_FALSE(std::filesystem::exists(sdir / "seen.txt"));
}

// Takes the refusal reasons one at a time, each with a file that breaks a single rule. An empty
// string means the file may run.
TEST_F(AlertCheckTest, AlertCommandFileRefusals) {
  const auto sdir = dir / "S";
  std::filesystem::create_directories(sdir);
  const std::string cmd = (sdir / "qorv_alert.cmd").string();
  // The mode set next is acceptable, so only the missing #! at the start can cause the refusal.
  testing::write_all(cmd, "echo no shebang\n");
  ::chmod(cmd.c_str(), 0700);
  EXPECT_THAT(alert_command_refusal(cmd), HasSubstr("#!"));
  // The content is valid from here on, so the modes that follow decide the result alone.
  testing::write_all(cmd, "#!/bin/sh\n");
  ::chmod(cmd.c_str(), 0600);
  EXPECT_THAT(alert_command_refusal(cmd), HasSubstr("run bit"));
  ::chmod(cmd.c_str(), 0720);
  // Mode 0720 gives write permission to the group only, and that already counts as writable by
  // others.
  EXPECT_THAT(alert_command_refusal(cmd), HasSubstr("writable by others"));
  ::chmod(cmd.c_str(), 0755);
  // With 0755 others may read and run the file but not change it, which is accepted.
  EXPECT_EQ(alert_command_refusal(cmd), "");
  std::filesystem::remove(cmd);
  // The link points to a program, yet it is refused: the path itself must be a regular file, and a
  // link is not followed to its target.
  std::filesystem::create_symlink("/bin/true", cmd);
  EXPECT_THAT(alert_command_refusal(cmd), HasSubstr("not a regular file"));

  // Without the command file no text file is written.
  std::filesystem::remove(cmd);
  // A missing command file is a normal case: the call returns without an exception and leaves the
  // folder as it was.
  run_alert_hook(sdir.string() + "/", {"line"});
  EXPECT_FALSE(std::filesystem::exists(sdir / "qorv_alert.txt"));
}

}  // namespace
}  // namespace qorv::core
