/*
 * Turns the lines of an analysis job into one report. buildreport reads the job's fields into
 * members, pairs servers with analyses in a work list, turns away jobs that cannot yield a report,
 * and hands itself to the page model, which draws the items through print. Those members belong to
 * one job at a time, which is why the whole run is under a lock. For a workbook, plan_sheets has
 * to run before the checks and the printing, since both rely on its tables.
 */
#include "reporting/analysis/analysis_report.h"

#include <algorithm>

#include <cctype>

#include <fmt/format.h>

#include "core/log/trace.h"
#include "reporting/analysis/activity_pages.h"
#include "reporting/analysis/activity_slots.h"
#include "reporting/analysis/grid_pages.h"
#include "reporting/report_job.h"
#include "reporting/report_worker.h"
#include "reporting/send_attachment.h"

namespace qorv::reporting {

namespace {

// A range test: it holds only while the drawn kinds are numbered in one run from kDriveUsage to
// kPoolUsage.
bool drawn_kind(int kind) { return kind >= kDriveUsage && kind <= kPoolUsage; }
bool accounting_kind(int kind) { return kind == kNodeAccounting || kind == kServerAccounting; }
bool known_kind(int kind) { return drawn_kind(kind) || accounting_kind(kind); }

}  // namespace

// Order 0 goes analysis by analysis, order 1 server by server: for analyses 10,11 and servers A,B
// that is A10 B10 A11 B11 or A10 A11 B10 B11. Another order leaves the list empty, which
// buildreport turns into a failure. An analysis that is no number becomes -1, a kind print passes
// over.
std::vector<WorkItem> make_worklist(const std::vector<std::string>& rep, const std::vector<std::string>& serv,
                                    int order) {
  std::vector<WorkItem> list;
  auto kind = [](const std::string& r) { return job_number(r).value_or(-1); };
  if (order == 0) {
    for (const std::string& r : rep)
      for (const std::string& s : serv) list.push_back({s, kind(r)});
  } else if (order == 1) {
    for (const std::string& s : serv)
      for (const std::string& r : rep) list.push_back({s, kind(r)});
  }
  return list;
}

// engines may be null; buildreport then makes a PageEngines of its own to look up the default
// printer.
AnalysisReport::AnalysisReport(AnalysisEnv env, PageEngines* engines) : env_(std::move(env)), engines_(engines) {}

// Returns the path goprint gives, empty when a check turned the job away. why may be null;
// otherwise it receives the failure text, or an empty string when there was none.
std::string AnalysisReport::buildreport(const std::vector<std::string>& myjob, std::string* why) {
  // Held until the return, so a second job also waits for the mail hooks of the first.
  std::lock_guard<std::mutex> run(run_mu_);
  core::trace("121 Entering buildreport");
  std::string path, failure;
  const ReportJob job(myjob);
  mytitle = job.value("TITLE");
  mymail = job.value("MAIL");
  mymonth = job.value("MONTH");
  mynodes = job.value("NODE");
  mylib = job.value("LIB");
  myvms = job.value("VM");
  myformat = job.value("FORMAT");
  mydest = job.number_or("DEST", 0);
  myorient = job.number_or("POORIENT", 0);
  const int fontsize = job.number_or("POFONTSIZE", 10);
  const int mailattach = job.number_or("MAILATTACH", 0);
  const std::vector<std::string> serv = job.list("SERV");
  worklist_ = make_worklist(job.list("REP"), serv, job.number_or("ORDER", 1));

  // DATE1 goes into the selects: only a whole number of days from 1 to 3,650 is taken. The drive
  // usage alone reads a text that is no number as one day.
  const std::string date1 = job.value("DATE1");
  mydays = parse_days(date1);
  // The drive usage has its own day count so that its fallback to one day does not reach the other
  // analyses. With DATE1 "abc" a job of drive usage alone runs with mydays1 = 1, while "5000" is a
  // number out of range and is refused. Once processes or sessions are in the list, "abc" is
  // refused too.
  mydays1 = mydays;
  bool needs_days = false, bad_days = false;
  for (const WorkItem& w : worklist_) {
    if (w.kind == kProcesses || w.kind == kSessions) needs_days = true;
    if (w.kind == kDriveUsage && mydays < 0) {
      if (job_number(date1)) bad_days = true;
      else mydays1 = 1;
    }
  }
  if (needs_days && mydays < 0) bad_days = true;

  PageModel pm(engines_);
  pm.report_dir = report_dir;
  std::string printer;
  // Comes before the checks because one of them asks whether any sheet was planned.
  if (mydest == kTargetXlsx) plan_sheets();
  if (serv.empty()) {
    failure = "the job names no server (SERV)";
    core::trace("121 buildreport, " + failure, true);
  } else if (bad_days) {
    failure = "DATE1 is not a number of days from 1 to 3650 : " + date1;
    core::trace("121 buildreport, " + failure, true);
  } else if (mydest == kTargetPrinter && !(engines_ ? engines_->default_printer(printer)
                                                    : PageEngines().default_printer(printer))) {
    failure = "no printer is present";
    core::trace("121 Trying to print, but no printer is present");
  } else if (std::none_of(worklist_.begin(), worklist_.end(), [&](const WorkItem& w) {
               return known_kind(w.kind) && env_.serverindex(w.server) >= 0;
             })) {
    failure = "no work item names a server in use and a known analysis: nothing to print";
    core::trace("121 buildreport, " + failure, true);
  } else if (mydest == kTargetXlsx && sheet_item_.empty()) {
    // Drawn analyses have no cells: a workbook of one empty sheet is no report.
    failure = "no analysis of the job has cells for a workbook (drawn analyses or no server in use): none written";
    core::trace("121 buildreport, " + failure, true);
  } else {
    pm.buildtarget = mydest;
    pm.setoption(0, myorient);
    pm.setoption(1, fontsize);
    // serv has at least one name here, as an empty list was turned away by the first check.
    pm.printhead = (serv.size() < 2 ? serv.front() : std::string("Multi servers")) + " : " + mytitle;
    path = pm.goprint(*this);
    failure = pm.failure();
    if (mailattach == 1 && !path.empty() && mydest >= kTargetPdf && mydest <= kTargetXlsx) {
      if (send) send(path, mytitle, mymail);
      else core::trace("121 buildreport, no mail sender to send " + path, true);
    }
  }
  // Takes in failures of the checks above as well as those of goprint, but mails them only for the
  // file targets.
  const bool file_dest = mydest >= kTargetPdf && mydest <= kTargetXlsx;
  if (!failure.empty() && mailattach == 1 && file_dest && send_failure) send_failure(mytitle, mymail, failure);
  if (why) *why = failure;
  core::trace("121 Leaving buildreport");
  return path;
}

// Decides which work items open a sheet. new_sheet_ and heading_ run parallel to worklist_;
// sheet_item_ holds, for each sheet, the index of the item that opens it. For node pages of TSMA
// and TSMB followed by their server summaries, new_sheet_ is 0,1,1,0, heading_ is 0,0,1,0 and
// sheet_item_ is 0,1,2: three sheets, with both summaries on the last.
void AnalysisReport::plan_sheets() {
  new_sheet_.assign(worklist_.size(), 0);
  heading_.assign(worklist_.size(), 0);
  sheet_item_.clear();
  int prev = -1;  // kind of the last item that wrote cells
  for (size_t i = 0; i < worklist_.size(); ++i) {
    const WorkItem& w = worklist_[i];
    // Skipped items leave prev alone, so two server summaries with a drawn analysis between them
    // still share a sheet.
    if (!accounting_kind(w.kind) || env_.serverindex(w.server) < 0) continue;
    const bool continues = w.kind == kServerAccounting && prev == kServerAccounting;
    if (!continues) {
      new_sheet_[i] = sheet_item_.empty() ? 0 : 1;
      heading_[i] = w.kind == kServerAccounting;
      sheet_item_.push_back(i);
    }
    prev = w.kind;
  }
}

std::string AnalysisReport::getsheetname(int sheetno) {
  // Sheets count from 1. A number without a planned sheet falls back to the first work item; 0
  // does too, as it wraps to a huge size_t.
  const size_t n = static_cast<size_t>(sheetno - 1);
  const size_t item = n < sheet_item_.size() ? sheet_item_[n] : 0;
  if (item >= worklist_.size()) return {};
  const int slot = env_.serverindex(worklist_[item].server);
  // A server no longer in use keeps the name the job gave it.
  return slot >= 0 ? env_.servname(slot) : worklist_[item].server;
}

void AnalysisReport::print(PageModel& pm) {
  core::trace(fmt::format("121 analgen print started, worklist.count={}", worklist_.size()));
  const bool xlsx = pm.buildtarget == kTargetXlsx;
  int printed = 0, prev_kind = -1;
  for (size_t i = 0; i < worklist_.size(); ++i) {
    const WorkItem& w = worklist_[i];
    curserv = env_.serverindex(w.server);
    currep = w.kind;
    core::trace(fmt::format("121 analgen print, server={} rep={}", w.server, w.kind));
    if (xlsx && drawn_kind(w.kind)) {
      core::trace(fmt::format("121 analgen print, rep={} is drawn and has no sheet on the XLSX target", w.kind));
      continue;
    }
    // Done before the server is looked at, so the sheets stay in step with sheet_item_ even if the
    // server has gone out of use since the planning.
    if (xlsx && i < new_sheet_.size() && new_sheet_[i]) pm.getnewpage();
    if (curserv < 0 || !known_kind(w.kind)) {
      core::trace(fmt::format("121 analgen print, nothing to print for server={} rep={}", w.server, w.kind));
      continue;
    }
    // A new page before each printed item but the first, except between server summaries.
    if (!xlsx && printed > 0 && prev_kind != kServerAccounting) pm.getnewpage();
    // Counted only past the skips, so skipped items at the front cause no blank first page.
    ++printed;
    prev_kind = w.kind;
    {
      switch (w.kind) {
        case kDriveUsage: drvusage_buildandprint(env_, curserv, mydays1, mylib, pm); break;
        case kProcesses: procanal_buildandprint(env_, curserv, mydays, myformat, pm); break;
        case kSessions: sesanal_buildandprint(env_, curserv, mydays, myformat, pm); break;
        case kEventGrid: ev30day_buildandprint(env_, curserv, mynodes, pm); break;
        case kVmGrid: vmev30day_buildandprint(env_, curserv, myvms, pm); break;
        case kPoolUsage: stguse_buildandprint(env_, curserv, pm); break;
        case kNodeAccounting: buildandprint10(env_, curserv, mynodes, mymonth, pm); break;
        case kServerAccounting:
          buildandprint11(env_, curserv, mymonth, pm, summary_, i < heading_.size() && heading_[i]);
          break;
        default: break;
      }
    }
  }
  core::trace("121 analgen print ended");
}

AnalysisReport& analysis_report() {
  // Made once at start, never freed: the worker may still run a job while the program ends.
  static AnalysisReport* module = [] {
    // The mail hooks are set inside the one-time initialiser, so no caller gets the object without
    // them.
    auto* m = new AnalysisReport(collector_analysis_env());
    m->send = send_attachment;
    m->send_failure = send_report_failure;
    return m;
  }();
  return *module;
}

void install_analysis_reports() {
  // Makes the module now instead of during the first job. The runner below passes on only the
  // failure text, empty when there was none; the path is dropped.
  analysis_report();
  set_job_runner(JobKind::Analysis, [](const ReportJob& job) {
    std::string why;
    analysis_report().buildreport(job.lines(), &why);
    return why;
  });
}

}  // namespace qorv::reporting
