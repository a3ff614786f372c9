// The console alert mails' texts: the node check, the explanation file lookup, the history row,
// the client messages, what each schedule line's mail holds, the completed-schedule mail, and the
// delivery that skips a bad address.
#include "console/alert_mails.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "console/console_actions.h"
#include "console/console_test_fixture.h"
#include "core/base/row_text.h"
#include "core/mail/html_head.h"
#include "core/mail/mail_message.h"
#include "core/text/row_text.h"
#include "testsupport/smtp_sink.h"

namespace qorv::console {
namespace {

namespace fs = std::filesystem;

// Checks the alert mails on three levels. The text builders are called directly with literal lines
// and grids, fail_alert_body runs in a fixture that supplies its files and a fake console query,
// and deliver talks to a local SMTP sink. Fixtures and use_sink fill process-wide state (the
// environment, the console actions, the settings record) before the tested call, because the
// functions read it from there and not from arguments. The results are then compared as HTML
// lines, recorded queries, received mail and log or trace text.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

// The search runs over the joined text, so an expected text may span several lines if it has a
// "\n" at each line end.
bool holds(const std::vector<std::string>& lines, const std::string& text) {
  return joined(lines).find(text) != std::string::npos;
}

// The name goes unquoted into the query text "q act or=cl node=NODE1", so a space, quote or
// semicolon must be refused. The length limit lies between 64 (accepted) and 65 (refused), and a
// byte outside ASCII fails as well.
TEST(AlertMailTexts, PlainTsmNames) {
  const struct {
    std::string name;
    bool ok;
  } cases[] = {
      {"NODE1", true},
      {"db.prod-01_a+b&c", true},
      {std::string(64, 'N'), true},
      {std::string(65, 'N'), false},
      {"", false},
      {"NODE 1", false},
      {"NODE'1", false},
      {"NODE;q", false},
      {"N\xe9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(plain_tsm_name(c.name), c.ok) << c.name;
}

TEST(AlertMailTexts, HistoryRowColoursTheKeyRowsDays) {
  // One key cell and 30 day cells. Letters fill days 1 to 7, and days 8 to 30 stay empty.
  std::vector<std::string> cells(31);
  cells[0] = "daily node1";  // the key matches without regard to case
  const std::string letters = "CFIPSMX";
  for (size_t i = 0; i < letters.size(); ++i) cells[i + 1] = std::string(1, letters[i]);
  // In the grid's text form each cell ends with \x07 and the row with \x06.
  std::string row;
  for (const auto& c : cells) row += c + "\x07";
  row += "\x06";
  // Same node, other schedule: if this row were taken, each day would be red (F) and the colour
  // checks below would fail.
  std::string other = "WEEKLY NODE1\x07";
  for (int i = 0; i < 30; ++i) other += "F\x07";
  other += "\x06";
  std::string header = "Schedule\x07";
  for (int i = 0; i < 30; ++i) header += "C\x07";  // the header row is never taken
  header += "\x06";
  const std::string line = "ANR2579E Schedule DAILY in domain STANDARD for node NODE1 failed (return code 12).";

  const std::vector<std::string> h = history_lines(line, "NODE1", {header, other, row});
  // Two lines before the days (the heading and the table's opening), 30 day cells, and one closing
  // line, 33 in all. Day i is therefore at h[2 + i].
  ASSERT_EQ(h.size(), 2u + 30u + 1u);
  EXPECT_NE(h[0].find("30 day history (oldest-newest)"), std::string::npos);
  // In the order of the letters: C is green, F red, I, P and S blue, M yellow. X, a letter without
  // a colour of its own, gives white, and so does the eighth entry, which is the first empty day.
  const char* want[] = {"00FF00", "FF0000", "0000FF", "0000FF", "0000FF", "FFFF00", "FFFFFF", "FFFFFF"};
  for (size_t i = 0; i < 8; ++i) EXPECT_EQ(h[2 + i], std::string("<td bgcolor=\"#") + want[i] + "\">&nbsp;</td>") << i;
  EXPECT_EQ(h.back(), "</tr></table>");

  // No row of the schedule, or no grid: the heading and an empty row.
  for (const auto& grid : {std::vector<std::string>{header, other}, std::vector<std::string>{}}) {
    const std::vector<std::string> e = history_lines(line, "NODE2", grid);
    ASSERT_EQ(e.size(), 3u);
    // The two lines are compared joined, so the test does not fix where the table's text is split
    // between them.
    EXPECT_EQ(e[1] + e[2], "<table border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr></tr></table>");
  }
}

TEST(AlertMailTexts, ClientMessagesStyledAndEscaped) {
  core::WorkTable t;
  const std::vector<std::string> rows = {
      core::row_line({"12/16/2026 05:10:00", "ANE4005E Error processing '<script>alert(1)</script>': not found"}),
      core::row_line({"12/16/2026 05:11:00", "ANE9999S severe"}),
      core::row_line({"12/16/2026 05:12:00", "ANE4987W warn"}),
      core::row_line({"12/16/2026 05:13:00", "ANE4952I info"}),
      core::row_line({"12/16/2026 05:14:00", "ANE1234E"}),  // too short for a style
  };
  // The row count is passed on to client_message_lines beside the grid.
  const int n = core::strlisttogrid(rows, t);
  const std::vector<std::string> out = client_message_lines(t, n);
  // A heading, five message rows and the closing line.
  ASSERT_EQ(out.size(), 7u);
  EXPECT_NE(out[0].find("Messages from the last hour before completion :"), std::string::npos);
  // Message text comes from the client and can hold markup, for instance in a file name. It must
  // be escaped, or the mail would carry a live script element.
  EXPECT_EQ(out[1],
            "<tr><td class=taberror1 width=\"130\" valign=\"top\">12/16/2026 05:10:00</td><td class=taberror>ANE4005E "
            "Error processing '&lt;script&gt;alert(1)&lt;/script&gt;': not found</td></tr>");
  EXPECT_NE(out[2].find("class=tabsev1"), std::string::npos);
  EXPECT_NE(out[3].find("class=tabwarn1"), std::string::npos);
  EXPECT_NE(out[4].find("<td class=tabok>ANE4952I"), std::string::npos);
  EXPECT_NE(out[5].find("<td class=tabok>ANE1234E"), std::string::npos);
  EXPECT_EQ(out[6], "</table></DIV>");
  // The count decides, not the grid: t still holds five rows here, yet zero gives no lines, not
  // even the heading.
  EXPECT_TRUE(client_message_lines(t, 0).empty());
}

TEST(AlertMailTexts, SubjectsAndCompletedScheduleBody) {
  // The second argument picks the wording in brackets: 1 is a failed schedule, 2 a missed one.
  EXPECT_EQ(fail_alert_subject("N1", 1, "2026-12-16 06:00:00"),
            "ISP alert for node N1 at 2026-12-16 06:00:00 (Failed schedule)");
  EXPECT_EQ(fail_alert_subject("N1", 2, "D T"), "ISP alert for node N1 at D T (Missed schedule)");
  EXPECT_EQ(ok_alert_subject("N1", "D T"), "ISP information for node N1 at D T");
  // The code in the subject is cut before its severity letter, so ANR0407I becomes ANR0407.
  EXPECT_EQ(spec_msg_subject("ANR0407I Session 6 started", "SRV1", "D T"),
            "ISP message (ANR0407) occurred on server SRV1 at D T");

  // getnode gives the newest first; the mail shows them oldest first, escaped.
  const std::vector<std::string> recent = {"ANE4954I (Session: 7, Node: N1) newest <b>",
                                           "ANE4952I (Session: 7, Node: N1) oldest"};
  const std::string done =
      "ANR2507I Schedule DAILY for domain STANDARD started at 05:00 for node N1 completed successfully.";
  // The line arrives with a marker letter and a time stamp before its code. The body shows it from
  // "ANR" on, so that prefix must not appear in the text expected below.
  const std::vector<std::string> b = ok_alert_body("SRV<1>", "H2026-12-16 05:30:00 " + done, "N1", recent, "D T");
  const std::string text = joined(b);
  EXPECT_NE(text.find("Backup information from TSM server SRV&lt;1&gt; at D T"), std::string::npos);
  EXPECT_NE(
      text.find("<br><DIV class=parahead>The schedule for node N1 has completed successfully</DIV><DIV class=tabwarn>\n"
                "ANE4952I (Session: 7, Node: N1) oldest<br>\nANE4954I (Session: 7, Node: N1) newest &lt;b&gt;<br>\n" +
                done + "\n</DIV></body></html>"),
      std::string::npos)
      << text;
  // A line without "ANR": from its start, at most 255 characters.
  const std::string long_line = "XYZ " + std::string(300, 'a');
  const std::vector<std::string> c = ok_alert_body("S", long_line, "N1", {}, "D T");
  // The last line closes the document, so the message is the one before it. Of the 304 characters
  // (4 and 300) the first 255 remain, that is "XYZ " and 251 times "a".
  EXPECT_EQ(c[c.size() - 2], long_line.substr(0, 255));
}

// Stands in for the console's query call: it records the query text and answers with the prepared
// rows, so a test can check both what was asked and what the mail makes of the answer.
class FakeQuery : public ConsoleActions {
 public:
  int localquery(int, std::string_view sql, core::WorkTable& grid) override {
    queries.emplace_back(sql);
    return core::strlisttogrid(rows, grid);
  }
  std::vector<std::string> queries, rows;
};

// Lays out the files a failed-schedule mail draws on: the operator's two texts, and the server's
// history grid in a folder named after the server. The client messages come from the fake query.
class AlertMailBodies : public testenv::ConsoleTest {
 protected:
  AlertMailBodies() {
    // The program folder lies inside the test's own directory, which lets the lookup test put
    // explanation files there.
    core::env().apppath = dir.str() + "app/";
    set_console_actions(&actions);
    testing::write_all(dir / "custtext13.txt", "Call the <b>night shift</b>\r\n");
    testing::write_all(dir / "custtext14.txt", "Restart the client\r\n");
    fs::create_directories(dir / "SRV1");
    std::string row = "DAILY NODE1\x07";
    for (int i = 0; i < 30; ++i) row += "C\x07";
    testing::write_all(dir / "SRV1" / "evgrid.dat", "Schedule\x07\x06\r\n" + row + "\x06\r\n");
    actions.rows = {core::row_line({"05:10:00", "ANE4005E Error processing '/data/x': file not found"})};
  }
  // The registered pointer refers to a member of this fixture, so it is withdrawn before that
  // member is destroyed.
  ~AlertMailBodies() override { set_console_actions(nullptr); }
  FakeQuery actions;
};

TEST_F(AlertMailBodies, EachScheduleLineGetsItsSections) {
  // The missed (ANR2578W) and not started (ANR2580E) lines take custtext13. The failed line
  // (ANR2579E) takes custtext14 and is the only one with client messages.
  const struct {
    std::string line;
    bool text13, text14, messages;
  } cases[] = {
      {"ANR2578W Schedule DAILY in domain STANDARD for node NODE1 has missed its scheduled start up window.", true,
       false, false},
      {"ANR2579E Schedule DAILY in domain STANDARD for node NODE1 failed (return code 12).", false, true, true},
      {"ANR2580E Schedule DAILY in domain STANDARD for node NODE1 failed to start.", true, false, false},
  };
  for (const auto& c : cases) {
    // Queries add up across calls, so without this the exact comparison below would also see those
    // of earlier cases.
    actions.queries.clear();
    const std::vector<std::string> b = fail_alert_body(0, 3, "SRV1", c.line, "NODE1", "D T");
    EXPECT_EQ(b.front(), core::htmlhead());
    EXPECT_EQ(b.back(), "</body></html>");
    EXPECT_TRUE(holds(b, "Backup alert from ISP server SRV1 at D T")) << c.line;
    EXPECT_EQ(holds(b, "Call the <b>night shift</b><br>"), c.text13) << c.line;  // the operator's HTML as it is
    EXPECT_EQ(holds(b, "Restart the client<br>"), c.text14) << c.line;
    EXPECT_TRUE(holds(b, "<DIV class=tabwarn>" + c.line + "</DIV>")) << c.line;
    EXPECT_TRUE(holds(b, "<td bgcolor=\"#00FF00\">&nbsp;</td>")) << c.line;  // the history row
    EXPECT_EQ(holds(b, "ANE4005E Error processing"), c.messages) << c.line;
    // A schedule that never ran asks for no client messages, so its list must stay empty.
    EXPECT_EQ(actions.queries,
              c.messages ? std::vector<std::string>{"q act or=cl node=NODE1"} : std::vector<std::string>{});
  }
  // The id in the trace is the second argument of fail_alert_body, 3 in the calls above.
  EXPECT_TRUE(traced("109 console SRV1 failalertthread getting add. info, id=3"));
}

// The quote makes the name fail plain_tsm_name. The mail is still built and still shows the line;
// just the client messages are left out, and a trace says why.
TEST_F(AlertMailBodies, ANodeThatIsNoPlainNameIsNeverQueried) {
  const std::string line = "ANR2579E Schedule DAILY in domain STANDARD for node A'B failed (return code 12).";
  const std::vector<std::string> b = fail_alert_body(0, 0, "SRV1", line, "A'B", "D T");
  EXPECT_TRUE(actions.queries.empty());
  EXPECT_FALSE(holds(b, "Messages from the last hour"));
  EXPECT_TRUE(holds(b, "for node A'B"));
  EXPECT_TRUE(traced("failalertthread node name not usable in a query, no client messages : A'B"));
}

TEST_F(AlertMailBodies, ExplanationFileLookup) {
  const fs::path data_msgs = dir / "messages", app_msgs = dir / "app" / "messages";
  fs::create_directories(data_msgs);
  fs::create_directories(app_msgs);
  testing::write_all(app_msgs / "ANR2579E.txt", "program folder\r\n");
  // One line ends with CRLF and one with LF. Neither ending may remain in the returned lines.
  testing::write_all(app_msgs / "ANR2578W.txt", "program <i>folder</i>\r\nsecond line\n");
  testing::write_all(data_msgs / "anr2579e.TXT", "data folder\r\n");  // the data folder first, any case
  fs::create_directories(data_msgs / "ANR2580E.txt");                 // a folder, not a file
  testing::write_all(dir / "elsewhere.txt", "not an explanation\r\n");
  fs::create_symlink(dir / "elsewhere.txt", data_msgs / "ANR0406I.txt");  // not through a link
  const std::vector<std::string> folders = explanation_folders();

  // nullopt means no explanation was found. The message code must be in capitals although the file
  // name may be in any case. "ANR2579." and "../../el" have the length of a code but not its form,
  // and "ANR25" is too short, so none of them may become a file name.
  const struct {
    std::string line;
    std::optional<std::vector<std::string>> want;
  } cases[] = {
      {"ANR2579E Schedule failed", std::vector<std::string>{"data folder"}},
      {"ANR2578W Schedule missed", std::vector<std::string>{"program <i>folder</i>", "second line"}},
      {"ANR2580E Schedule failed to start", std::nullopt},
      {"ANR0406I Session started", std::nullopt},
      {"anr2579e lower case", std::nullopt},
      {"ANR2579. dot", std::nullopt},
      {"../../el", std::nullopt},
      {"ANR25", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(explanation_lines(c.line, folders), c.want) << c.line;

  // Here the body finds the folders by itself. The file's markup is kept, and each line gets a
  // <br>.
  const std::vector<std::string> b = fail_alert_body(
      0, 0, "SRV1", "ANR2578W Schedule DAILY in domain STANDARD for node NODE1 missed.", "NODE1", "D T");
  EXPECT_TRUE(holds(b,
                    "<br><DIV class=parahead>Explanation / Action to take :</DIV>\n<DIV class=tabwarn>\n"
                    "program <i>folder</i><br>\nsecond line<br>\n</DIV>"));
}

class AlertDelivery : public testenv::ConsoleTest {
 protected:
  // Must run before deliver, which gets just the mail and takes host, port and sender from the
  // settings record. A failed ASSERT in here leaves this helper, not the calling test.
  void use_sink(testing::SmtpSinkOptions o = {}) {
    sink = std::make_unique<testing::SmtpSink>(std::move(o));
    ASSERT_TRUE(sink->running()) << sink->error();
    core::setrec().update([&](core::tsetrec& s) {
      s.smtp_host() = sink->host();
      s.smtp_port() = sink->port();
      s.sender() = "collector@example.test";
    });
  }
  std::string maillog() const { return testing::read_all(dir / "maillog.txt"); }
  // Subject and body are fixed, because the delivery tests vary just the kind and the address
  // list.
  AlertMail mail(AlertKind kind, const std::string& addresses) const {
    AlertMail m;
    m.kind = kind;
    m.server = "SRV1";
    m.node = "NODE1";
    m.addresses = addresses;
    m.msg.subject = "subject";
    m.msg.body = "<html><body>x</body></html>";
    return m;
  }
  std::unique_ptr<testing::SmtpSink> sink;
};

// The list is split at commas and trimmed, so " bad address " is logged without its outer spaces.
// The space inside makes it invalid. deliver still returns true, since the mail went out to the
// other two.
TEST_F(AlertDelivery, ABadAddressIsLoggedAndTheOthersGetTheMail) {
  use_sink();
  EXPECT_TRUE(deliver(mail(AlertKind::Fail, "a@example.test, bad address ,b@example.test")));
  ASSERT_TRUE(sink->wait_for(1));
  const testing::ReceivedMail got = sink->messages()[0];
  // One mail carries both recipients; it is not sent once per address.
  EXPECT_EQ(got.rcpt_to, (std::vector<std::string>{"a@example.test", "b@example.test"}));
  EXPECT_EQ(got.header("From"), "Qorvane <collector@example.test>");
  EXPECT_EQ(got.header("Reply-To"), "collector@example.test");
  ASSERT_FALSE(got.parts.empty());
  EXPECT_EQ(got.parts[0].content_type, "text/html");
  const std::string log = maillog();
  EXPECT_NE(
      log.find(
          "Alert about failed schedule for NODE1 on SRV1 had error sending to : bad address, error=invalid address"),
      std::string::npos)
      << log;
  EXPECT_NE(
      log.find("Alert about failed schedule for NODE1 on SRV1 sent successfully to : a@example.test,b@example.test"),
      std::string::npos)
      << log;
}

// The sink refuses the only recipient, so deliver returns false. The expected texts stop at
// "error=" and "exception : ", which leaves the error's own wording unchecked.
TEST_F(AlertDelivery, AFailedSendIsLoggedByItsKind) {
  testing::SmtpSinkOptions o;
  o.refuse = {"x@example.test"};
  use_sink(o);
  const struct {
    AlertKind kind;
    std::string log, trace;
  } cases[] = {
      {AlertKind::Fail, "Alert about failed schedule for NODE1 on SRV1 had error sending to : x@example.test, error=",
       "109 console SRV1 E-mail (fail alert) send exception : "},
      {AlertKind::Ok, "Info about completed schedule on SRV1 had error sending to : x@example.test, error=",
       "109 console SRV1 E-mail (ok alert) send exception : "},
      {AlertKind::Special, "Info about special message on SRV1 had error sending to : x@example.test, error=",
       "109 console SRV1 E-mail (spec msg) send exception : "},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(deliver(mail(c.kind, "x@example.test")));
    EXPECT_NE(maillog().find(c.log), std::string::npos) << c.log;
    EXPECT_TRUE(traced(c.trace)) << c.trace;
    // The error log is searched without the leading "109 ", four characters that belong to the
    // trace text.
    EXPECT_NE(testing::read_all(dir / "errorlog.txt").find(c.trace.substr(4)), std::string::npos) << c.trace;
  }
}

}  // namespace
}  // namespace qorv::console
