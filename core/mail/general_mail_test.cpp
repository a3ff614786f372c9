/*
 * Sends mails through the real SMTP client to a local sink server and compares what the sink
 * received with what was handed in. The fixture supplies the sink, the settings and the log files,
 * so a test can check the return value, the received message and the logged lines together. Most
 * tests start the sink first, change settings with setrec().update where needed, send, and wait
 * for the sink before reading its messages. Others go without a usable server or build their own
 * message for what sendanymail has no parameter for.
 */
#include "core/mail/general_mail.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/mail/mail_setup.h"
#include "core/mail/mail_test_fixture.h"
#include "core/mail/smtp_client.h"

namespace qorv::core {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using GeneralMailTest = MailTest;

TEST_F(GeneralMailTest, SendanymailArrivesAsOneHtmlMailInWindows1252) {
  start_sink();
  // "Größe" and the euro sign in Windows-1252; a line of a single dot; a line longer than SMTP
  // allows; htmlhead-like line feeds inside one entry.
  const std::string subject = "Bericht \xDC" "ber Gr\xF6\xDF" "e \x80 5";
  // At 2000 characters this line is over SMTP's limit of 998, so it arrives whole only if the
  // transfer encoding splits it and the receiver joins it again.
  const std::string long_line(2000, 'x');
  const std::vector<std::string> lines = {"<html>\n<body>", "caf\xE9", ".", long_line, "</body></html>"};
  EXPECT_TRUE(sendanymail("ops@site.test, boss@site.test ", subject, lines));

  // The sink receives on its own, so its messages may be read only after this wait; ASSERT stops
  // the test before an index into an empty list.
  ASSERT_TRUE(sink->wait_for(1));
  const testing::ReceivedMail m = sink->messages()[0];
  EXPECT_EQ(m.parse_error, "");
  EXPECT_EQ(m.mail_from, kTestSender);
  EXPECT_THAT(m.rcpt_to, ElementsAre("ops@site.test", "boss@site.test"));
  EXPECT_EQ(m.helo, "collector.test");
  EXPECT_EQ(m.header("From"), "Qorvane <qorvane@collector.test>");
  EXPECT_EQ(m.header("Reply-To"), "qorvane@collector.test");
  EXPECT_EQ(m.header("To"), "ops@site.test, boss@site.test");
  // The single byte DC comes back as C3 9C and 80 as E2 82 AC. The literals are split because a
  // hex escape takes in every hex digit after it, and the b and e that follow are hex digits.
  EXPECT_EQ(m.header("Subject"), "Bericht \xC3\x9C" "ber Gr\xC3\xB6\xC3\x9F" "e \xE2\x82\xAC 5");  // UTF-8
  EXPECT_THAT(m.header("Date"), ::testing::StartsWith("Wed, 16 Dec 2026 06:00:00 "));
  EXPECT_THAT(m.header("Message-ID"), HasSubstr("@collector.test>"));
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0].content_type, "text/html");
  EXPECT_EQ(m.parts[0].charset, "windows-1252");
  // Compared with LF line ends, so the line feed inside the first entry and the CR LF between
  // entries look alike.
  EXPECT_EQ(lf_text(m.parts[0].body), "<html>\n<body>\ncaf\xE9\n.\n" + long_line + "\n</body></html>\n");
  for (const std::string& l : m.raw_header_lines) EXPECT_LE(l.size(), 998u);

  // The mail log keeps the recipients as passed, with the blank at the end, while the To header
  // above shows the trimmed list.
  EXPECT_THAT(maillogfile(), HasSubstr("E-mail about \"" + subject +
                                       "\" sent successfully to : ops@site.test, boss@site.test \r\n"));
  EXPECT_THAT(tracefile(), HasSubstr(">>> Leaving sendanymail"));
}

