// The texts of the console alert mails and their delivery.
#include "console/alert_mails.h"

#include <algorithm>
#include <exception>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "console/console_actions.h"
#include "core/base/service_env.h"
#include "core/evgrids/event_grid.h"
#include "core/evgrids/grid_build.h"
#include "core/log/trace.h"
#include "core/mail/custom_text.h"
#include "core/mail/html_head.h"
#include "core/mail/mail_address.h"
#include "core/mail/mail_setup.h"
#include "core/mail/smtp_client.h"
#include "core/records/settings_record.h"
#include "core/text/grid_pool.h"
#include "core/text/row_text.h"
#include "core/text/tsm_fields.h"
#include "platform/text/cp1252.h"

namespace qorv::console {

namespace fs = std::filesystem;

namespace {

// An operator's explanation file is a short text; a larger one is not read.
constexpr std::uintmax_t kExplanationMaxBytes = 256 * 1024;
// Counted in characters of the raw line, before escaping, so the cut cannot split an entity such
// as &lt;.
constexpr size_t kOkLineMax = 255;

bool has(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string esc(std::string_view s) { return core::html_escape(s); }

// Changes A to Z only and does not depend on the locale; other bytes stay as they are.
std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Accepts both line endings by dropping a carriage return before the newline. A file that cannot
// be opened throws, which explanation_lines catches; an empty file gives no lines.
std::vector<std::string> file_lines(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + p.string());
  std::vector<std::string> lines;
  std::string l;
  while (std::getline(in, l)) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines.push_back(std::move(l));
  }
  return lines;
}

}  // namespace

// The name is pasted into a console command by fail_alert_body, so anything that could end or
// extend the parameter, such as a space, quote, comma or asterisk, is refused, as are letters
// outside ASCII.
bool plain_tsm_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '.' ||
           c == '-' || c == '+' || c == '&';
  });
}

// The order matters: a file in the data path is found before one of the same name in the program
// folder.
std::vector<std::string> explanation_folders() {
  return {core::env().datapath + "messages/", core::env().apppath + "messages/"};
}

std::optional<std::vector<std::string>> explanation_lines(std::string_view line,
                                                          const std::vector<std::string>& folders) {
  if (line.size() < 8) return std::nullopt;
  // For "ANR2579E Schedule DAILY_2100 ..." this is "ANR2579E", and the file looked for is
  // "anr2579e.txt". The check below also keeps slashes and dots out of the file name.
  const std::string_view number = line.substr(0, 8);
  if (!std::all_of(number.begin(), number.end(),
                   [](char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }))
    return std::nullopt;
  const std::string wanted = ascii_lower(std::string(number) + ".txt");
  for (const std::string& folder : folders) {
    std::error_code ec;
    if (folder.empty() || !fs::is_directory(folder, ec)) continue;
    // The folder is listed rather than the file opened by name, since a case-sensitive file system
    // would not find "Anr2579e.TXT". A listing error ends this folder quietly and the next one is
    // tried. An error on a single file does not end the loop, because increment sets ec anew
    // before it is tested.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
      if (ascii_lower(it->path().filename().string()) != wanted) continue;
      // Not through a link, and nothing that is not a plain file.
      const fs::file_status st = fs::symlink_status(it->path(), ec);
      if (ec || !fs::is_regular_file(st)) continue;
      // A file of exactly 262,144 bytes is still read. One that is larger, or whose size cannot be
      // had, is passed over and the search goes on.
      if (fs::file_size(it->path(), ec) > kExplanationMaxBytes || ec) continue;
      try {
        return file_lines(it->path());
      } catch (const std::exception& e) {
        core::trace(std::string("109 console explanation file exception : ") + e.what(), true);
      }
    }
  }
  return std::nullopt;
}

