// The items written out: client schedule results and VMs not backed up with their history bars,
// pools near their scratch maximum, libraries short of scratch volumes, and the 24-hour summaries
// of client activity, NAS backups and VM backups with their total rows.
#include <unordered_map>

#include <fmt/format.h>

#include "core/evgrids/event_grid.h"
#include "core/log/trace.h"
#include "core/nodes/name_filter.h"
#include "core/records/record_lists.h"
#include "core/text/formatting.h"
#include "core/text/html_cells.h"
#include "core/text/row_text.h"
#include "core/text/tsm_dates.h"
#include "core/text/tsm_fields.h"
#include "core/text/tsm_numbers.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "reporting/item_selects.h"
#include "reporting/report_items.h"
#include "reporting/select_catalogue.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {

namespace {

constexpr int64_t kMiB = 1048576;
// The history bars are small tables nested in a report cell, which is why the items store them as
// CellKind::Markup.
constexpr const char* kBarOpen = "<table border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr>";
constexpr const char* kBarClose = "</tr></table>";

// Pads to two digits, so 8 becomes "id08" and 29 becomes "id29".
std::string id_of(int n) { return fmt::format("id{:02}", n); }

// The letter picks the colour of a history cell. Upper case makes "completed" and "Completed" pick
// the same one, and an empty text yields a blank, so getcolor still receives a character.
char first_upper(std::string_view s) {
  if (s.empty()) return ' ';
  const std::string u = platform::upper1252(s.substr(0, 1));
  return u.empty() ? ' ' : u[0];
}

// A history grid of the server's folder into g (31 columns, row 0 the days); a missing file
// leaves it without rows. Throws when the file is there but cannot be read.
void load_grid(const ItemUnit& u, int s, const char* file, core::WorkTable& g) {
  g.clear();
  g.set_col_count(31);
  // The grid is emptied and given its one header row before anything can fail. The bar loops start
  // at row 1 and so simply find nothing when the file is missing or unreadable.
  g.set_row_count(1);
  const std::string& dir = u.serverdirs[static_cast<size_t>(s)];
  // Folder and file name are joined without a separator, so the entries of serverdirs must already
  // end in one.
  if (dir.empty() || !platform::file_exists(dir + file)) return;
  std::string err;
  auto bytes = platform::read_file(dir + file, static_cast<size_t>(-1), &err);
  if (!bytes) throw std::runtime_error(err.empty() ? std::string("cannot read ") + file : err);
  core::strlisttogrid(core::split_text_lines(*bytes), g);
}

// Lines of a bar joined as the report lists join them.
std::string joined_bar(const std::vector<std::string>& cells) {
  std::string s;
  for (const auto& c : cells) s += c + "\r\n";
  return s;
}

// "Total" and then further cells, each opened in the warn class.
std::string total_row(const std::vector<std::string>& cells) {
  // The cells passed in line up one for one with the titles of the item's title_row; "Total" takes
  // a place in front of them. A new titled column therefore needs a new cell in the footer as
  // well.
  std::string s = "<tr>" + core::tdclass("warn", -1) + "Total";
  for (const auto& c : cells) s += core::nexttd("warn", -1) + c;
  return s + "</td></tr>";
}

// Joins two sources: the rows come from a query on the server, the coloured days from a history
// grid stored in the server's folder. The two are matched by schedule and node name.
class ScheduleResultsItem : public tdailyrepitem {
 public:
  explicit ScheduleResultsItem(ItemUnit& u) : tdailyrepitem(u, id_of(8)) {}