// Header fields built from data never carry a line break: no header can be added through them.
TEST_F(GeneralMailTest, LineBreaksInTheSubjectAddNoHeader) {
  start_sink();
  EXPECT_TRUE(sendanymail("ops@site.test", "Report\r\nBcc: victim@elsewhere.test\nX-Evil: 1", "body"));
  ASSERT_TRUE(sink->wait_for(1));
  const testing::ReceivedMail m = sink->messages()[0];
  EXPECT_EQ(m.header_count("Subject"), 1);
  EXPECT_EQ(m.header_count("Bcc"), 0);
  EXPECT_EQ(m.header_count("X-Evil"), 0);
  EXPECT_THAT(m.rcpt_to, ElementsAre("ops@site.test"));
  // Each line break character becomes one space: CR LF leaves two after "Report", the lone LF
  // leaves one before "X-Evil". The would-be headers stay as plain subject text.
  EXPECT_EQ(m.header("Subject"), "Report  Bcc: victim@elsewhere.test X-Evil: 1");
}

// A long non-ASCII subject is folded into encoded words that the receiver joins again.
TEST_F(GeneralMailTest, LongEncodedSubjectIsFoldedAndReadBackWhole) {
  // Each of the 40 words needs at least 8 characters when encoded (=E4 for the umlaut, four
  // letters, one for the space), 320 in all. At 78 a line that takes more than four lines, so the
  // count above 3 checked below must be reached.
  start_sink();
  std::string subject, expect;
  for (int i = 0; i < 40; ++i) {
    subject += "\xE4rger ";
    expect += "\xC3\xA4rger ";
  }
  EXPECT_TRUE(sendanymail("ops@site.test", subject, "x"));
  ASSERT_TRUE(sink->wait_for(1));
  const testing::ReceivedMail m = sink->messages()[0];
  EXPECT_EQ(m.header("Subject"), expect);
  int encoded_lines = 0;
  for (const std::string& l : m.raw_header_lines) {
    if (l.find("=?windows-1252?Q?") == std::string::npos) continue;
    ++encoded_lines;
    EXPECT_LE(l.size(), 78u) << l;
  }
  EXPECT_GT(encoded_lines, 3);
}

TEST_F(GeneralMailTest, RefusedRecipientIsLoggedWithTheServersWords) {
  testing::SmtpSinkOptions o;
  o.refuse = {"gone@site.test"};
  start_sink(o);
  EXPECT_FALSE(sendanymail("ops@site.test,gone@site.test", "Weekly", "body"));
  EXPECT_EQ(sink->messages().size(), 0u);
  const std::string log = maillogfile();
  EXPECT_THAT(log, HasSubstr("E-mail about \"Weekly\" had error sending to : ops@site.test,gone@site.test, error="));
  EXPECT_THAT(log, HasSubstr("550"));
  EXPECT_THAT(log, HasSubstr("Recipient address rejected"));
  EXPECT_THAT(errorlog(), HasSubstr("Sendanymail exception : "));
}

TEST_F(GeneralMailTest, InvalidAddressesAreRefusedBeforeAnythingIsSent) {
  start_sink();
  // Sent unchecked, the line break would end the RCPT command and begin a second one, so the
  // address has to fail before the connection carries it.
  EXPECT_FALSE(sendanymail("ops@site.test, evil@x.test>\r\nRCPT TO:<other@x.test", "S", "b"));
  EXPECT_FALSE(sendanymail("no-at-sign", "S", "b"));
  // The sender is spoiled only after the recipient cases, so their errors come from the
  // recipients; the "sender: " prefix in the log tells the two kinds apart.
  setrec().update([](tsetrec& s) { s.sender() = "not an address"; });
  EXPECT_FALSE(sendanymail("ops@site.test", "S", "b"));
  EXPECT_EQ(sink->messages().size(), 0u);
  EXPECT_THAT(maillogfile(), HasSubstr("error=invalid address : "));
  EXPECT_THAT(maillogfile(), HasSubstr("error=sender: invalid address : not an address"));
}