// The heading and the table are written even when there are no grid lines or no row matches; the
// table row is then empty.
std::vector<std::string> history_lines(std::string_view line, std::string_view node,
                                       const std::vector<std::string>& grid_lines) {
  std::vector<std::string> out;
  out.push_back(
      "<br><DIV class=parahead>30 day history (oldest-newest)     <font color=\"#0000FF\">Started/Pending</font>    "
      "<font color=\"#FF0000\">Failed</font>    <font color=\"#FFFF00\">Missed</font>    <font "
      "color=\"#008000\">Completed</font></DIV>");
  out.push_back("<table border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr>");
  if (!grid_lines.empty()) {
    core::PooledGrid grid = core::getgrid();
    const int rows = core::strlisttogrid(grid_lines, *grid);
    // The first column of the grid holds schedule and node with a space between. "ANR2579E
    // Schedule DAILY_2100 in domain LINUX for node LNX0001 failed" gives the key "DAILY_2100
    // LNX0001"; both sides are put in upper case, so case does not matter.
    const std::string key =
        platform::upper1252(core::getpart(line, "Schedule ", " in domain") + " " + std::string(node));
    // Row 0 is the header, so the search starts at 1.
    for (int r = 1; r < rows; ++r) {
      if (platform::upper1252(grid->cell(0, r)) != key) continue;
      // Column 0 is the name, so the days start at 1. The first character of a cell picks the
      // colour, F giving red and M yellow, and an empty cell is looked up as a blank.
      for (int c = 1; c <= core::kGridDays; ++c)
        out.push_back("<td bgcolor=\"#" + core::getcolor(grid->cell(c, r).empty() ? ' ' : grid->cell(c, r)[0]) + "\">&nbsp;</td>");
    }
  }
  out.push_back("</tr></table>");
  return out;
}

