/*
 * Collects data from the online servers once and makes from it every enabled consolidated report,
 * each written to a file, stored on disk when it is number 1, and mailed. A run empties the
 * stores, takes a snapshot of settings, servers and definitions, lets the items collect server by
 * server, and then calls build for one definition after another. The items and this class share
 * unit, above all repservers, which build sets for its definition before writeitem reads it. The
 * text passes through a short list of lines into a FileWriter, and save or mail commits that
 * writer to its final name.
 */
#include "reporting/consolidated_report.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <system_error>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/mail/html_head.h"
#include "core/mail/mail_address.h"
#include "core/mail/mail_message.h"
#include "core/mail/mail_setup.h"
#include "core/records/record_lists.h"
#include "core/scheduler/minute_jobs.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/file_writer.h"
#include "platform/sys/malloc_arenas.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "reporting/report_mail.h"
#include "reporting/report_thread.h"

namespace qorv::reporting {

// The order of this table is the order of the items on the page; an entry pairs an item number
// with the index of its flag in a definition's sections. It does not follow the item numbers: item
// 32 stands between 12 and 13. A flag can serve two items, as flag 0 does for 1 and 2 and flag 15
// for 20 and 21, so setting it brings both.
const std::array<ItemPosition, 32> kItemPositions = {{
    {1, 0},   {2, 0},   {3, 1},   {4, 2},   {5, 3},   {6, 4},   {7, 5},   {8, 6},
    {9, 7},   {10, 33}, {11, 8},  {12, 9},  {32, 34}, {13, 10}, {14, 30}, {15, 11},
    {16, 12}, {18, 14}, {19, 29}, {20, 15}, {21, 15}, {22, 16}, {23, 17}, {24, 18},
    {25, 32}, {26, 19}, {27, 20}, {28, 21}, {29, 22}, {30, 23}, {33, 35}, {31, 25},
}};

namespace {
constexpr const char* kTempAttachment = "consolidated_report_temp.htm";

bool selected(const core::tdreprec& d, int s) { return d.servers[static_cast<size_t>(s)] != 0; }
}  // namespace

ConsolidatedReport::ConsolidatedReport() : items(make_report_items(unit)) {}

void ConsolidatedReport::clear_items() {
  // Items are numbered from 1, as in kItemPositions, so index 0 of the array is left alone.
  for (int k = 1; k <= kItemCount; ++k) items[static_cast<size_t>(k)]->clear();
  unit.itemgrid->clear();
  unit.forget_comment_files();
  unit.repservers.fill(false);
}

// Copies everything a run depends on, so that later changes in the shared stores do not reach a
// run half way. Folders and node filters are emptied for every slot first, which keeps those of a
// removed server from being used.
void ConsolidatedReport::snapshot() {
  unit.settings = core::setrec().get();
  unit.servers = core::servarr().snapshot();
  unit.defs = core::dreprecc().get();
  for (int s = 0; s < core::kSlots; ++s) {
    const auto i = static_cast<size_t>(s);
    unit.nodefilters[i].clear();
    unit.serverdirs[i].clear();
    if (unit.servers[i].inuse == 0) continue;
    // When no folder is found the entry stays empty, and run() then collects nothing from that
    // server.
    if (auto dir = core::servdir(unit.servers[i].name())) {
      unit.serverdirs[i] = *dir;
      core::loadnodefilter(s, unit.nodefilters[i], *dir);
    }
  }
}

void ConsolidatedReport::run() {
  core::trace("122 collect_and_build_dailyrep start");
  // The stores are emptied on every way out: a run leaves nothing behind for the next.
  struct Clear {
    ConsolidatedReport& r;
    ~Clear() { r.clear_items(); }
  } clear_at_end{*this};
  clear_items();
  snapshot();
  for (int s = 0; s < core::kSlots; ++s) {
    const auto i = static_cast<size_t>(s);
    // Collecting goes by server_online, while the printed order and build() go by server_ready.
    // The two sets are decided separately, so writeitem asks the items whether they hold data.
    if (!core::server_online(unit.servers[i]) || unit.serverdirs[i].empty()) continue;
    for (int k = 1; k <= kItemCount; ++k) items[static_cast<size_t>(k)]->collectdata(s);
  }
  core::SmtpClient client;
  // The ready servers by name, without regard to case; the slots break ties.
  std::vector<int> order;
  for (int s = 0; s < core::kSlots; ++s)
    if (core::server_ready(unit.servers[static_cast<size_t>(s)])) order.push_back(s);
  // The upper-case names are worked out once and indexed by slot, so the comparison needs no
  // conversion. With beta in slot 0 and Alpha in slot 1 the order becomes 1, 0.
  std::vector<std::string> keys(core::kSlots);
  for (int s : order) keys[static_cast<size_t>(s)] = platform::upper1252(unit.servname(s));
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return keys[static_cast<size_t>(a)] < keys[static_cast<size_t>(b)]; });
  // Definitions are numbered from 1 up to and including kDreprecCount. They all draw on the data
  // collected above and share one mail client, so no server is collected from twice.
  for (int i = 1; i <= static_cast<int>(core::kDreprecCount); ++i)
    if (unit.defs[static_cast<size_t>(i)].enabled != 0) build(i, order, client);
  // The guard would clear too, but not until the function returns, which is after the heap has
  // been given back. Its second clearing then finds empty stores.
  clear_items();
  // The run's stores of every server are freed now: their pages go back to the system rather
  // than stay with the heap until the next run.
  platform::give_back_freed_heap();
  core::trace("122 collect_and_build_dailyrep end");
}