TEST_F(GeneralMailTest, MailTestShowsItsCourseAndItsMailArrives) {
  start_sink();
  const std::vector<std::string> log = mailtest("ops@site.test");
  // Nine fixed lines, then at least "Connected to", "Sending..." and the end line make 12. The
  // assertion also keeps begin() + 9 below inside the list.
  ASSERT_GE(log.size(), 12u);
  // Eight lines are written before the client is called; the ninth is the first status text of the
  // connection, which arrives through on_status.
  EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 9),
              ElementsAre("Start of mail test", "SMTP server : 127.0.0.1", "SMTP port : " + std::to_string(sink->port()),
                          "Receiver : ops@site.test", "No authentication used", "Heloname : collector.test",
                          "Sender : qorvane@collector.test", "Connecting...", ::testing::StartsWith("Trying")));
  EXPECT_THAT(log, Contains("Sending..."));
  EXPECT_THAT(log, Contains(::testing::StartsWith("Connected to")));
  EXPECT_EQ(log.back(), "End of mail test");
  EXPECT_THAT(log, Not(Contains(::testing::StartsWith("Mail test E-mail send exception"))));
  EXPECT_THAT(tracefile(), HasSubstr("email Connected to"));

  ASSERT_TRUE(sink->wait_for(1));
  const testing::ReceivedMail m = sink->messages()[0];
  EXPECT_EQ(m.header("Subject"), "Test of mail connectivity from Qorvane");
  ASSERT_EQ(m.parts.size(), 1u);
  EXPECT_EQ(m.parts[0].content_type, "text/plain");
  // A one-part message's body ends with the line end that SMTP's end of data needs.
  EXPECT_EQ(m.parts[0].body, "This is a test message sent from Qorvane\r\n");
}

TEST_F(GeneralMailTest, MailTestWithoutAServerEndsWithTheException) {
  set_tracing(false);  // the test's status lines reach the trace all the same
  setrec().update([](tsetrec& s) {
    s.smtp_host() = "127.0.0.1";
    // A port nobody listens on makes the connection fail at once, so on_connected is not called
    // and "Sending..." must be missing.
    s.smtp_port() = testing::unused_loopback_port();
  });
  const std::vector<std::string> log = mailtest("ops@site.test");
  EXPECT_THAT(log, Contains("Connecting..."));
  EXPECT_THAT(log, Not(Contains("Sending...")));
  // Guards the subtraction below: size() is unsigned, and size() - 2 of a shorter list would wrap
  // round to a huge index.
  ASSERT_GE(log.size(), 2u);
  EXPECT_THAT(log[log.size() - 2], ::testing::StartsWith("Mail test E-mail send exception : "));
  EXPECT_EQ(log.back(), "End of mail test");

  EXPECT_THAT(tracefile(), HasSubstr("email Trying 127.0.0.1:"));
  // Proof that ordinary trace lines were really off, so the "Trying" line can only have come
  // through mail1Status; the next check shows that the switch was put back.
  EXPECT_THAT(tracefile(), Not(HasSubstr("setupmail start")));
  EXPECT_FALSE(tracing());

  EXPECT_FALSE(sendanymail("ops@site.test", "Nightly", "b"));
  EXPECT_THAT(maillogfile(), HasSubstr("E-mail about \"Nightly\" had error sending to : ops@site.test, error="));
}

TEST_F(GeneralMailTest, LoginIsUsedWhenSetAndItsPasswordNeverShown) {
  testing::SmtpSinkOptions o;
  o.auth = "mailer:s3cret-pw";
  start_sink(o);
  // The failed mail leaves nothing in the sink, so messages()[0] further down is the mail of the
  // test with the login.
  EXPECT_FALSE(sendanymail("ops@site.test", "No login", "b"));  // the sink demands a login
  setrec().update([](tsetrec& s) {
    s.smtp_auth() = 1;
    s.smtp_user() = "mailer";
    s.smtp_password() = "s3cret-pw";
  });
  const std::vector<std::string> log = mailtest("ops@site.test");
  EXPECT_THAT(log, Contains("Using user and password to authenticate"));
  EXPECT_THAT(log, Contains("Userid : mailer"));
  ASSERT_TRUE(sink->wait_for(1));
  EXPECT_EQ(sink->messages()[0].auth_login, "mailer");
  // The log names the user, so both it and the trace are searched for the password as well.
  for (const std::string& l : log) EXPECT_THAT(l, Not(HasSubstr("s3cret-pw")));
  EXPECT_THAT(tracefile(), Not(HasSubstr("s3cret-pw")));
}

