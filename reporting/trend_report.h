// `Trepgen_m`: the trend report module. A job's rows (objects by items, or server totals), their
// values from the day-series databases, and one output per run: charts or tables on the page
// model's targets, a CSV or XLSX file in the report folder, or an HTML mail.
#pragma once
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/daydb/day_records.h"
#include "core/nodes/node_selector.h"
#include "core/text/work_table.h"
#include "reporting/pages/page_model.h"
#include "reporting/report_job.h"
#include "reporting/trend_values.h"

namespace qorv::reporting {

// What the module calls outside itself; the defaults are the collector's.
struct TrendHooks {
  std::function<int(std::string_view name)> serverindex;
  // localquery with source tag "104"; 0 when the select succeeded.
  std::function<int(int slot, const std::string& sql, core::WorkTable& grid)> query;
  std::function<std::vector<core::MarkedName>(int slot, const std::string& selector)> filespaces;
  std::function<std::vector<std::string>(int slot, const std::string& prefix)> keys;  // getkeys
  // The same keys with their records (getkeyrecords); optional. With it (and tracing off), the
  // rows of a server read their series in the order of their records in the file, which the
  // database's read ahead serves, and not in the order of the key list.
  std::function<std::vector<std::pair<std::string, int32_t>>(int slot, const std::string& prefix)> key_records;
  std::function<core::trec730(int slot, const std::string& key)> series;              // getfullrecord
  // The same into out, record being where key_records listed the key (-1: not listed); true when
  // out's nextfree and dates were the series' already. Optional, taken before series.
  std::function<bool(int slot, const std::string& key, int32_t record, core::trec730& out)> series_into;
  std::function<bool(const std::string& recipients, const std::string& subject, const std::string& text)> mail;
  std::function<void(const std::string& path, const std::string& title, const std::string& recipients)> attach;
  // The job's mail when its file was not written (MAILATTACH 1); optional.
  std::function<void(const std::string& title, const std::string& recipients, const std::string& why)> attach_failed;
  PageEngines* engines = nullptr;  // nullptr: the real ones
  std::string report_dir;          // empty: the settings' report folder
};
TrendHooks default_trend_hooks();

// A job that ends by its error, without output.
struct TrendJobError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// One report line: a `reptab` row (-1 for a break row), the object (empty for totals), the
// database key and the server.
struct TrendRow {
  int item = -1;
  std::string object, key, server;
  bool operator==(const TrendRow&) const = default;
};

class TrendReport : public PrintSource {
 public:
  explicit TrendReport(TrendHooks hooks = default_trend_hooks());

  // Runs one job to its end; a job that cannot run throws TrendJobError.
  void buildreport(const ReportJob& job);

  // What the last run wrote or sent, for its callers and tests: each output's path (empty for
  // the printer and the mail) in order.
  const std::vector<std::string>& outputs() const { return outputs_; }
  // Why the last run's file was not written (empty when every file was).
  const std::string& failure() const { return failure_; }

  // The pieces, reachable for tests.
  std::vector<TrendRow> object_rows(int slot, const std::string& server);
  std::vector<TrendRow> total_rows() const;
  std::string datatitle(const TrendRow& r) const;
  std::string cellvalue(int item, int32_t v) const;
  std::string reptitle() const;
  // The printable grid: header row, then a row per report line.
  std::vector<std::vector<std::string>> loadgrid() const;
  std::string save_as_comma();
  std::string save_as_excel();
  void send_as_mail();

  // PrintSource.
  void print(PageModel& pm) override;
  std::string getsheetname(int sheetno) override;

 private:
  enum class PrintMode { Charts, Tables, Excel };
  void read_job(const ReportJob& job);
  void runreport();
  // The order in which runreport reads the rows' series: by record where the rows know it and
  // tracing is off.
  std::vector<size_t> read_order() const;
  void output();
  std::string goprint(int target, PrintMode mode);
  void print_charts(PageModel& pm);
  void print_tables(PageModel& pm);
  void print_excel(PageModel& pm);
  std::string header_text(int c) const;
  // The objects of a letter, each with its kind and the record of its key when the key list
  // gave it (-1 otherwise).
  std::vector<std::string> list_objects(int slot, char letter, std::vector<int>& kinds, std::vector<int32_t>& records);

  TrendHooks h_;
  // The job.
  std::string mytitle_, myserv_, mymail_, mychartstring_;
  int mydest_ = 0, myformat_ = 0, mygraphs_ = 2, myorient_ = 0, myfontsize_ = 10;
  int numservs_ = 0;
  bool doingaverage_ = false, doingtotals_ = false, doingattachment_ = false;
  std::string order_, ponewpage_, node_, domain_, event_, lib_, pool_;
  std::vector<int> rep_;
  std::vector<std::string> serv_;
  TrendPeriod period_;
  char period_mode_ = '0';
  int date1_ = 0, date2_ = 0, trend_ = 0;
  // The run.
  std::vector<TrendRow> rows_;          // textgrid
  std::vector<int32_t> row_records_;    // per row of the last object_rows: its key's record, or -1
  std::vector<RowValues> values_;       // numgrid
  std::vector<std::vector<std::string>> grid_;  // localgrid
  PrintMode mode_ = PrintMode::Charts;
  std::vector<std::string> outputs_;
  std::string failure_;
};

// The collector's module (one for the collector's life), registered as the trend job runner.
void install_trend_module();

// A CSV cell: quoted when it holds a comma, a quote or a line break (quotes doubled); a text
// beginning with "=", "+", "-" or "@" gets a leading apostrophe so that no sheet takes it for a
// formula.
std::string csv_cell(std::string_view text);

}  // namespace qorv::reporting
