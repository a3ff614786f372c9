#include "reporting/report_builder.h"

#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/mail/custom_text.h"
#include "core/mail/html_head.h"
#include "core/records/record_lists.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"
#include "reporting/report_mail.h"
#include "reporting/report_routing.h"
#include "reporting/report_save.h"
#include "reporting/report_sections.h"

namespace qorv::reporting {

void write_head(RepContext& c) {
  addline(c, kEverySection, core::htmlhead(), kAllSubs);
  addline(c, kEverySection,
          "<p align=\"center\"><font size=\"4\"><b>ISP status for " + core::html_escape(c.servername) + " at " +
              platform::format_stamp(platform::now(), platform::format_settings()) + "</b></font></p>",
          kAllSubs);
  if (!c.inline_mails())
    addline(c, kEverySection,
            "<button class=but onclick=\"toggleall('');\"> Show all </button>   "
            "<button class=but onclick=\"toggleall('none');\"> Hide all </button>",
            kAllSubs);
  addline(c, kEverySection, "", kAllSubs);
}

bool builddailyrep(RepContext& c, int slot, const std::function<bool()>& stopping) {
  if (!c.query) c.query = localquery_runner();
  c.clear_run();
  c.servslot = slot;
  c.snap = c.snapshot ? c.snapshot(slot) : take_snapshot(slot);
  c.groupcount = static_cast<int>(c.snap.groups.size());
  c.subreps.assign(static_cast<size_t>(c.groupcount), {});
  c.subrepmark.assign(static_cast<size_t>(c.groupcount), 0);
  c.subrepused.assign(static_cast<size_t>(c.groupcount), 0);
  c.servername = c.snap.server.con[1];
  core::trace("100 builddailyrep doing serv : " + c.servername);
  auto dir = core::servdir(c.servername);
  c.serverdir = dir ? *dir : std::string();
  if (!c.serverdir.empty()) core::loadnodefilter(slot, c.filterlist, c.serverdir);

  write_head(c);
  for (int i = 1; i <= static_cast<int>(core::kDreprecCount); ++i)
    if (c.enabled(i)) {
      std::vector<std::string> special;
      core::addcusttext(i - 1, special, true);
      // The definition's own lines, kept apart from the run's lines.
      for (const std::string& l : special) c.deflists[static_cast<size_t>(i)].push_back(l);
    }
  for (const ReportSection& s : report_sections()) {
    if (stopping && stopping()) {
      core::trace("100 builddailyrep stopped before the end, not saved : " + c.servername);
      return false;
    }
    s.write(c);
  }
  addline(c, kEverySection, "</body></html>", kAllSubs);
  c.querygrid->clear();
  c.auxgrid1->clear();
  if (stopping && stopping()) {
    core::trace("100 builddailyrep stopped before the end, not saved : " + c.servername);
    return false;
  }
  if (c.serverdir.empty()) throw std::runtime_error("no folder for server " + c.servername);
  std::string err;
  if (save_report(c.serverdir, c.mainlist, platform::now(), &err).empty())
    throw std::runtime_error("saving the report : " + err);
  mail_reports(c);
  core::addaudit("", c.servername, "Daily report was built");
  core::trace("100 builddailyrep finished serv : " + c.servername);
  return true;
}

}  // namespace qorv::reporting