// The three settings of the mail TLS switch against a server that offers STARTTLS with a
// certificate nobody vouches for.
TEST_F(GeneralMailTest, StarttlsFollowsThePlatformSwitch) {
  // The sink offers STARTTLS in all three cases; only the client's mode changes. Opportunistic
  // encrypts without asking who signed the certificate, off sends in plain text despite the offer,
  // and verify gives up rather than send.
  testing::SmtpSinkOptions o;
  o.starttls = true;
  start_sink(o);
  struct Case {
    const char* mode;
    bool sent;
    bool tls;
  };
  for (const Case& c : {Case{"opportunistic", true, true}, Case{"off", true, false}, Case{"verify", false, false}}) {
    SCOPED_TRACE(c.mode);
    set_tls(c.mode);
    // The sink keeps the mails of earlier cases, so each case counts from here: one more when
    // sent, no change when refused.
    const size_t before = sink->messages().size();
    EXPECT_EQ(sendanymail("ops@site.test", c.mode, "b"), c.sent);
    if (c.sent) {
      ASSERT_TRUE(sink->wait_for(before + 1));
      EXPECT_EQ(sink->messages().back().tls, c.tls);
    } else {
      EXPECT_EQ(sink->messages().size(), before);
    }
  }
  // The mode is traced by setupmail, which shows that the refused case did run with verify.
  EXPECT_THAT(tracefile(), HasSubstr("setupmail TLS : verify"));
}

TEST_F(GeneralMailTest, AttachmentArrivesWithItsNameAndBytes) {
  start_sink();
  std::string bytes;
  // 300 bytes run through all values 0 to 255 and then 0 to 43 again, so NUL, CR, LF and the high
  // bytes all have to survive the encoding.
  for (int i = 0; i < 300; ++i) bytes += static_cast<char>(i % 256);
  write("report.pdf", bytes);
  // Built by hand because sendanymail takes no attachments; the order is the same: setupmail, then
  // the message, then send.
  SmtpClient client;
  setupmail(client);
  MailMessage m = general_message("ops@site.test", "qorvane report : Storage");
  m.body = "<p>see attached</p>";
  // The name shown to the receiver is separate from the path on disk. Its quotes would end the
  // quoted file name in the header, so they arrive as underscores.
  m.attachments.push_back({(dir / "report.pdf").string(), "Storage \"Q4\".pdf", "application/pdf"});
  std::string err;
  ASSERT_TRUE(client.send(m, &err)) << err;
  ASSERT_TRUE(sink->wait_for(1));
  const testing::ReceivedMail r = sink->messages()[0];
  ASSERT_EQ(r.parts.size(), 2u);
  EXPECT_EQ(r.parts[0].content_type, "text/html");
  EXPECT_EQ(r.parts[1].content_type, "application/pdf");
  EXPECT_EQ(r.parts[1].filename, "Storage _Q4_.pdf");
  EXPECT_EQ(r.parts[1].body, bytes);

  // The same message with only the path changed, so the missing file alone explains the failure.
  m.attachments[0].path = (dir / "missing.pdf").string();
  EXPECT_FALSE(client.send(m, &err));
  EXPECT_THAT(err, HasSubstr("attachment not found"));
}