  void collectdata(int s) override {
    core::PooledGrid hist = core::getgrid();
    try {
      // Loading has its own try block so that an unreadable history costs only the past days of
      // the bars. The events are still queried and listed.
      load_grid(unit_, s, "evgrid1.dat", *hist);
    } catch (const std::exception& e) {
      trace_exception(2, e.what());
    }
    try {
      core::WorkTable& g = *unit_.itemgrid;
      num = unit_.query(s, client_events_command(), g);
      // In the event grid, column 1 is the schedule, 2 the node, 3 the scheduled start, 4 the
      // actual start, 5 the end, 6 the status and 7 the return code.
      for (int r = 0; r < num; ++r) {
        const std::string& status = g.cell(6, r);
        if (!unit_.flag(core::tsetrec::kReportAllSchedules) && platform::same_text(status, "completed")) continue;
        // Events still to come are dropped even when all results are wanted; the setting above
        // brings back only the completed ones.
        if (platform::same_text(status, "future")) continue;
        const std::string& node = g.cell(2, r);
        // A match with the server's node filter excludes the node.
        if (core::matchesfilter(node, unit_.nodefilters[static_cast<size_t>(s)])) continue;
        std::string bar;
        // If drawing fails, bar stays empty and the row is still added without its history.
        try {
          bar = history_bar(*hist, g.cell(1, r), node, status, g.cell(3, r));
        } catch (const std::exception& e) {
          trace_exception(1, e.what());
        }
        addrow(s);
        set(0, node);
        set(1, g.cell(1, r));
        set(2, g.cell(4, r).empty() ? "Not started" : g.cell(4, r));
        set(3, g.cell(5, r));
        set(4, status, CellKind::Status);
        set(5, g.cell(7, r).empty() ? "None" : g.cell(7, r));
        set(6, bar, CellKind::Markup);
        addnote(node, s, 7, r);
      }
    } catch (const std::exception& e) {
      trace_exception(3, e.what());
    }
  }

  void getheader(std::vector<std::string>& res) override {
    // The heading follows the same setting that decides in collectdata whether completed events
    // are kept, so the two have to change together.
    res.push_back(buildheader(
        std::string(unit_.flag(core::tsetrec::kReportAllSchedules) ? "All client schedule results :    " : "The following client schedules have not completed :    ") +
        "<font color=\"#0000FF\">Started/Pending</font>  <font color=\"#FF0000\">Failed</font>"
        "  <font color=\"#FFFF00\">Missed</font>  <font color=\"#008000\">Completed</font>"));
    res.push_back(title_row({"Node", "Schedule", "Act. start time", "End time", "Status", "RC",
                             "15 day history (oldest - newest)"}));
  }
  void getdata(std::vector<std::string>& res, int serv) override { getdatax(res, serv, 6, true); }

 private:
  // The days of the event's row from the middle of the grid up to the event's day, then the
  // event's own status; without a row only the status.
  static std::string history_bar(const core::WorkTable& g, const std::string& schedule, const std::string& node,
                                 const std::string& status, const std::string& schedstart) {
    std::vector<std::string> cells{kBarOpen};
    const platform::TDateTime now = platform::now();
    const int today = platform::decode(now).day;
    // The event counts as today's when its scheduled start is too short or cannot be decoded.
    int day = today;
    if (schedstart.size() >= 4) {
      platform::TDateTime t = 0;
      if (core::decode1(schedstart, t)) day = platform::decode(t).day;
    }
    // Column 0 of the history grid holds the schedule and the node joined by one space; the
    // comparison ignores case and the first matching row is used.
    const std::string rowname = schedule + " " + node;
    int row = -1;
    for (int i = 1; i < g.row_count() && row < 0; ++i)
      if (platform::same_text(g.cell(0, i), rowname)) row = i;
    if (row >= 0) {
      // Row 0 is compared as text, so the day must be written there without a leading zero: "7",
      // not "07".
      const std::string daytext = std::to_string(day);
      // Suppose today is the 20th and column 30 is headed 19. An event of today meets no heading
      // 20 and paints columns 17 to 30; an event of the 19th paints 16 to 29. Both give 14 cells,
      // and the status cell added below makes the 15 that the column title promises.
      for (int col = today == day ? 17 : 16; col < 31 && g.cell(col, 0) != daytext; ++col)
        cells.push_back("<td bgcolor=\"#" + core::getcolor(first_upper(g.cell(col, row))) + "\">&nbsp;</td>");
    }
    // The event's own day is coloured from the status just queried, not from the grid, and is set
    // apart by a red border.
    cells.push_back("<td bgcolor=\"#" + core::getcolor(first_upper(status)) + "\" bordercolor=\"#FF0000\" >&nbsp;</td>");
    cells.emplace_back(kBarClose);
    return joined_bar(cells);
  }
};

class VmsNotBackedUpItem : public tdailyrepitem {
 public:
  explicit VmsNotBackedUpItem(ItemUnit& u) : tdailyrepitem(u, id_of(10)) {}

