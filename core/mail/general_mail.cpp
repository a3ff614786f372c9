// `sendanymail`, the mail test and its status texts.
#include "core/mail/general_mail.h"

#include <exception>
#include <mutex>

#include "core/log/trace.h"
#include "core/mail/mail_address.h"
#include "core/mail/mail_setup.h"
#include "core/mail/smtp_client.h"
#include "core/records/settings_record.h"

namespace qorv::core {

// The part shared by sendanymail and the mail test; the caller still has to set the content type
// and the body.
MailMessage general_message(std::string_view recipients, std::string_view subject) {
  MailMessage m;
  const std::string sender = setrec().str(core::tsetrec::kSender);
  m.from_address = sender;
  m.reply_to = sender;
  m.recipients = split_recipients(recipients);
  m.subject = std::string(subject);
  return m;
}

bool sendanymail(std::string_view recipients, std::string_view subject, std::string_view text) {
  trace(">>> Entering sendanymail");
  bool ok = false;
  // Both go into log lines: no line break may forge another one.
  const std::string subj = header_safe(subject), rcpt = header_safe(recipients);
  try {
    // The message takes the recipients and subject as given; the header_safe copies serve the log
    // lines only.
    MailMessage m = general_message(recipients, subject);
    m.content_type = "text/html";
    m.body = std::string(text);
    SmtpClient client;
    // Fills the client's configuration from the settings, so it has to come before send.
    setupmail(client);
    std::string err;
    // A failure comes back either as false with err filled or as an exception; both ways write the
    // same three log entries, and ok stays false.
    ok = client.send(m, &err);
    if (ok) {
      maillog("E-mail about \"" + subj + "\" sent successfully to : " + rcpt);
    } else {
      trace("Sendanymail exception : " + err, true);
      maillog("E-mail about \"" + subj + "\" had error sending to : " + rcpt + ", error=" + err);
      eventlog('E', "100009");
    }
  } catch (const std::exception& e) {
    trace(std::string("Sendanymail exception : ") + e.what(), true);
    maillog("E-mail about \"" + subj + "\" had error sending to : " + rcpt + ", error=" + e.what());
    eventlog('E', "100009");
  }
  trace(">>> Leaving sendanymail");
  return ok;
}

bool sendanymail(std::string_view recipients, std::string_view subject, const std::vector<std::string>& lines) {
  return sendanymail(recipients, subject, join_body(lines));
}

void mail1Status(std::string_view status, std::vector<std::string>* log) {
  {
    // Into the trace file whether tracing is on or not; the lock keeps other threads' lines
    // out while the switch is turned.
    std::lock_guard<std::recursive_mutex> lock(tracelock());
    // The old state is kept and put back, so a trace that was off is off again after this one
    // line.
    const bool was = tracing();
    set_tracing(true);
    trace("email " + std::string(status));
    set_tracing(was);
  }
  if (log) log->emplace_back(status);
}

void maildebug(std::vector<std::string>& log, std::string_view recipients) {
  // The service had one SMTP component for the test: one test at a time.
  static std::mutex test_mu;
  std::lock_guard<std::mutex> one_at_a_time(test_mu);
  // Declared after the lock and therefore destroyed before it is released: the next test starts
  // when this client is gone.
  SmtpClient client;
  setupmail(client);
  // Both callbacks hold log by reference, which works because the client is local and ends before
  // the caller's log does.
  client.on_status = [&log](const std::string& s) { mail1Status(s, &log); };
  client.on_connected = [&log] { log.push_back("Sending..."); };
  // Read after setupmail, so the log shows the values the connection will use. The user name is
  // listed but the password is not.
  const SmtpConfig& c = client.config;
  log.push_back("Start of mail test");
  log.push_back("SMTP server : " + c.host);
  log.push_back("SMTP port : " + std::to_string(c.port));
  log.push_back("Receiver : " + std::string(recipients));
  if (c.auth) {
    log.push_back("Using user and password to authenticate");
    log.push_back("Userid : " + c.user);
  } else {
    log.push_back("No authentication used");
  }
  log.push_back("Heloname : " + c.helo);
  const std::string sender = setrec().str(core::tsetrec::kSender);
  log.push_back("Sender : " + sender);
  // An error return and an exception give the same log text, and the closing line follows in both
  // cases, so a reader can tell that the test has ended.
  try {
    MailMessage m = general_message(recipients, "Test of mail connectivity from Qorvane");
    m.content_type = "text/plain";
    m.body = "This is a test message sent from Qorvane";
    log.push_back("Connecting...");
    std::string err;
    if (!client.send(m, &err)) log.push_back("Mail test E-mail send exception : " + err);
  } catch (const std::exception& e) {
    log.push_back(std::string("Mail test E-mail send exception : ") + e.what());
  }
  log.push_back("End of mail test");
}

// Waits while another thread's test runs, since maildebug holds its lock to the end.
std::vector<std::string> mailtest(std::string_view recipients) {
  std::vector<std::string> log;
  maildebug(log, recipients);
  return log;
}

}  // namespace qorv::core