// Appends one item for the servers of the current report, in the given order. Without data from
// any of them it adds nothing, not even the header. A spill empties the lines after each server;
// the footer stays in lines for the caller to write.
void ConsolidatedReport::writeitem(int k, std::vector<std::string>& lines, const std::vector<int>& order,
                                   const std::function<void(std::vector<std::string>&)>& spill) {
  tdailyrepitem& item = *items[static_cast<size_t>(k)];
  bool any = false;
  for (int s = 0; s < core::kSlots && !any; ++s) any = unit.repservers[static_cast<size_t>(s)] && item.hasdata(s);
  if (!any) return;
  item.getheader(lines);
  for (int s : order)
    if (unit.repservers[static_cast<size_t>(s)]) {
      item.getdata(lines, s);
      if (spill) spill(lines);
    }
  item.getfooter(lines);
}

void ConsolidatedReport::build(int i, const std::vector<int>& order, core::SmtpClient& client) {
  const core::tdreprec& d = unit.defs[static_cast<size_t>(i)];
  // The choice of servers is made anew for every definition, since the value left by the previous
  // one would mix its servers into this report. A server must be both ready and selected.
  for (int s = 0; s < core::kSlots; ++s)
    unit.repservers[static_cast<size_t>(s)] = core::server_ready(unit.servers[static_cast<size_t>(s)]) && selected(d, s);
  // The name is appended directly, so datapath has to end with a separator.
  const std::string datapath = core::env().datapath, temp = datapath + kTempAttachment;
  // The report goes to its file as it is built, one server's rows of one item at a time: the
  // report of a large estate is tens of MB, and held whole (and copied to save and to mail it)
  // it took several times that.
  platform::FileWriter out;
  std::string err;
  // If the file cannot be opened, this report is neither saved nor mailed, but run() goes on with
  // the next definition.
  if (!out.open(temp, &err)) {
    core::trace("122 newbuilddailyrep could not write the report : " + err, true);
    return;
  }
  size_t count = 0;
  std::vector<std::string> lines;
  // Writes the lines with CRLF ends and empties the list. They are counted before the clearing,
  // because mail() later judges by this count whether the report is empty.
  const auto spill = [&](std::vector<std::string>& ls) {
    for (const std::string& l : ls) {
      out.write(l);
      out.write("\r\n");
    }
    count += ls.size();
    ls.clear();
  };
  const platform::TDateTime now = platform::now();
  lines.push_back(core::htmlhead());
  lines.push_back("<p align=\"center\"><font size=\"4\"><b>ISP status for multiple servers at " +
                  platform::format_stamp(now, platform::format_settings()) + " (" + core::html_escape(d.name) + ")" +
                  "</b></font></p>");
  // The buttons are left out when reports are mailed inline. The setting holds for the whole page,
  // so the saved copy of report 1 then lacks them as well.
  if (!unit.flag(core::tsetrec::kReportMailInline))
    lines.emplace_back(
        "<button class=but onclick=\"toggleall('');\"> Show all </button>   "
        "<button class=but onclick=\"toggleall('none');\"> Hide all </button>");
  for (const ItemPosition& p : kItemPositions)
    if (d.sections[static_cast<size_t>(p.flag)] != 0) {
      writeitem(p.item, lines, order, spill);
      spill(lines);
    }
  lines.emplace_back("</body></html>");
  spill(lines);
  std::string saved;  // the saved report's path
  // For other numbers, or when saving fails, the path stays empty and out is still uncommitted;
  // mail() then commits it itself.
  if (i == 1) saved = save(out);
  mail(i, count, out, saved, client);
}

// Stores the report under a name chosen by save_report_written, which gets the commit as a
// callback. Returns the full path, or an empty string after tracing the error.
std::string ConsolidatedReport::save(platform::FileWriter& out) {
  core::trace("122 newbuilddailyrep is saving number 1 to disk");
  std::string err;
  // The size is read before the commit, while the writer still holds the report.
  const uint64_t size = out.bytes();
  const std::string name = save_report_written(
      core::env().datapath, platform::now(), &err, kConsolidatedReports,
      [&out](const std::string& path, std::string* e) { return out.commit(path, e); });
  if (name.empty()) {
    core::trace("122 newbuilddailyrep could not save the report : " + err, true);
    return {};
  }
  core::trace("122 newbuilddailyrep stored report in " + name + " size=" + std::to_string(size));
  return core::env().datapath + name;
}