  void collectdata(int s) override {
    const SelectContext x = unit_.select_context(s);
    // Servers at level 632 or below are left before the history is read or a select is built, so
    // they add no rows.
    if (x.level <= 632) return;
    core::PooledGrid hist = core::getgrid();
    try {
      load_grid(unit_, s, "vmevgrid1.dat", *hist);
    } catch (const std::exception& e) {
      trace_exception(3, e.what());
    }
    try {
      core::WorkTable& g = *unit_.itemgrid;
      num = unit_.query(s, failed_vm_select(x), g);
      for (int r = 0; r < num; ++r) {
        const std::string& vm = g.cell(1, r);
        // The filter list is the one used for nodes, applied here to the name of the VM.
        if (core::matchesfilter(vm, unit_.nodefilters[static_cast<size_t>(s)])) continue;
        std::string bar;
        try {
          bar = history_bar(*hist, vm);
        } catch (const std::exception& e) {
          trace_exception(2, e.what());
        }
        addrow(s);
        set(0, g.cell(0, r));
        set(1, vm);
        set(2, core::adjusttime(g.cell(2, r)));
        set(3, core::adjusttime(g.cell(3, r)));
        set(4, g.cell(4, r));
        set(5, g.cell(5, r));
        set(6, bar, CellKind::Markup);
      }
    } catch (const std::exception& e) {
      trace_exception(1, e.what());
    }
  }

  void getheader(std::vector<std::string>& res) override {
    res.push_back(buildheader("VMs not backed up      <font color=\"#008000\">Good backup</font><font "
                              "color=\"#FFFFFF\">    No backup</font>"));
    res.push_back(title_row(
        {"Schedule", "VM", "Start", "Stop", "Activity", "Node backing up", "15 day history (oldest - newest)"}));
  }
  void getdata(std::vector<std::string>& res, int serv) override { getdatax(res, serv, 6, false); }

 private:
  // Unlike the bar of a schedule, this one does not stop at an event's day and adds no cell for
  // the current result. A VM that is not in the grid gets a table without cells.
  static std::string history_bar(const core::WorkTable& g, const std::string& vm) {
    std::vector<std::string> cells{kBarOpen};
    for (int r = 1; r < g.row_count(); ++r) {
      if (!platform::same_text(g.cell(0, r), vm)) continue;
      // Columns 16 to 30 are the 15 days of the title. A cell whose text begins with 1 is painted
      // green; anything else, an empty cell included, is white.
      for (int col = 16; col <= 30; ++col)
        cells.push_back(std::string("<td bgcolor=\"#") + (g.cell(col, r).rfind('1', 0) == 0 ? "00FF00" : "FFFFFF") +
                        "\">&nbsp;</td>");
    }
    cells.emplace_back(kBarClose);
    return joined_bar(cells);
  }
};

class PoolScratchItem : public tdailyrepitem {
 public:
  explicit PoolScratchItem(ItemUnit& u) : tdailyrepitem(u, id_of(16)) {}

  void collectdata(int s) override {
    try {
      core::WorkTable& pools = *unit_.itemgrid;
      // A count is queried for each pool while the pool list is still being walked, so the counts
      // must not go into the item grid.
      core::PooledGrid counts = core::getgrid();
      num = unit_.query(s, scratch_pools_select(), pools);
      // A setting of 80 gives a share of 0.8, so a pool with a maximum of 200 is listed from 160
      // volumes on. The heading clamps the setting the same way and so names the figure that was
      // applied.
      const double share = clamp_percent(unit_.setting(core::tsetrec::kPoolScratchPercent)) / 100.0;
      for (int r = 0; r < num; ++r) {
        // The name goes into the select quoted; one with a control character is no pool name.
        auto q = pool_scratch_count_select(pools.cell(0, r));
        // Only this pool is passed over; the loop goes on with the others.
        if (!q) {
          core::trace("122 tdailyrepitem16 refused a storage pool name with a control character", true);
          continue;
        }
        const int k = unit_.query(s, *q, *counts);
        const std::string count = k > 0 ? counts->cell(0, 0) : "0";
        const double maximum = static_cast<double>(core::mystrtoint(pools.cell(1, r)));
        if (static_cast<double>(core::mystrtoint(count)) >= maximum * share)
          adddata1(s, pools.cell(0, r) + "  (" + count + " out of " + pools.cell(1, r) + ")");
      }
    } catch (const std::exception& e) {
      trace_exception(1, e.what());
    }
  }

  void getheader(std::vector<std::string>& res) override {
    res.push_back(buildheader("The following storagepools have used more than " +
                              std::to_string(clamp_percent(unit_.setting(core::tsetrec::kPoolScratchPercent))) + " % of their maxscratch allocation :"));
  }
};

class LibraryScratchItem : public tdailyrepitem {
 public:
  explicit LibraryScratchItem(ItemUnit& u) : tdailyrepitem(u, id_of(17)) {}