// A mail of one body is that body alone, of its content type; a mail with an attachment, or
// one that is to be multipart/mixed, carries the body as its first part.
TEST_F(GeneralMailTest, AOneBodyMailIsItsOwnPartOnlyAttachmentsMakeItMultipart) {
  start_sink();
  write("report.csv", "a;b\r\n1;2\r\n");
  // Picks what a mail encoding can damage: a high byte, an equals sign, blanks before a line end,
  // a lone dot, a 300-character line and an empty line. It ends with CR LF itself, so no line end
  // has to be added and the same text is expected in all cases.
  const std::string body = "caf\xE9 = 100 %  \r\n.\r\n" + std::string(300, 'y') + "\r\n\r\nend \r\n";
  struct Case {
    const char* type;
    bool multipart, attach;
    const char* top;
    size_t parts;
  };
  // The third case sets the multipart flag without an attachment: the top type changes, but there
  // is still just one part.
  const Case cases[] = {
      {"text/html", false, false, "text/html", 1},
      {"text/plain", false, false, "text/plain", 1},
      {"text/plain", true, false, "multipart/mixed", 1},
      {"text/plain", false, true, "multipart/mixed", 2},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + (c.multipart ? " multipart" : "") + (c.attach ? " attached" : ""));
    SmtpClient client;
    setupmail(client);
    MailMessage m = general_message("ops@site.test", "one body");
    m.content_type = c.type;
    m.multipart = c.multipart;
    m.body = body;
    if (c.attach) m.attachments.push_back({(dir / "report.csv").string(), "report.csv", "text/csv"});
    std::string err;
    ASSERT_TRUE(client.send(m, &err)) << err;
    // One sink serves all cases, so n counts the mails so far and the case's own mail is at n - 1.
    ASSERT_TRUE(sink->wait_for(++n));
    const testing::ReceivedMail r = sink->messages()[n - 1];
    EXPECT_EQ(r.parse_error, "");
    EXPECT_THAT(r.header("Content-Type"), ::testing::StartsWith(c.top));
    EXPECT_EQ(r.header_count("Content-Type"), 1);
    EXPECT_EQ(r.header_count("MIME-Version"), 1);
    ASSERT_EQ(r.parts.size(), c.parts);
    EXPECT_EQ(r.parts[0].content_type, c.type);
    EXPECT_EQ(r.parts[0].charset, "windows-1252");
    EXPECT_EQ(r.parts[0].body, body);
    // Only a one-body mail has charset and transfer encoding in its main header; in a multipart
    // mail they belong to the part.
    if (std::string(c.top) != "multipart/mixed") {
      EXPECT_THAT(r.raw_header_lines, Contains(std::string("Content-Type: ") + c.type + "; charset=windows-1252"));
      EXPECT_THAT(r.raw_header_lines, Contains("Content-Transfer-Encoding: quoted-printable"));
      EXPECT_THAT(r.raw, Not(HasSubstr("multipart")));
    }
    EXPECT_EQ(r.header("From"), "Qorvane <qorvane@collector.test>");
    EXPECT_EQ(r.header("Subject"), "one body");
  }
}

TEST_F(GeneralMailTest, Ipv6IsUsedWhenSet) {
  testing::SmtpSinkOptions o;
  o.host = "::1";
  // Started here and not by the fixture, because a system without IPv6 loopback must skip the test
  // instead of failing it.
  auto v6 = std::make_unique<testing::SmtpSink>(o);
  if (!v6->running()) GTEST_SKIP() << "no IPv6 loopback here: " << v6->error();
  setrec().update([&](tsetrec& s) {
    s.smtp_host() = "::1";
    s.smtp_port() = v6->port();
  });
  EXPECT_FALSE(sendanymail("ops@site.test", "over IPv4", "b"));  // IPv4 only without the flag
  setrec().update([](tsetrec& s) { s.smtp_ipv6() = 1; });
  EXPECT_TRUE(sendanymail("ops@site.test", "over IPv6", "b"));
  // The first mail received is the second one sent, so the IPv4 attempt has not reached the sink.
  ASSERT_TRUE(v6->wait_for(1));
  EXPECT_EQ(v6->messages()[0].header("Subject"), "over IPv6");
  EXPECT_THAT(tracefile(), HasSubstr("setupmail using IPV6"));
}

}  // namespace
}  // namespace qorv::core
