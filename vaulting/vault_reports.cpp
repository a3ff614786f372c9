// The vault reports: page, register, mails and the resend.
#include "vaulting/vault_reports.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <exception>
#include <filesystem>

#include "core/base/row_text.h"
#include "core/log/trace.h"
#include "core/mail/custom_text.h"
#include "core/mail/html_head.h"
#include "core/mail/mail_message.h"
#include "core/mail/mail_setup.h"
#include "core/mail/smtp_client.h"
#include "core/records/record_lists.h"
#include "core/records/settings_record.h"
#include "core/text/trim.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "vaulting/vault_module.h"
#include "vaulting/vault_slots.h"

namespace qorv::vaulting {

namespace {

// Turns a report list into an HTML page, saves it, enters it in a register, and mails and prints
// it when the vault record says so. The list starts with a ">1" and a ">2" line, followed by
// delimited rows, and the volume count relies on that. VaultModule::report saves first, then
// registers, mails and prints, so a failed save stops everything after it, while a failed mail
// affects one address only. The file name format ties the parts together: report creates it, the
// register deletes by it, and resendreport accepts nothing else.
constexpr char kCurrency = '\xA4';
// Older entries are trimmed to this number before the new one goes in, so a full register holds
// 36.
constexpr size_t kKeptEntries = 35;

const char* const kCheckoutHeads[] = {"Checkout time", "Volume", "Location", "Library", "Type", "Status"};
const char* const kCheckinHeads[] = {"Volume", "Release time", "Location"};

const char* kTableTag = R"(<table cellSpacing="0" cellPadding="3" bgColor="#FFFFFF" border="1" width="100%">)";

bool starts(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Despite its name this only cuts out n characters; digits() does the checking. Too short a text
// gives an empty string, which digits() rejects.
std::string all_digits_between(const std::string& s, size_t from, size_t n) {
  if (s.size() < from + n) return {};
  return s.substr(from, n);
}

bool digits(const std::string& s) {
  // The unsigned char matters: isdigit is undefined for negative values, which characters above
  // 127 can be in a plain char.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c); });
}

// The register puts one entry on a line, with "#" after the time stamp and the currency sign
// before the file name. A description holding any of these, or a line break, would make the entry
// split in the wrong place.
std::string register_safe(std::string desc) {
  for (char& c : desc)
    if (c == kCurrency || c == '#' || c == '\r' || c == '\n') c = ' ';
  return desc;
}

}  // namespace

std::vector<std::string> report_html(bool checkout, const std::string& server, const std::string& date,
                                     const std::vector<std::string>& list) {
  // The two heading lines are not volumes: a list of 5 entries counts 3. A shorter list gives a
  // negative number, which the title shows as 0.
  const int n = static_cast<int>(list.size()) - 2;
  const std::string title = fmt::format("Vaulting report ({}) for {} at {} ({} volumes)",
                                        checkout ? "checkout" : "checkin", core::html_escape(server),
                                        core::html_escape(date), n < 0 ? 0 : n);
  std::vector<std::string> out;
  // Only an empty checkin gets the special text; an empty checkout still shows its heading and a
  // table without rows.
  const bool empty_checkin = !checkout && n <= 0;
  for (const auto& line : list) {
    if (line.size() > 2 && starts(line, ">1")) {
      out.push_back(R"(<p align="center"><font size="4"><b>)" + title + "</b></font></p>");
    } else if (starts(line, ">2")) {
      if (empty_checkin) continue;
      out.push_back("<br><DIV class=parahead>" + core::html_escape(line.substr(2, 99)) + "</DIV>");
      out.emplace_back(kTableTag);
      std::string head = "<tr>";
      if (checkout)
        for (const char* h : kCheckoutHeads) head += std::string("<td class=tabhead>") + h + "</td>";
      else
        for (const char* h : kCheckinHeads) head += std::string("<td class=tabhead>") + h + "</td>";
      out.push_back(head + "</tr>");
    } else if (!line.empty() && line[0] != '>') {
      std::string tr = "<tr>";
      size_t start = 0;
      // Each delimiter closes a cell, and text after the last one is not shown. A release row ends
      // in a delimiter and a row mark, so it gives exactly three cells, matching the checkin
      // heads, and the row mark is dropped.
      for (size_t p = line.find(core::delimit); p != std::string::npos; p = line.find(core::delimit, start)) {
        tr += R"(<td class=tabwarn1 width="130" valign="top">)" + core::html_escape(line.substr(start, p - start)) +
              "</td>";
        start = p + 1;
      }
      out.push_back(tr + "</tr>");
    }
  }
  if (empty_checkin) {
    out.emplace_back("<br><DIV class=parahead>There are no volumes to checkin today</DIV>");
    // The normal heading was skipped above, so the table is opened here to match the closing tag
    // that follows in both cases.
    out.emplace_back(kTableTag);
  }
  out.emplace_back("</table>");
  core::addcusttext(checkout ? 11 : 10, out, true);
  out.emplace_back("</body></html>");
  return out;
}

// With nothing but a fixed prefix, 14 digits and ".htm" allowed, an accepted name cannot contain a
// path separator and so stays inside the report folder.
bool is_vault_report_name(const std::string& name) {
  std::string rest;
  if (starts(name, "checkout_report_")) rest = name.substr(16);
  else if (starts(name, "checkin_report_")) rest = name.substr(15);
  else return false;
  // The length is tested first, because substr(14) would throw on a shorter rest.
  // "checkout_report_20261201000035.htm" leaves "20261201000035.htm", which is 18 characters.
  return rest.size() == 18 && digits(all_digits_between(rest, 0, 14)) && rest.substr(14) == ".htm";
}

std::vector<std::string> register_report(const std::string& folder, const std::string& list_path,
                                         const std::string& stamp, const std::string& desc,
                                         const std::string& file_name, bool* ok) {
  std::vector<std::string> entries, deleted;
  // A register that cannot be read counts as empty, and a new one is started.
  if (auto bytes = platform::read_file(list_path)) entries = core::split_text_lines(*bytes);
  // New entries go in at the top, so the oldest are at the back. A register of 36 loses one, keeps
  // 35 and is back at 36 after the insert.
  while (entries.size() > kKeptEntries) {
    const std::string entry = entries.back();
    entries.pop_back();
    // The file name follows the last currency sign; an entry without one yields no name and is
    // dropped without deleting a file.
    const size_t p = entry.rfind(kCurrency);
    const std::string old = p == std::string::npos ? std::string() : entry.substr(p + 1);
    if (!is_vault_report_name(old)) {
      if (!old.empty()) core::trace("110 vault report register : not a report file, kept : " + old);
      continue;
    }
    std::error_code ec;
    // remove gives false for a file that is already gone, and the error code keeps it from
    // throwing, so the result lists just the files really deleted.
    if (std::filesystem::remove(folder + platform::cp1252_to_utf8(old), ec)) deleted.push_back(old);
  }
  entries.insert(entries.begin(), stamp + "#" + register_safe(desc) + kCurrency + file_name);
  std::string text;
  for (const auto& e : entries) text += e + "\r\n";
  const bool saved = platform::save_file_atomic(list_path, text);
  if (ok) *ok = saved;
  return deleted;
}

std::vector<std::string> report_addresses(const std::string& comma_text) {
  std::vector<std::string> out;
  size_t start = 0;
  // The "<=" lets an empty text make one harmless pass. The last item sets start to one past the
  // size, which ends the loop. "a,,b" gives "a" and "b".
  while (start <= comma_text.size()) {
    size_t p = comma_text.find(',', start);
    if (p == std::string::npos) p = comma_text.size();
    std::string a = core::trim(std::string_view(comma_text).substr(start, p - start));
    if (!a.empty()) out.push_back(std::move(a));
    start = p + 1;
  }
  return out;
}

namespace {

struct ReportTexts {
  const char* op;        // "reportcheckout"
  const char* log_what;  // "Checkout report"
};

// One connect, send and disconnect per address; a refusal stops none of the others.
void mail_each(VaultModule& m, const std::vector<std::string>& addresses, const std::string& subject,
               const std::string& body, const std::string& op, const std::string& ok_log,
               const std::string& fail_log) {
  const std::string sender = core::setrec().str(core::tsetrec::kSender);
  for (const auto& addr : addresses) {
    try {
      core::MailMessage msg;
      msg.from_address = sender;
      msg.reply_to = sender;
      msg.from_name = "Qorvane vaulting";
      msg.recipients = {addr};
      msg.subject = subject;
      msg.content_type = "text/html";
      msg.body = body;
      // A new client per address keeps a refused recipient from disturbing the connection used for
      // the next one.
      core::SmtpClient client;
      core::setupmail(client);
      std::string err;
      // A failed send is turned into an exception so that refusals and setup errors are logged in
      // the same place.
      if (!client.send(msg, &err)) throw std::runtime_error(err);
      m.vtrace(op + " sent E-mail successfully to : " + addr);
      core::maillog(ok_log + addr);
    } catch (const std::exception& e) {
      m.vtrace(op + " E-mail send exception : " + e.what());
      core::maillog(fail_log + addr + ", error=" + e.what());
    }
  }
}

// The printed form of a report list: a leading ">" and the character after it go, #6 becomes a
// blank, #7 " - ".
std::vector<std::string> print_lines(const std::vector<std::string>& list) {
  std::vector<std::string> out;
  for (auto line : list) {
    if (line.size() > 2 && line[0] == '>') line.erase(0, 2);
    std::string s;
    for (char c : line) {
      if (c == core::rowdelimit) s += ' ';
      else if (c == core::delimit) s += " - ";
      else s += c;
    }
    out.push_back(std::move(s));
  }
  return out;
}

}  // namespace

// Exceptions end here: they are traced and do not reach the job that asked for the report.
void VaultModule::report(bool checkout, const std::vector<std::string>& list, const std::string& desc) {
  const char* op = checkout ? "reportcheckout" : "reportcheckin";
  vtrace(std::string("Starting ") + op);
  try {
    const std::string date = date_text();
    std::vector<std::string> html = {core::htmlhead()};
    for (auto& l : report_html(checkout, name_, date, list)) html.push_back(std::move(l));
    const int n = static_cast<int>(list.size()) - 2;
    // Unlike the page title this one is not escaped, because it becomes the mail subject, which is
    // plain text.
    const std::string title = fmt::format("Vaulting report ({}) for {} at {} ({} volumes)",
                                          checkout ? "checkout" : "checkin", name_, date, n < 0 ? 0 : n);
    // Saved and registered.
    vtrace("Starting savereport");
    const auto& fs = platform::format_settings();
    // The time is taken once, so the file name and the register's stamp agree.
    const platform::TDateTime now = platform::now();
    const std::string kind = checkout ? "checkout" : "checkin";
    // In this format "nn" stands for minutes. The 14 digits it yields are what
    // is_vault_report_name requires; another format would leave reports that can be neither resent
    // nor cleaned up.
    const std::string fname = kind + "_report_" + platform::format_datetime("yyyymmddhhnnss", now, fs) + ".htm";
    const std::string dir = platform::cp1252_to_utf8(mypath_);
    const std::string body = core::join_body(html);
    if (!platform::save_file_atomic(dir + fname, body)) throw std::runtime_error("the report could not be saved");
    const std::string stamp = platform::format_datetime(fs.short_date_format, now, fs) + " " +
                              platform::format_datetime(fs.long_time_format, now, fs);
    bool ok = true;
    register_report(dir, dir + kind + "_report_list.txt", stamp, desc, fname, &ok);
    // A register that cannot be saved is only traced, as the report itself is already stored and
    // can still be mailed.
    if (!ok) vtrace("savereport could not save the register " + kind + "_report_list.txt");
    vtrace(fmt::format("savereport stored report in {} size={}", fname, body.size()));
    vtrace("Ending savereport");

    const tvaultrec rec = vault_tables().record(myid_);
    // Flag 25 switches the mails on, with the addresses in field 5 for a checkout and 6 for a
    // checkin; flag 24 switches printing on.
    if (rec.flag(25)) {
      const std::string what = checkout ? "Checkout report for " : "Checkin report for ";
      mail_each(*this, report_addresses(rec.str(checkout ? 5 : 6)), title, body, op,
                what + name_ + " was sent successfully to : ", what + name_ + " had error sending to : ");
    }
    if (rec.flag(24))
      printanylist(std::string("Vaulting ") + kind + " report for " + name_, print_lines(list), false);
  } catch (const std::exception& e) {
    vtrace(std::string(op) + " exception : " + e.what());
  }
  vtrace(checkout ? "Ended reportcheckout" : "Ended va_reportcheckin");
}

void VaultModule::reportcheckout(const std::vector<std::string>& list, const std::string& desc) {
  report(true, list, desc);
}

void VaultModule::reportcheckin(const std::vector<std::string>& list, const std::string& desc) {
  report(false, list, desc);
}

// The name comes from the caller, so it is checked before it is joined to the folder path. True
// means that the stored report was found and handed to the mailer; failures for single addresses
// show up in the mail log only. Flag 25 is not consulted here.
bool VaultModule::resendreport(const std::string& fname) {
  vtrace("Starting resendreport");
  bool sent = false;
  if (!is_vault_report_name(fname)) {
    vtrace("resendreport : not a vault report name, nothing sent : " + fname);
  } else if (auto bytes = platform::read_file(platform::cp1252_to_utf8(mypath_) + fname)) {
    // A checkin report goes to the checkin recipients.
    const bool checkin = starts(fname, "checkin_");
    const tvaultrec rec = vault_tables().record(myid_);
    mail_each(*this, report_addresses(rec.str(checkin ? 6 : 5)), "Vaulting report resent", core::crlf_lines(*bytes),
              "resendreport", "Vaulting report for " + name_ + " resent successfully to : ",
              "Resend of vaulting report for " + name_ + " had error sending to : ");
    sent = true;
  } else {
    vtrace("resendreport : no such report : " + fname);
  }
  vtrace("ending resendreport");
  return sent;
}

}  // namespace qorv::vaulting
