// The items of one value (the database and the log: backup age, usage, cache hit, offline
// volume copies), the FILE device classes through "q dirspace", and the storage pool summary
// with its volume counts.
#include <cmath>

#include <fmt/format.h>

#include "core/nodes/dir_space.h"
#include "core/text/formatting.h"
#include "core/text/tsm_fields.h"
#include "core/text/tsm_numbers.h"
#include "platform/text/cp1252.h"
#include "reporting/report_items.h"
#include "reporting/select_catalogue.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {

namespace {

// An item of one data column and no column titles; collect() stores its rows.
class ValueItem : public tdailyrepitem {
 public:
  ValueItem(ItemUnit& u, int id, std::string title) : tdailyrepitem(u, fmt::format("id{:02}", id)), title_(std::move(title)) {}
  // An exception from the select or from reading its cells ends the work for this server only. It
  // goes to trace_exception instead of travelling on from here, and rows added before it are not
  // taken back.
  void collectdata(int s) override {
    try {
      collect(s);
    } catch (const std::exception& e) {
      trace_exception(1, e.what());
    }
  }
  void getheader(std::vector<std::string>& res) override { res.push_back(buildheader(title_)); }

 protected:
  virtual void collect(int s) = 0;
  // The rows of the select on s into the item grid; 0 for an empty text (the level runs none).
  int run(int s, const std::string& select) {
    // The reset comes before the test for an empty select, so a server that runs none does not
    // keep the row count of the query before it.
    num = 0;
    if (select.empty()) return 0;
    num = unit_.query(s, select, *unit_.itemgrid);
    return num;
  }
  // Cells are addressed column first, then row: cell(1, 0) is the second column of the first row.
  // The grid belongs to the unit and is shared by its items, so its contents hold only until the
  // next query into it.
  const core::WorkTable& grid() const { return *unit_.itemgrid; }

 private:
  std::string title_;
};

class LastBackupItem : public ValueItem {
 public:
  explicit LastBackupItem(ItemUnit& u) : ValueItem(u, 1, "Last database backup was more than 24 hours ago : ") {}
  void collect(int s) override {
    // No date is compared here: a returned row is itself the finding, so the 24-hour condition has
    // to be part of the select.
    if (run(s, last_db_backup_select()) > 0) adddata1(s, core::adjusttime(grid().cell(0, 0)));
  }
};

class DbUsageItem : public ValueItem {
 public:
  explicit DbUsageItem(ItemUnit& u) : ValueItem(u, 2, "Database usage is : ") {}
  void collect(int s) override {
    const SelectContext x = unit_.select_context(s);
    double percent = 0;
    if (run(s, db_usage_select(x)) > 0) {
      const double a = core::mystrtofloat(grid().cell(0, 0)), b = core::mystrtofloat(grid().cell(1, 0));
      // The second column counts as used space here, but as free space in the branch below. With a
      // total of 200 and 150 used this gives 75; there a total of 500 with 125 free gives 375 / 5
      // = 75. A total of zero leaves percent at 0.
      if (x.old_database() && a > 0) percent = b * 100 / a;
      if (x.new_database() && a / 100 > 0) percent = (a - b) / (a / 100);
    }
    // The limit is tested against the unrounded value, so 80.4 passes a limit of 80 and is shown
    // as "80 %". The explicit round takes halves away from zero: 82.5 is shown as 83.
    if (percent > unit_.setting(core::tsetrec::kDbUsePercent)) adddata1(s, fmt::format("{:.0f} %", std::round(percent)));
  }
};

class CacheHitItem : public ValueItem {
 public:
  explicit CacheHitItem(ItemUnit& u) : ValueItem(u, 3, "Database cache hit percent is : ") {}
  void collect(int s) override {
    if (run(s, db_cache_hit_select(unit_.select_context(s))) <= 0) return;
    const int64_t v = core::mystrtoint(grid().cell(0, 0));
    if (v < unit_.setting(core::tsetrec::kDbCacheHitPercent)) adddata1(s, fmt::format("{} %", v));
  }
};

class LogUsageItem : public ValueItem {
 public:
  explicit LogUsageItem(ItemUnit& u) : ValueItem(u, 4, "Log usage has been higher than : ") {}
  void collect(int s) override {
    const SelectContext x = unit_.select_context(s);
    if (run(s, log_usage_select(x)) <= 0) return;
    int64_t percent = 0;
    if (x.old_database()) {
      // For an old database the select already delivers a percentage; otherwise it delivers the
      // total and the used amount.
      percent = core::mystrtoint(grid().cell(0, 0));
    } else {
      // A log under 100 MB has no whole percent: no row.
      const int64_t hundredth = core::mystrtoint(grid().cell(0, 0)) / 100;
      if (hundredth <= 0) return;
      // Both divisions are whole-number ones: 1500 used of 2048 gives 2048 / 100 = 20 and then
      // 1500 / 20 = 75.
      percent = core::mystrtoint(grid().cell(1, 0)) / hundredth;
    }
    if (percent > unit_.setting(core::tsetrec::kLogUsePercent)) adddata1(s, fmt::format("{} %", percent));
  }
};

class OfflineVolumesItem : public ValueItem {
 public:
  OfflineVolumesItem(ItemUnit& u, int id, bool log)
      : ValueItem(u, id, log ? "The following log volumes are offline :" : "The following database volumes are offline :"),
        log_(log) {}
  void collect(int s) override {
    const SelectContext x = unit_.select_context(s);
    const int n = run(s, log_ ? offline_log_volumes_select(x) : offline_db_volumes_select(x));
    // One row describes up to three copies of a volume as pairs of name and state: columns 0 and
    // 1, 2 and 3, 4 and 5. Each copy whose state begins with OFF, in either case, gets a line of
    // its own, so one row can add three.
    for (int r = 0; r < n; ++r)
      for (int k = 0; k < 3; ++k)
        if (platform::upper1252(grid().cell(2 * k + 1, r).substr(0, 3)) == "OFF") adddata1(s, grid().cell(2 * k, r));
  }