  void collectdata(int s) override {
    try {
      // Servers marked os390 are not queried for this item.
      if (unit_.servers[static_cast<size_t>(s)].os390) return;
      core::WorkTable& g = *unit_.itemgrid;
      num = unit_.query(s, library_volumes_select(), g);
      // A server can answer with a message in the first cell instead of library rows. Without this
      // test its text would be read as the name of a library.
      if (num <= 0 || g.cell(0, 0).find("ANR2939E") != std::string::npos) return;
      core::PooledGrid scratch = core::getgrid();
      const int k = unit_.query(s, library_scratch_select(), *scratch);
      const int64_t limit = clamp_percent(unit_.setting(core::tsetrec::kLibScratchPercent));
      for (int r = 0; r < num; ++r) {
        std::string free = "0";
        // A library can have several media types, so both columns must match before a scratch
        // count is taken over.
        for (int v = 0; v < k; ++v)
          if (scratch->cell(0, v) == g.cell(0, r) && scratch->cell(1, v) == g.cell(1, r)) free = scratch->cell(2, v);
        const int64_t total = core::mystrtoint(g.cell(2, r)), n = core::mystrtoint(free);
        // A library without a readable total has no share to show.
        if (total <= 0) continue;
        const int64_t percent = n > 0 ? n * 100 / total : 100;
        // A share equal to the limit is not listed. With a limit of 10, 8 scratch volumes of 80
        // make 10 percent and add no row, while 7 of 80 are cut down to 8 percent and do.
        if (percent >= limit) continue;
        addrow(s);
        set(0, g.cell(0, r));
        set(1, g.cell(1, r));
        set(2, g.cell(2, r));
        set(3, free);
        set(4, std::to_string(percent));
      }
    } catch (const std::exception& e) {
      trace_exception(1, e.what());
    }
  }

  void getheader(std::vector<std::string>& res) override {
    res.push_back(buildheader("The following libraries have less than " +
                              std::to_string(clamp_percent(unit_.setting(core::tsetrec::kLibScratchPercent))) + " percent scratch volumes left :"));
    res.push_back(title_row({"Library", "Media type", "Total", "Scratch", "Percent"}));
  }
  void getdata(std::vector<std::string>& res, int serv) override { getdatax(res, serv, 4, false); }
};

// The sum over the rows of the definition's servers of column col's bytes in whole MiB.
int64_t selected_mib(const ItemUnit& u, const std::vector<ItemRow>& rows, int col, int64_t* count = nullptr,
                     int affected = -1, int64_t* affected_sum = nullptr, int failed = -1, int64_t* failed_sum = nullptr) {
  // The footers call this on the stored rows. A caller that passes a pointer for affected or
  // failed must pass the column too, because the default of -1 is not caught by the upper bound
  // test in at().
  int64_t data = 0;
  for (const ItemRow& r : rows) {
    // The store holds the rows of several servers, and the total may cover only those chosen in
    // the report definition.
    if (!u.repservers[static_cast<size_t>(r.slot)]) continue;
    // A row with fewer cells than asked for yields an empty text instead of a read past its end.
    auto at = [&](int c) -> std::string_view {
      return c < static_cast<int>(r.cells.size()) ? std::string_view(r.cells[static_cast<size_t>(c)].value) : std::string_view();
    };
    // Each row is cut to whole MiB before it is added, so three rows of 1.5 MiB sum to 3 and not
    // 4.
    data += core::mystrtoint(at(col)) / kMiB;
    if (count) ++*count;
    if (affected_sum) *affected_sum += core::mystrtoint(at(affected));
    if (failed_sum) *failed_sum += core::mystrtoint(at(failed));
  }
  return data;
}

// Combines three queries in memory: the activity rows lead, and the node list and the file space
// types are looked up for each of them by node name.
class ClientActivityItem : public tdailyrepitem {
 public:
  explicit ClientActivityItem(ItemUnit& u) : tdailyrepitem(u, id_of(29)) {}

