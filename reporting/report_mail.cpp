/*
 * Mails the finished lists of a report run, first those of the enabled definitions, then those of
 * the owner groups. mail_reports picks what is due; sendmail and sendsubrepmail each set up the
 * client, take a message from setupmessage, let set_body fill it and hand it to send_one address
 * by address. That one message is reused, with only subject and recipients changed in between. A
 * failing address is logged and passed over in send_one, while an exception from building a
 * message ends the whole mailing step.
 */
#include "reporting/report_mail.h"

#include <exception>
#include <filesystem>
#include <system_error>
#include <vector>

#include "core/base/service_env.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/mail/mail_address.h"
#include "core/mail/mail_setup.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/format_settings.h"
#include "reporting/report_save.h"

namespace qorv::reporting {

namespace {

std::string now_text() { return platform::format_stamp(platform::now(), platform::format_settings()); }

// Sets the body: the lines themselves, or the one line with the lines saved as the attachment
// `file` in the data path (an older one deleted first). Throws when the file cannot be written.
void set_body(core::MailMessage& msg, bool inline_mail, const ReportList& lines, const char* file) {
  // setupmessage asks the same c.inline_mails(), so the content type and the multipart flag agree
  // with the kind of body chosen here.
  if (inline_mail) {
    msg.body = core::join_body(lines.strings());
    return;
  }
  msg.body = kAttachedBody;
  const std::string path = core::env().datapath + file;
  std::error_code ec;
  // With the error_code a missing older file does not throw. The result is not looked at, as the
  // save below reports its own failure.
  std::filesystem::remove(path, ec);
  std::string err;
  // The view that file_text returns may point into scratch, so scratch has to live until the save
  // is done.
  std::string scratch;
  if (!platform::save_file_atomic(path, lines.file_text(scratch), &err)) throw std::runtime_error(path + " : " + err);
  // The message holds the path, and the next report of the same kind replaces the file there, so
  // one report goes to its addresses before the next is built.
  msg.attachments.push_back({path, file, "text/html"});
}

// The wording by which the two kinds of mail differ. send_one appends the address to ok_trace, the
// error to fail_trace and audit_head, and to log_head the outcome with the address.
struct SendTexts {
  std::string ok_trace, fail_trace, log_head, audit_head;
};

// One address on a connection of its own; failures logged everywhere and skipped.
void send_one(RepContext& c, core::MailMessage& msg, const std::string& address, const SendTexts& t) {
  std::string err;
  bool ok = false;
  try {
    std::string why;
    // A malformed address does not reach the client; ok stays false, so it takes the same failure
    // path as a failed send.
    if (!core::mail_address_of(address, &why)) {
      err = "not a valid mail address : " + why;
    } else {
      // Assigned, not appended: the message is reused, and each mail must name its own address
      // alone.
      msg.recipients = {address};
      ok = c.mailclient.send(msg, &err);
    }
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (ok) {
    core::trace(t.ok_trace + address);
    core::maillog(t.log_head + " sent E-mail successfully to : " + address);
    return;
  }
  core::trace(t.fail_trace + err, true);
  core::maillog(t.log_head + " had error sending to : " + address + ", error=" + err);
  core::eventlog('E', "100008");
  core::addaudit("", c.servername, t.audit_head + err);
}

}  // namespace

core::MailMessage setupmessage(const RepContext& c) {
  core::MailMessage m;
  m.content_type = c.inline_mails() ? "text/html" : "text/plain";
  m.multipart = !c.inline_mails();  // the report goes as an attached file
  m.from_address = c.snap.settings.sender();
  m.from_name = core::kMailSenderName;
  m.reply_to = c.snap.settings.sender();
  return m;
}

void sendmail(RepContext& c, int i, const std::string& recipients) {
  core::trace("100 builddailyrep sendmail starting, recv=" + recipients);
  const std::vector<std::string> addresses = core::split_alert_list(recipients);
  // Without addresses only the two traces are written: no client setup and no attachment file.
  if (!addresses.empty()) {
    core::setupmail(c.mailclient);
    core::MailMessage msg = setupmessage(c);
    set_body(msg, c.inline_mails(), c.deflists[static_cast<size_t>(i)], "daily_report_temp.htm");
    const SendTexts t{"100 builddailyrep sent E-mail successfully to : ", "100 builddailyrep E-mail send exception : ",
                      "Build daily report for " + c.servername, "Daily report could not be e-mailed, reason : "};
    for (const std::string& a : addresses) {
      msg.subject = "ISP status for " + c.servername + " at " + now_text() + " (" +
                    c.snap.defs[static_cast<size_t>(i)].name + ")";
      send_one(c, msg, a, t);
    }
  }
  core::trace("100 builddailyrep sendmail ended, recv=" + recipients);
}

void sendsubrepmail(RepContext& c, int g) {
  core::trace("100 builddailyrep sendsubrepmail starting");
  const core::towner_group& grp = c.snap.groups[static_cast<size_t>(g)];
  const std::vector<std::string> addresses = core::split_alert_list(grp.addresses);
  if (addresses.empty()) return;
  core::setupmail(c.mailclient);
  core::MailMessage msg = setupmessage(c);
  set_body(msg, c.inline_mails(), c.subreps[static_cast<size_t>(g)], "daily_subreport_temp.htm");
  const SendTexts t{"100 builddailyrep sent subrep E-mail successfully to : ",
                    "100 builddailyrep subrep E-mail send exception : ",
                    "Build daily sub report for " + c.servername + "/" + grp.name,
                    "Daily subrep report could not be e-mailed, reason : "};
  for (const std::string& a : addresses) {
    msg.subject = "ISP status for " + c.servername + " at " + now_text() + " for " + grp.name;
    send_one(c, msg, a, t);
  }
}

void mail_reports(RepContext& c) {
  try {
    for (int i = 1; i <= static_cast<int>(core::kDreprecCount); ++i) {
      if (!c.enabled(i)) continue;
      const size_t n = c.deflists[static_cast<size_t>(i)].size();
      // Entries are counted, not text lines: 7 entries are skipped unless mail_empty_reports() is
      // set, 8 are mailed.
      if (n < kMinMailLines && !c.snap.settings.mail_empty_reports()) {
        core::trace("100 builddailyrep skipped E-mail as it was empty");
        continue;
      }
      core::trace("100 builddailyrep will now send E-mail for server : " + c.servername + " lines : " + std::to_string(n));
      // The two recipient texts are handled apart, each with a message of its own, so an address
      // in both gets the report twice.
      sendmail(c, i, c.snap.defs[static_cast<size_t>(i)].recipients);
      sendmail(c, i, c.snap.local.recv[static_cast<size_t>(i)]);
    }
    for (int g = 0; g < c.groupcount; ++g) {
      if (!c.snap.getopt3(g)) continue;
      // A group whose nodes are not known would read as one with no findings.
      if (!c.snap.group_known(g)) {
        core::trace("100 builddailyrep sub report not mailed, the nodes of owner group " +
                        c.snap.groups[static_cast<size_t>(g)].name + " are not known : " + c.servername,
                    true);
        continue;
      }
      sendsubrepmail(c, g);
    }
  } catch (const std::exception& e) {
    core::trace(std::string("100 builddailyrep mail routine exception : ") + e.what(), true);
  }
}

}  // namespace qorv::reporting
