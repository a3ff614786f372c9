// `Tanalgen_m`: the analysis reports. A job (KEY=VALUE lines) names the analyses and servers;
// its work list of (server, kind) items is printed through one page model to the printer, PDF,
// RTF or XLSX, and the file may be mailed. One instance serves the whole collector; runs never
// overlap.
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "reporting/analysis/accounting_pages.h"
#include "reporting/analysis/analysis_env.h"
#include "reporting/pages/page_model.h"

namespace qorv::reporting {

// The kinds of analysis pages.
enum AnalysisKind : int {
  kDriveUsage = 1,
  kProcesses = 2,
  kSessions = 3,
  kEventGrid = 4,
  kVmGrid = 5,
  kPoolUsage = 6,
  kNodeAccounting = 10,
  kServerAccounting = 11,
};

struct WorkItem {
  std::string server;
  int kind = -1;
  bool operator==(const WorkItem&) const = default;
};

// ORDER 0 kind by kind, 1 server by server, any other an empty list; a REP entry that is no
// number is kind -1.
std::vector<WorkItem> make_worklist(const std::vector<std::string>& rep, const std::vector<std::string>& serv,
                                    int order);

class AnalysisReport : public PrintSource {
 public:
  // engines: nullptr for the real ones.
  explicit AnalysisReport(AnalysisEnv env, PageEngines* engines = nullptr);

  // `buildreport`: runs one job to its end; the written file's path (empty for the printer and
  // when nothing was written).
  // why: set to the reason when the job printed or wrote nothing (empty when it did).
  std::string buildreport(const std::vector<std::string>& myjob, std::string* why = nullptr);

  void print(PageModel& pm) override;
  std::string getsheetname(int sheetno) override;

  // Mails a written file (`send_attachment`): path, TITLE, MAIL.
  std::function<void(const std::string&, const std::string&, const std::string&)> send;
  // Mails that the file was not written: TITLE, MAIL, why.
  std::function<void(const std::string&, const std::string&, const std::string&)> send_failure;
  // The folder the files go to (the settings' report folder when empty).
  std::string report_dir;

  const std::vector<WorkItem>& worklist() const { return worklist_; }

 private:
  // Which items of the XLSX target take a sheet: the first writing item takes the one the
  // model opens, a later one a new sheet unless it continues a run of server summaries.
  void plan_sheets();

  AnalysisEnv env_;
  PageEngines* engines_;
  std::mutex run_mu_;

  // The job being run.
  std::string mytitle, mymail, mymonth, mynodes, mylib, myvms, myformat;
  int mydays = -1;   // DATE1 checked; -1 when it is not usable
  int mydays1 = 1;   // the drive usage's days
  int mydest = 0, myorient = 0;
  int currep = -1, curserv = -1;
  std::vector<WorkItem> worklist_;
  // XLSX: per item, whether it starts a new sheet / writes the summary heading; the item of each sheet.
  std::vector<char> new_sheet_, heading_;
  std::vector<size_t> sheet_item_;
  SummarySheet summary_;
};

// The collector's one analysis module.
AnalysisReport& analysis_report();
// Makes it and runs analysis jobs on it (from the report worker).
void install_analysis_reports();

}  // namespace qorv::reporting