  void collectdata(int s) override {
    try {
      core::PooledGrid nodes = core::getgrid(), types = core::getgrid();
      const int nn = unit_.query(s, activity_nodes_select(), *nodes);
      const int nt = unit_.query(s, activity_filespace_types_select(), *types);
      // By name, the last row winning: a large server has thousands of both.
      std::unordered_map<std::string, int> type_of, node_row;
      for (int t = 0; t < nt; ++t) type_of[types->cell(0, t)] = t;
      for (int i = 0; i < nn; ++i) node_row[nodes->cell(0, i)] = i;
      core::WorkTable& g = *unit_.itemgrid;
      num = unit_.query(s, client_activity_select(), g);
      // Without a node list nothing is reported, even when activity rows came back.
      if (nn <= 0 || num <= 0) return;
      for (int r = 0; r < num; ++r) {
        // The activity name may carry a bracketed part that the node list lacks. The cut name
        // serves the filter and both lookups, while column 1 shows the name as it was delivered.
        const std::string node = core::cutbracket(g.cell(0, r));
        if (core::matchesfilter(node, unit_.nodefilters[static_cast<size_t>(s)])) continue;
        addrow(s);
        // A node that is not in the list keeps its row, with domain, platform and type left unset.
        // The type is looked up only for nodes that are found.
        if (auto at = node_row.find(node); at != node_row.end()) {
          set(0, nodes->cell(2, at->second));
          set(2, nodes->cell(1, at->second));
          if (auto t = type_of.find(node); t != type_of.end()) set(3, types->cell(1, t->second));
        }
        set(1, g.cell(0, r));
        set(4, g.cell(1, r));
        set(5, core::encodebytesstr(g.cell(2, r), true));
        set(6, core::adjustelapsetime(g.cell(3, r), g.cell(7, r)));
        set(7, g.cell(4, r));
        set(8, g.cell(5, r));
        set(9, g.cell(6, r));
        set(10, g.cell(2, r));
      }
    } catch (const std::exception& e) {
      trace_exception(1, e.what());
    }
  }

  void getheader(std::vector<std::string>& res) override {
    res.push_back(buildheader("Summary of client activity for the last 24 hours"));
    res.push_back(title_row({"Domain", "Nodename", "Platform", "Type", "Activity", "Data amount", "Elapse time",
                             "Affected", "Failed", "Media wait"}));
  }
  // The ten titled columns are 0 to 9. Cell 10 holds the plain byte count behind the formatted
  // amount in column 5 and is there for the footer to add up.
  void getdata(std::vector<std::string>& res, int serv) override { getdatax(res, serv, 9, false); }
  void getfooter(std::vector<std::string>& res) override {
    int64_t affected = 0, failed = 0;
    const int64_t data = selected_mib(unit_, store_, 10, nullptr, 7, &affected, 8, &failed);
    res.push_back(total_row({"", "", "", "", "", core::mbfloattostr(static_cast<double>(data)), "",
                             std::to_string(affected), std::to_string(failed), ""}));
    // The total row goes in first, so that whatever the base class writes as its footer follows
    // it.
    tdailyrepitem::getfooter(res);
  }
};

class NasSummaryItem : public tdailyrepitem {
 public:
  explicit NasSummaryItem(ItemUnit& u) : tdailyrepitem(u, id_of(30)) {}

  void collectdata(int s) override {
    try {
      const SelectContext x = unit_.select_context(s);
      // Taken from the same context as the select, because it tells whether columns 5 and 6 carry
      // the activity detail and the source. Otherwise both cells are set empty, and the later
      // columns stay under their titles.
      const bool extended = nas_summary_extended(x);
      core::WorkTable& g = *unit_.itemgrid;
      num = unit_.query(s, item_nas_summary_select(x), g);
      for (int r = 0; r < num; ++r) {
        if (core::matchesfilter(core::cutbracket(g.cell(0, r)), unit_.nodefilters[static_cast<size_t>(s)])) continue;
        addrow(s);
        set(0, g.cell(0, r));
        set(1, g.cell(1, r));
        set(2, core::adjusttime(g.cell(2, r)));
        set(3, core::adjusttime(g.cell(3, r)));
        set(4, core::adjustelapsetime(g.cell(4, r), g.cell(9, r)));
        set(5, extended ? g.cell(5, r) : std::string());
        set(6, extended ? g.cell(6, r) : std::string());
        set(7, core::encodebytesstr(g.cell(7, r), true));
        set(8, g.cell(8, r), CellKind::Answer);
        set(9, g.cell(7, r));
      }
    } catch (const std::exception& e) {
      trace_exception(1, e.what());
    }
  }