 private:
  bool log_;
};

class FileClassesItem : public tdailyrepitem {
 public:
  explicit FileClassesItem(ItemUnit& u) : tdailyrepitem(u, "id19") {}
  void collectdata(int s) override {
    try {
      core::WorkTable& g = *unit_.itemgrid;
      // getdirspace gets the query as a callback bound to server s, so it needs to know nothing of
      // the unit.
      num = core::getdirspace("122", g, [&](const std::string& cmd, core::WorkTable& out) { return unit_.query(s, cmd, out); });
      for (int r = 0; r < num; ++r) {
        // A percentage that cannot be read counts as 0, and one equal to the limit is skipped too.
        if (core::read_tsm_int(g.cell(3, r)).value_or(0) <= unit_.setting(core::tsetrec::kFileDevclassPercent)) continue;
        addrow(s);
        for (int c = 0; c < 4; ++c) set(c, g.cell(c, r));
      }
    } catch (const std::exception& e) {
      trace_exception(1, e.what());
    }
  }
  void getheader(std::vector<std::string>& res) override {
    res.push_back(buildheader("The following FILE device classes use more than " +
                              std::to_string(unit_.setting(core::tsetrec::kFileDevclassPercent)) + " % space"));
    res.push_back(title_row({"Device class", "Available (GB)", "Free (GB)", "Used %"}));
  }
  void getdata(std::vector<std::string>& res, int serv) override { getdatax(res, serv, 3, false); }
};

class PoolSummaryItem : public tdailyrepitem {
 public:
  explicit PoolSummaryItem(ItemUnit& u) : tdailyrepitem(u, "id31") {}
  void collectdata(int s) override {
    try {
      core::WorkTable& g = *unit_.itemgrid;
      // The counts need a grid of their own because the pool rows in g are still being read while
      // they are matched.
      core::PooledGrid vols = core::getgrid();
      num = unit_.query(s, pool_summary_select(), g);
      if (num <= 0) return;
      const int k = unit_.query(s, pool_volume_counts_select(), *vols);
      for (int r = 0; r < num; ++r) {
        // "0" for a pool without volumes; empty when the counts are missing altogether.
        std::string used;
        if (k > 0) {
          used = "0";
          // Names are compared exactly, and the last matching row wins.
          for (int v = 0; v < k; ++v)
            if (vols->cell(0, v) == g.cell(0, r)) used = vols->cell(1, v);
        }
        // set() takes no row number, so the row has to be opened by addrow() before its cells are
        // filled.
        addrow(s);
        set(0, g.cell(0, r));
        set(1, g.cell(1, r));
        set(2, g.cell(2, r));
        set(3, core::encodeMBbytesstr(g.cell(3, r), true));
        set(4, g.cell(4, r));
        set(5, g.cell(5, r));
        set(6, used);
      }
    } catch (const std::exception& e) {
      trace_exception(1, e.what());
    }
  }
  void getheader(std::vector<std::string>& res) override {
    res.push_back(buildheader("Storage pool summary"));
    res.push_back(title_row({"Storage pool", "Type", "Device class", "Capacity", "% Utilized", "Max. scratch", "Vols in use"}));
  }
  void getdata(std::vector<std::string>& res, int serv) override { getdatax(res, serv, 6, false); }
};

}  // namespace

// The null result for other ids matters: make_report_items takes it as the sign to ask the next
// factory. Ids 5 and 6 share one class, and the flag picks database or log volumes.
std::unique_ptr<tdailyrepitem> make_value_item(ItemUnit& unit, int id) {
  switch (id) {
    case 1: return std::make_unique<LastBackupItem>(unit);
    case 2: return std::make_unique<DbUsageItem>(unit);
    case 3: return std::make_unique<CacheHitItem>(unit);
    case 4: return std::make_unique<LogUsageItem>(unit);
    case 5: return std::make_unique<OfflineVolumesItem>(unit, 5, false);
    case 6: return std::make_unique<OfflineVolumesItem>(unit, 6, true);
    case 19: return std::make_unique<FileClassesItem>(unit);
    case 31: return std::make_unique<PoolSummaryItem>(unit);
    default: return nullptr;
  }
}

}  // namespace qorv::reporting