std::vector<std::string> client_message_lines(const core::WorkTable& rows, int count) {
  std::vector<std::string> out;
  // A count of zero or below gives no lines at all, so the mail has no heading over an empty
  // table.
  if (count <= 0) return out;
  out.push_back(
      "<DIV class=parahead>Messages from the last hour before completion :</DIV><table cellSpacing=\"0\" "
      "cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">");
  for (int r = 0; r < count; ++r) {
    const std::string& msg = rows.cell(1, r);
    std::string style = "ok";
    if (msg.size() >= 9) {
      if (msg[7] == 'E') style = "error";
      else if (msg[7] == 'S') style = "sev";
      else if (msg[7] == 'W') style = "warn";
    }
    out.push_back("<tr><td class=tab" + style + "1 width=\"130\" valign=\"top\">" + esc(rows.cell(0, r)) + "</td>" +
                  "<td class=tab" + style + ">" + esc(msg) + "</td></tr>");
  }
  out.push_back("</table></DIV>");
  return out;
}

// Kind 1 means failed; every other value is worded as missed.
std::string fail_alert_subject(std::string_view node, int kind, std::string_view datetime) {
  return "ISP alert for node " + std::string(node) + " at " + std::string(datetime) +
         (kind == 1 ? " (Failed schedule)" : " (Missed schedule)");
}

std::string ok_alert_subject(std::string_view node, std::string_view datetime) {
  return "ISP information for node " + std::string(node) + " at " + std::string(datetime);
}

std::string spec_msg_subject(std::string_view line, std::string_view server, std::string_view datetime) {
  // Seven characters leave out the severity letter, so "ANR0407I" appears as ANR0407. A shorter
  // line is used whole.
  return "ISP message (" + std::string(line.substr(0, 7)) + ") occurred on server " + std::string(server) + " at " +
         std::string(datetime);
}

std::vector<std::string> fail_alert_body(int slot, int id, const std::string& server, const std::string& line,
                                         const std::string& node, std::string_view datetime) {
  const std::string prefix = "109 console " + server;
  std::vector<std::string> out{core::htmlhead()};
  out.push_back("<p align=\"center\"><font size=\"4\"><b>Backup alert from ISP server " + esc(server) + " at " +
                std::string(datetime) + "</b></font></p>");
  // Text 13 goes with ANR2578 and ANR2580 whatever their severity letter, text 14 only with
  // ANR2579E. Each is added before the message itself.
  if (has(line, "ANR2578") || has(line, "ANR2580")) core::addcusttext(13, out, true);
  if (has(line, "ANR2579E")) core::addcusttext(14, out, true);
  out.push_back("<br><DIV class=parahead>The following message was issued during backup :</DIV>");
  out.push_back("<DIV class=tabwarn>" + esc(line) + "</DIV>");
  if (const auto expl = explanation_lines(line, explanation_folders())) {
    out.push_back("<br><DIV class=parahead>Explanation / Action to take :</DIV>");
    out.push_back("<DIV class=tabwarn>");
    // The file's lines go in without escaping, so markup in them takes effect, unlike the console
    // line above, which is shown as text.
    for (const std::string& l : *expl) out.push_back(l + "<br>");
    out.push_back("</DIV>");
  }
  if (has(line, "ANR2578") || has(line, "ANR2579") || has(line, "ANR2580")) {
    for (std::string& l : history_lines(line, node, core::event_grid_rows(slot, 'A'))) out.push_back(std::move(l));
  }
  if (has(line, "ANR2579E")) {
    core::trace(prefix + " failalertthread getting add. info, id=" + std::to_string(id));
    // The node becomes part of the command text below. When it fails the check, only the client
    // messages are left out; the rest of the mail is still built.
    if (!plain_tsm_name(node)) {
      core::trace(prefix + " failalertthread node name not usable in a query, no client messages : " + node);
    } else {
      core::PooledGrid grid = core::getgrid();
      const int n = console_actions().localquery(slot, "q act or=cl node=" + node, *grid);
      for (std::string& l : client_message_lines(*grid, n)) out.push_back(std::move(l));
    }
  }
  out.push_back("</body></html>");
  return out;
}

std::vector<std::string> ok_alert_body(const std::string& server, const std::string& line, const std::string& node,
                                       const std::vector<std::string>& recent, std::string_view datetime) {
  std::vector<std::string> out{core::htmlhead()};
  out.push_back("<p align=\"center\"><font size=\"4\"><b>Backup information from TSM server " + esc(server) + " at " +
                std::string(datetime) + "</b></font></p>");
  out.push_back("<br><DIV class=parahead>The schedule for node " + esc(node) + " has completed successfully" +
                "</DIV>" + "<DIV class=tabwarn>");
  // The lines come newest first, so they are walked backwards to read in time order, with the
  // completion message last.
  for (auto it = recent.rbegin(); it != recent.rend(); ++it) out.push_back(esc(*it) + "<br>");
  const size_t anr = line.find("ANR");
  // Whatever stands before "ANR" in the line is dropped; a line without it is taken from its
  // start.
  out.push_back(esc(line.substr(anr == std::string::npos ? 0 : anr, kOkLineMax)));
  out.push_back("</DIV></body></html>");
  return out;
}

std::vector<std::string> spec_msg_body(const std::string& server, const std::string& line, std::string_view datetime) {
  std::vector<std::string> out{core::htmlhead()};
  out.push_back("<p align=\"center\"><font size=\"4\"><b>ISP message (" + esc(line.substr(0, 7)) +
                ") occurred on server " + esc(server) + " at " + std::string(datetime) + "</b></font></p>");
  out.push_back("<DIV class=tabwarn>" + esc(line) + "</DIV>");
  out.push_back("</body></html>");
  return out;
}

bool deliver(const AlertMail& mail) {
  const std::string prefix = "109 console " + mail.server;
  // These three differ by kind of mail: the first opens the mail log entries, the second goes into
  // the trace, and the third is the number for the event log.
  std::string what, exception_text, event;
  switch (mail.kind) {
    case AlertKind::Fail:
      what = "Alert about failed schedule for " + mail.node + " on " + mail.server;
      exception_text = " E-mail (fail alert) send exception : ";
      event = " 100004";
      break;
    case AlertKind::Ok:
      what = "Info about completed schedule on " + mail.server;
      exception_text = " E-mail (ok alert) send exception : ";
      event = " 100016";
      break;
    case AlertKind::Special:
      what = "Info about special message on " + mail.server;
      exception_text = " E-mail (spec msg) send exception : ";
      event = " 100018";
      break;
  }
  // A bad address costs only its own mail.
  core::MailMessage msg = mail.msg;
  // Recipients come only from the address list; any already in the message are dropped from this
  // copy.
  msg.recipients.clear();
  std::string good;
  for (std::string& item : core::split_recipients(mail.addresses)) {
    std::string why;
    if (!core::mail_address_of(item, &why)) {
      core::trace(prefix + exception_text + why, true);
      core::maillog(what + " had error sending to : " + core::header_safe(item) + ", error=" + why);
      continue;
    }
    // The text for the log must be added before the next step, which moves the address out of
    // item.
    good += (good.empty() ? "" : ",") + item;
    msg.recipients.push_back(std::move(item));
  }
  // With no usable address left, no mail server is contacted. Each address has already been
  // logged, so nothing more is written here.
  if (msg.recipients.empty()) return false;
  std::string err;
  bool ok = false;
  // A refused send and an exception meet in the same place: ok stays false and err holds the
  // reason, so both are logged by the lines after the block.
  try {
    core::SmtpClient client;
    core::setupmail(client);
    const std::string sender = core::setrec().str(core::tsetrec::kSender);
    msg.from_address = sender;
    msg.from_name = core::kMailSenderName;
    msg.reply_to = sender;
    msg.content_type = "text/html";
    ok = client.send(msg, &err);
  } catch (const std::exception& e) {
    err = e.what();
  }
  if (ok) {
    core::maillog(what + " sent successfully to : " + good);
    return true;
  }
  core::trace(prefix + exception_text + err, true);
  core::eventlog('E', "console " + mail.server + event);
  core::maillog(what + " had error sending to : " + good + ", error=" + err);
  return false;
}

}  // namespace qorv::console