  void getheader(std::vector<std::string>& res) override {
    res.push_back(buildheader("Summary of NAS backups for the last 24 hours"));
    res.push_back(title_row({"Nodename", "Schedule", "Start", "Stop", "Elapse time", "Act. detail", "Source",
                             "Data amount", "Success"}));
  }
  void getdata(std::vector<std::string>& res, int serv) override { getdatax(res, serv, 8, false); }
  void getfooter(std::vector<std::string>& res) override {
    // Column 9 is the untitled cell with the plain bytes; column 7 holds the same amount formatted
    // for reading and cannot be summed.
    const int64_t data = selected_mib(unit_, store_, 9);
    res.push_back(total_row({"", "", "", "", "", "", "", core::mbfloattostr(static_cast<double>(data)), ""}));
    tdailyrepitem::getfooter(res);
  }
};

class VmSummaryItem : public tdailyrepitem {
 public:
  explicit VmSummaryItem(ItemUnit& u) : tdailyrepitem(u, id_of(33)) {}

  void collectdata(int s) override {
    try {
      const SelectContext x = unit_.select_context(s);
      if (x.level <= 632) return;
      // There may be no select for this server's context; the item then stays without rows for it.
      const std::optional<std::string> select = vm_summary_select(x);
      if (!select) return;
      core::WorkTable& g = *unit_.itemgrid;
      num = unit_.query(s, *select, g);
      // An empty schedule name is that of the row before, when that row is this server's.
      const size_t first = store_.size();
      for (int r = 0; r < num; ++r) {
        std::string schedule = g.cell(0, r);
        // The stored row already has its name filled in, so a name carries over a whole run: A,
        // empty, empty becomes A, A, A. If the server's first row has no name, it stays empty.
        if (schedule.empty() && store_.size() > first) schedule = store_.back().cells[0].value;
        addrow(s);
        set(0, schedule);
        set(1, g.cell(1, r));
        set(2, core::adjusttime(g.cell(2, r)));
        set(3, core::adjusttime(g.cell(3, r)));
        set(4, core::adjustelapsetime(g.cell(4, r), g.cell(9, r)));
        set(5, core::encodebytesstr(g.cell(5, r), true));
        set(6, g.cell(6, r), CellKind::Answer);
        set(7, g.cell(7, r));
        set(8, g.cell(8, r));
        set(9, g.cell(5, r));
      }
    } catch (const std::exception& e) {
      trace_exception(1, e.what());
    }
  }

  void getheader(std::vector<std::string>& res) override {
    res.push_back(buildheader("Summary of VM backups for the last 24 hours"));
    res.push_back(title_row({"Schedule", "VM name", "Start", "Stop", "Elapse time", "Data amount", "Success",
                             "Act. type", "Node taking backup"}));
  }
  void getdata(std::vector<std::string>& res, int serv) override { getdatax(res, serv, 8, false); }
  void getfooter(std::vector<std::string>& res) override {
    int64_t rows = 0;
    // The same pass counts the rows of the chosen servers, and that count stands under "VM name"
    // in the total row.
    const int64_t data = selected_mib(unit_, store_, 9, &rows);
    res.push_back(total_row({"", std::to_string(rows), "", "", "", core::mbfloattostr(static_cast<double>(data)), "",
                             "", ""}));
    tdailyrepitem::getfooter(res);
  }
};

}  // namespace

// Each id must equal the number its class passes to id_of, since the switch and the constructors
// state it separately.
std::unique_ptr<tdailyrepitem> make_written_item(ItemUnit& unit, int id) {
  switch (id) {
    case 8: return std::make_unique<ScheduleResultsItem>(unit);
    case 10: return std::make_unique<VmsNotBackedUpItem>(unit);
    case 16: return std::make_unique<PoolScratchItem>(unit);
    case 17: return std::make_unique<LibraryScratchItem>(unit);
    case 29: return std::make_unique<ClientActivityItem>(unit);
    case 30: return std::make_unique<NasSummaryItem>(unit);
    case 33: return std::make_unique<VmSummaryItem>(unit);
    default: return nullptr;
  }
}

ItemTable make_report_items(ItemUnit& unit) {
  ItemTable t;
  for (int id = 1; id <= kItemCount; ++id) {
    // The factories are asked in turn and the first one that knows the id supplies the item. An id
    // unknown to all three leaves a null entry, and entry 0 is not filled because ids start at 1,
    // so users of the table have to expect null pointers.
    std::unique_ptr<tdailyrepitem> item = make_table_item(unit, id);
    if (!item) item = make_value_item(unit, id);
    if (!item) item = make_written_item(unit, id);
    t[static_cast<size_t>(id)] = std::move(item);
  }
  return t;
}

}  // namespace qorv::reporting