void ConsolidatedReport::mail(int i, size_t count, platform::FileWriter& out, const std::string& saved,
                              core::SmtpClient& client) {
  const core::tdreprec& d = unit.defs[static_cast<size_t>(i)];
  // The count includes the frame of the page, so a report without any item still has 3 lines, or 4
  // with the buttons. The limit therefore has to be compared with more than zero.
  if (count < kMinConsolidatedMailLines && !unit.flag(core::tsetrec::kMailEmptyReports)) {
    core::trace("122 newbuilddailyrep skipped E-mail as it was empty or receiver was blank");
    return;
  }
  core::trace("122 newbuilddailyrep will now send E-mail, lines : " + std::to_string(count));
  try {
    core::setupmail(client);
    core::MailMessage msg;
    const bool inline_mail = unit.flag(core::tsetrec::kReportMailInline);
    msg.content_type = inline_mail ? "text/html" : "text/plain";
    msg.multipart = !inline_mail;  // the report goes as an attached file
    msg.from_address = unit.settings.sender();
    msg.from_name = core::kMailSenderName;
    msg.reply_to = unit.settings.sender();
    const platform::FormatSettings& fs = platform::format_settings();
    msg.subject = "ISP status for multiple servers at " + platform::format_datetime(fs.short_date_format, platform::now(), fs) +
                  " (" + d.name + ")";
    // The report's file: the saved one, else the attachment file made of it.
    const std::string path = core::env().datapath + kTempAttachment;
    // An attachment file left by an earlier report is removed first, because create_hard_link
    // fails when the name already exists. The error is ignored, as the file may well not be there.
    std::error_code ec;
    std::filesystem::remove(path, ec);
    std::string ferr;
    std::string file = saved;
    if (file.empty()) {
      if (!out.commit(path, &ferr)) throw std::runtime_error(path + " : " + ferr);
      file = path;
    }
    if (inline_mail) {
      // The largest size_t is passed as the limit, so the size of the report does not cut the text
      // short.
      std::optional<std::string> text = platform::read_file(file, static_cast<size_t>(-1), &ferr);
      if (!text) throw std::runtime_error(file + " : " + ferr);
      msg.body = std::move(*text);
    } else {
      msg.body = kAttachedBody;
      // The saved report is attached under the attachment's name, given it by a link (a copy
      // where the folder takes none).
      if (file != path) {
        // The copy overwrites ec, so the exception comes only when link and copy have both failed.
        std::filesystem::create_hard_link(file, path, ec);
        if (ec) std::filesystem::copy_file(file, path, ec);
        if (ec) throw std::runtime_error(path + " : " + ec.message());
      }
      msg.attachments.push_back({path, kTempAttachment, "text/html"});
    }
    // Every address gets its own message, so recipients do not see one another and a bad or
    // refused address does not hold up the rest.
    for (const std::string& address : core::split_alert_list(d.recipients)) {
      std::string err, why;
      bool ok = false;
      // An address that fails the check is not sent to, but it ends in the same trace, mail log
      // and event as a failed send.
      if (!core::mail_address_of(address, &why)) {
        err = "not a valid mail address : " + why;
      } else {
        msg.recipients = {address};
        ok = client.send(msg, &err);
      }
      if (ok) {
        core::maillog("Consolidated daily report was sent successfully to : " + address);
        core::trace("122 newbuilddailyrep sent E-mail successfully to : " + address);
        continue;
      }
      core::trace("122 newbuilddailyrep E-mail send exception : " + err, true);
      core::maillog("Consolidated daily report had error sending to : " + address + ", error=" + err);
      core::eventlog('E', "100008");
    }
  } catch (const std::exception& e) {
    // Failures in the mail setup or with the report's file end here, so the remaining definitions
    // are still built.
    core::trace(std::string("122 newbuilddailyrep E-mail send exception : ") + e.what(), true);
  }
}

void init_dailyrepunit() {
  // Made once and never destroyed: a run that a stop did not wait for may still use it at exit.
  static ConsolidatedReport* unit = nullptr;
  // A second call returns without making another unit or registering the callback again.
  if (unit) return;
  core::trace("122 init_dailyrepunit start");
  unit = new ConsolidatedReport();
  // Registered after the object is complete. The callback keeps a copy of the pointer, which stays
  // valid because the object is not deleted.
  set_consolidated_report([r = unit] { r->run(); });
  core::trace("122 init_dailyrepunit end");
}

}  // namespace qorv::reporting
