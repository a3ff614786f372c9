// The alert check thread: due rules, the alert mail's lines, and the pass over the 31 slots.
#include "core/mail/alert_check.h"

#include "core/base/worker_gate.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/runflags.h"
#include "core/base/subsystem_entries.h"
#include "core/log/trace.h"
#include "core/mail/alert_hook.h"
#include "core/mail/custom_text.h"
#include "core/mail/html_head.h"
#include "core/mail/mail_message.h"
#include "core/mail/send_alert.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"

namespace qorv::core {
namespace {

// Later messages are left out of the mail rather than split into a second one.
constexpr size_t kMaxAlertRows = 1500;
// Counted after the first character is dropped, so a 601-character message gives a row of its
// characters 2 to 513.
constexpr size_t kMaxAlertRowChars = 512;
constexpr int kAlertCustomText = 12;

WorkerGate g_gate;  // passes running, and threads about to run one


// The pass itself, between enter() and leave().
void alert_pass() {
  active_threads()++;
  trace("ccc Entering checkalert thread");
  try {
    // One copy of the settings serves the whole pass, so a change made meanwhile takes effect at
    // the next check.
    const tsetrec s = setrec().get();
    const bool plain = s.alert_mails_plain() != 0;
    ConsoleEntry& console = *entries().console;
    for (int slot = 0; slot < kSlots; ++slot) {
      // Each slot has its own try block: a failure on one server is traced and the loop goes on
      // with the next slot.
      try {
        const tservrec rec = servarr().get(slot);
        if (rec.inuse == 0) continue;
        const int retry = console.console_retry_count(slot);
        if (alert_due(rec, alerttimes().get(slot), retry, s, platform::now()) == AlertDue::no) continue;
        trace("ccc checkalert doing serv : " + rec.name());
        // The level is taken before the mail is built, so a level the console raises while the
        // mail goes out stays pending for the next check; the outage mark is set with it.
        int level = 0;
        tservrec cur;
        servarr().update([&](tservtable& t) {
          level = t[slot].emailalert;
          t[slot].emailalert = 0;
          // Set even when a level made the slot due, because build_alert_mail() uses the outage
          // form whenever temp is set, so this mail already reports the outage.
          if (t[slot].temp != 0) t[slot].outage_alert_sent() = 1;
          // Copied after the changes, so cur.emailalert is already 0 and the old value lives on
          // only in level.
          cur = t[slot];
        });
        std::vector<std::string> messages;
        // An outage mail has no message rows, so the store is left unread and its lines wait for a
        // later level mail.
        if (cur.temp == 0) messages = console.error_store_alert_read(slot);
        const AlertMail mail = build_alert_mail(cur, level, messages, platform::now());
        MailMessage msg;
        msg.subject = mail.subject;
        msg.content_type = plain ? "text/plain" : "text/html";
        msg.body = join_body(plain ? mail.text : mail.html);
        sendalert(slot, msg);
        if (std::optional<std::string> dir = servdir(cur.name())) run_alert_hook(*dir, mail.hook);
        trace("ccc checkalert finished serv : " + cur.name());
        // The next level's interval counts from here, whether or not sendalert() reached its
        // recipients.
        alerttimes().set(slot, platform::now());
      } catch (const std::exception& e) {
        trace(std::string("ccc checkalert exception : ") + e.what(), true);
      }
    }
  } catch (const std::exception& e) {
    trace(std::string("ccc checkalert exception : ") + e.what(), true);
  }
  trace("ccc Leaving checkalert thread");
  // Cleared outside the try blocks, so a pass that ended in a caught exception does not block the
  // next checkalert().
  clear_runflag(kRunAlertCheck);
  active_threads()--;
}

}  // namespace

AlertDue alert_due(const tservrec& rec, platform::TDateTime alerttime, int retrycount, const tsetrec& s,
                   platform::TDateTime now) {
  if (rec.inuse == 0) return AlertDue::no;
  const int level = rec.emailalert;
  if (level >= 1 && level <= 3) {
    const int interval = level == 1 ? s.alert_minutes_error() : level == 2 ? s.alert_minutes_warning() : s.alert_minutes_severe();
    // Strictly later: with a 10 minute interval, a level 2 is not due at exactly 10 minutes but is
    // a second after.
    if (now > alerttime + interval * platform::kOneMinute) return AlertDue::level;
  }
  // A level still inside its interval falls through to here, so a new outage can be mailed without
  // waiting for it.
  if (rec.temp != 0 && rec.outage_alert_sent() == 0 && rec.perm == 0 && retrycount > 1) return AlertDue::outage;
  return AlertDue::no;
}

AlertMail build_alert_mail(const tservrec& rec, int level, const std::vector<std::string>& messages,
                           platform::TDateTime now) {
  AlertMail m;
  const std::string& name = rec.name();
  const platform::FormatSettings& fs = platform::format_settings();
  const std::string date = platform::format_datetime(fs.short_date_format, now, fs);
  const std::string time = platform::format_datetime(fs.long_time_format, now, fs);
  m.subject = "ISP alert for " + name + " at " + date + " " + time;
  m.html.push_back(htmlhead());
  // Only the HTML lines carry the escaped name; the subject and the text body keep it as it is.
  m.html.push_back("<h2 align=center>ISP alert for " + html_escape(name) + " at " + date + " " + time + "</h2><hr>");
  m.html.push_back("");
  m.text.push_back("ISP alert for " + name + " at " + date + " " + time);
  m.text.push_back("");
  addcusttext(kAlertCustomText, m.text, false);
  addcusttext(kAlertCustomText, m.html, true);
  m.html.push_back("<br><DIV class=parahead>Message(s) :</DIV>");
  m.html.push_back("<table cellSpacing=\"0\" cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">");
  m.text.push_back("Message(s) :");
  // Adds one row to all three outputs, so the alert command file gets the message lines without
  // headings or custom text.
  auto row = [&m](const std::string& t) {
    m.html.push_back("<td class=tabwarn valign=\"top\">" + html_escape(t) + "</td></tr>");
    m.text.push_back(t);
    m.hook.push_back(t);
  };
  if (rec.temp != 0) {
    if (rec.badlogon != 0) {
      m.subject += " (Admin/password invalid)";
      row("The defined admin/password combination is invalid !");
    } else {
      m.subject += " (Server not responding)";
      row("Server is not responding !");
    }
  } else {
    if (level == 1) m.subject += " (Error messages)";
    if (level == 2) m.subject += " (Warning messages)";
    if (level == 3) m.subject += " (Severe messages)";
    // An empty or one-character message still gives an empty row; the size test also keeps
    // substr(1) from throwing on an empty string.
    for (size_t i = 0; i < messages.size() && i < kMaxAlertRows; ++i)
      row(messages[i].size() > 1 ? messages[i].substr(1, kMaxAlertRowChars) : std::string());
  }
  m.html.push_back("</table>");
  m.html.push_back("</body></html>");
  return m;
}

void checkalert() {
  // The flag is taken here and given back by alert_pass(), so a call made during a pass returns
  // without starting a second thread.
  if (!try_set_runflag(kRunAlertCheck)) return;
  g_gate.start(alert_pass, [](const std::exception& e) {
    trace(std::string("ccc checkalert cannot start its thread : ") + e.what(), true);
    // No pass will run to clear the flag, so it is released here; otherwise each later call would
    // return at once.
    clear_runflag(kRunAlertCheck);
  });
}

void run_alert_check() {
  // Entering the gate makes a pass on the caller's own thread visible to alert_check_running() and
  // wait_alert_check().
  g_gate.enter();
  alert_pass();
  g_gate.leave();
}

bool alert_check_running() { return g_gate.alive(); }

bool wait_alert_check(int64_t real_ms) { return g_gate.await(real_ms); }

}  // namespace qorv::core
