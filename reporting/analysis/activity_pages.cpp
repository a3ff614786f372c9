/*
 * Builds the process, session and drive usage analyses of a server from its summary table and
 * prints them from the page model's current line. Each analysis runs its select, decodes the times
 * of the rows, and in a pass over them fills a Gantt chart and collects time spans. The slot
 * functions then turn those spans into the values of the bar charts. Printing comes last: Gantt
 * chart, bar charts, then the table or the closing figures. Columns are read by position, so a
 * select and the code that reads its result must change together.
 */
#include "reporting/analysis/activity_pages.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <fmt/format.h>

#include "core/log/trace.h"
#include "core/nodes/node_selector.h"
#include "core/text/formatting.h"
#include "core/text/tsm_dates.h"
#include "core/text/tsm_numbers.h"
#include "reporting/analysis/activity_slots.h"
#include "reporting/pages/chart_kit.h"
#include "reporting/pages/gantt_chart.h"
#include "reporting/pages/header_grid.h"

namespace qorv::reporting {

namespace {

using platform::TDateTime;

// Red sits in the lowest byte and blue in the highest of the three, so 0x0000FF is red and
// 0x00FFFF, red plus green, is yellow.
constexpr platform::WinColor kLime = 0x00FF00;
constexpr platform::WinColor kRed = 0x0000FF;
constexpr platform::WinColor kYellow = 0x00FFFF;
constexpr platform::WinColor kNavy = 0x800000;

// A number cell of a summary row; 0 when it is none.
int64_t number_of(std::string_view text) {
  // Accepts leading blanks, one minus and then digits up to the end of the cell. "  -12" gives
  // -12, whereas "x", "12 ", "1.5", a lone "-" and an empty cell give 0.
  int64_t v = 0;
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool neg = i < text.size() && text[i] == '-';
  if (neg) ++i;
  if (i == text.size()) return 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    // Up to this bound v * 10 + 9 still fits into 64 bits; a number that would go beyond it counts
    // as 0.
    if (v > (INT64_MAX - 9) / 10) return 0;
    v = v * 10 + (text[i] - '0');
  }
  return neg ? -v : v;
}

TDateTime time_of_cell(const core::WorkTable& g, int col, int row) {
  TDateTime t = 0;
  core::decode1(g.cell_view(col, row), t);
  return t;
}

// Each row's start and end (columns 0 and 1), and the earliest start and latest end.
struct RowTimes {
  std::vector<TDateTime> starts, ends;
  TDateTime first = 0, last = 0;
};

RowTimes row_times(const core::WorkTable& g, int rows) {
  RowTimes t;
  t.starts.resize(static_cast<size_t>(rows));
  t.ends.resize(static_cast<size_t>(rows));
  for (int r = 0; r < rows; ++r) {
    t.starts[r] = time_of_cell(g, 0, r);
    t.ends[r] = time_of_cell(g, 1, r);
    // The first row seeds both limits. Compared with the initial 0, a present-day start would not
    // become the earliest.
    if (r == 0 || t.starts[r] < t.first) t.first = t.starts[r];
    if (r == 0 || t.ends[r] > t.last) t.last = t.ends[r];
  }
  return t;
}

void title_line(PageModel& myp, const std::string& text) {
  myp.printmillic(text, 'B');
  myp.getnewline(2);
}

// A bar chart drawn `lines` line heights high across the print rectangle from the current line.
void draw_bars(PageModel& myp, BarChart& chart, int lines) {
  // The chart starts at the current line but does not move it, so callers make sure of the room
  // first and step past the chart afterwards.
  chart.fontsize = myp.fontsize();
  const platform::PxRect& pr = myp.printrect();
  chart.draw(myp.canvas(), {pr.left, myp.gettop(), pr.right, myp.gettop() + lines * myp.getlineheight()});
}

// The full hour a time lies in.
TDateTime hour_of(TDateTime t) {
  // 10:37 becomes 10:00 of the same day.
  const platform::DateParts p = platform::decode(t);
  return platform::date_of(t) + platform::encode_time(p.hour, 0, 0);
}

}  // namespace

// procanal_buildandprint reads 0 and 1 as the times, 2 activity, 3 entity, 5 successful, 6 bytes
// and 10 mediaw. Moving a column here means changing those numbers too.
std::string procanal_select(int days) {
  return fmt::format(
      "select start_time,end_time,activity,entity,number,successful,bytes,examined,affected,failed,mediaw from summary "
      "where start_time>(current_timestamp-{} day) and activity is not NULL and activity<>'TAPE MOUNT' and commmeth is "
      "NULL and not (activity='EXPIRATION' and entity is not NULL)",
      days);
}

// The order by entity is needed: sesanal_buildandprint closes the sums of a node when the entity
// changes, so unsorted rows would give one node several table rows.
std::string sesanal_select(int days) {
  return fmt::format(
      "select start_time,end_time,entity,idle,mediaw,bytes,number,schedule_name,examined,affected,failed,successful,"
      "processes from summary where (activity='BACKUP' or activity='ARCHIVE') and processes>0 and "
      "start_time>(current_timestamp-{} day) order by entity,start_time",
      days);
}

std::string drives_select(const std::string& lib) {
  if (lib.empty()) return "select count(*) from drives";
  return "select count(*) from drives where library_name=" + core::sql_literal(lib);
}

// An empty lib leaves out the library condition, as in drives_select, so that mounts and drive
// count cover the same libraries.
std::string mounts_select(const std::string& lib, int days) {
  std::string s = "select start_time,end_time,library_name,drive_name from summary where activity='TAPE MOUNT'";
  if (!lib.empty()) s += " and library_name=" + core::sql_literal(lib);
  s += fmt::format(" and start_time>(current_timestamp-{} day)", days);
  s += " order by library_name,drive_name";
  return s;
}

// Each summary row gives two Gantt bars, a rate span and a table row. A process from 10:30 to
// 12:15 with 600 seconds of media wait is lime until 12:05 and red after it. Standard exceptions
// are traced and not passed on, so whatever was printed before one stays on the page.
void procanal_buildandprint(const AnalysisEnv& env, int serv, int days, const std::string& myformat, PageModel& myp) {
  core::trace("121 procanal build started");
  try {
    const std::string name = env.servname(serv);
    title_line(myp, name + " : Process analysis");
    core::WorkTable g;
    const int rows = env.query(serv, procanal_select(days), g);
    // Column 10 is read below, so a result with fewer than eleven columns is treated like an empty
    // one.
    if (rows <= 0 || g.col_count() < 11) {
      title_line(myp, name + " : Process analysis, no data returned by ISP");
      core::trace("121 procanal build exiting because no data is present (A)");
      core::trace("121 procanal build ended");
      return;
    }
    const RowTimes times = row_times(g, rows);
    const std::vector<TDateTime>& starts = times.starts;
    const std::vector<TDateTime>& ends = times.ends;
    const TDateTime first = times.first, last = times.last;
    // When the earliest start equals the latest end, the time axis would have no length.
    if (first == last) {
      title_line(myp, name + " : Process analysis, no data returned by ISP");
      core::trace("121 procanal build exiting because no data is present (B)");
      core::trace("121 procanal build ended");
      return;
    }
    // Slots begin at the first start, not on the full hour: 10:30 to 12:15 gives two, from 10:30
    // and from 11:30.
    const int count = slot_count(first, last, kHourSlot);
    GanttChart mg;
    mg.myprintutil = &myp;
    mg.init(first, last);
    HeaderGrid hg;
    hg.header = {{"Process", 250, -1},   {"Start", 60, -17},       {"Stop", 60, -17},
                 {"Total time", 60, -10}, {"Wait time", 60, -10},   {"Active", 60, -10},
                 {"Data amount", 75, -3}, {"Agg. rate", 80, -1},    {"Success", 70, -1}};
    hg.localgrid.set_col_count(9);
    hg.localgrid.set_row_count(rows);
    std::vector<RateSpan> spans;
    spans.reserve(static_cast<size_t>(rows));
    for (int r = 0; r < rows; ++r) {
      const TDateTime s = starts[r], e = ends[r];
      const int64_t wait = number_of(g.cell_view(10, r));
      const int64_t bytes = core::mystrtoint(g.cell_view(6, r));
      const ProcessFigures f = process_figures(s, e, bytes, wait);
      const std::string activity(g.cell_view(2, r));
      mg.add_bar(activity, s, f.wait_start, kLime, r);
      mg.add_bar(activity, f.wait_start, e, kRed, r);
      spans.push_back({s, e, f.rate});
      // The cells keep the order of hg.header. Durations go in as plain seconds and the grid shows
      // them as times, 6300 as 01:45:00.
      const std::vector<std::string> cells = {activity + " - " + std::string(g.cell_view(3, r)),
                                              std::string(g.cell_view(0, r)),
                                              std::string(g.cell_view(1, r)),
                                              std::to_string(f.total_s),
                                              std::to_string(f.wait_s),
                                              std::to_string(f.active_s),
                                              std::to_string(f.mb),
                                              f.gb_per_hour,
                                              std::string(g.cell_view(5, r))};
      for (int c = 0; c < 9; ++c) hg.localgrid.set_cell(c, r, cells[static_cast<size_t>(c)]);
    }
    const std::vector<int64_t> mb = hour_megabytes(first, count, spans);
    BarChart barh;
    barh.title = "Average data transfer per hour";
    barh.left_title = "MBytes";
    barh.series_color = kLime;
    barh.xmin = first;
    barh.xmax = last;
    for (int i = 0; i < count; ++i)
      barh.bars.push_back({first + i * kHourSlot + kHourBarOffset, static_cast<double>(mb[static_cast<size_t>(i)]), "", {}});

    mg.print();
    // The chart needs ten lines, so a new page is begun when they do not fit. Stepping twelve
    // lines afterwards leaves two free below it.
    if (!myp.checknewline(10)) myp.getnewpage();
    draw_bars(myp, barh, 10);
    myp.getnewline(12);
    if (myformat == "1") hg.print(myp);
  } catch (const std::exception& e) {
    core::trace(std::string("121 procanal build exception: ") + e.what(), true);
  }
  core::trace("121 procanal build ended");
}

// Because the rows come sorted by node, one running NodeSums is enough: it is written when the
// node changes and once more after the loop. Bars and spans are collected per session in the same
// pass.
void sesanal_buildandprint(const AnalysisEnv& env, int serv, int days, const std::string& myformat, PageModel& myp) {
  core::trace("121 sesanal build started");
  try {
    const std::string name = env.servname(serv);
    title_line(myp, name + " : Session analysis");
    core::WorkTable g;
    const int rows = env.query(serv, sesanal_select(days), g);
    if (rows <= 0 || g.col_count() < 13) {
      title_line(myp, name + " : Session analysis, no data returned by ISP");
      core::trace("121 sesanal build exiting because no data is present (A)");
      core::trace("121 sesanal build ended");
      return;
    }
    const RowTimes times = row_times(g, rows);
    const std::vector<TDateTime>& starts = times.starts;
    const std::vector<TDateTime>& ends = times.ends;
    const TDateTime lo = times.first, hi = times.last;
    if (lo == hi) {
      core::trace("121 sesanal build ended");
      return;
    }
    // The axis is widened to full hours, so 01:10 to 03:01 becomes 01:00 to 04:00 and the slots
    // follow the clock.
    const TDateTime first = hour_of(lo), last = hour_of(hi) + 1.0 / 24;
    const int hours = slot_count(first, last, kHourSlot);
    // slot_count adds one slot that begins at the end of the axis. Four hour slots are thus three
    // hours plus that one, and the quarters to match are 4 x 3 + 1 = 13.
    const int quarters = 4 * (hours - 1) + 1;
    GanttChart mg;
    mg.myprintutil = &myp;
    mg.init(first, last);
    HeaderGrid hg;
    hg.header = {{"Node", 150, -1},        {"Sessions", 60, -1},    {"Total time", 70, -10},
                 {"Idle time", 70, -10},   {"Wait time", 70, -10},  {"Active time", 70, -10},
                 {"Data amount", 80, -3},  {"Agg. rate", 70, -4}};
    hg.localgrid.set_col_count(8);
    hg.localgrid.set_row_count(0);
    // Appends one row at a time, since the number of nodes is not known before the loop ends.
    auto write_node = [&](const NodeSums& n) {
      const int row = hg.localgrid.row_count();
      hg.localgrid.set_row_count(row + 1);
      const std::vector<std::string> cells = n.cells();
      for (int c = 0; c < 8; ++c) hg.localgrid.set_cell(c, row, cells[static_cast<size_t>(c)]);
    };
    std::vector<RateSpan> spans;
    std::vector<std::pair<TDateTime, TDateTime>> sessions;
    spans.reserve(static_cast<size_t>(rows));
    sessions.reserve(static_cast<size_t>(rows));
    NodeSums sums;
    bool have_node = false;
    for (int r = 0; r < rows; ++r) {
      const std::string node(g.cell_view(2, r));
      // Without have_node the still empty sums would be written as the first table row.
      if (have_node && node != sums.node) {
        write_node(sums);
        sums = NodeSums{};
      }
      sums.node = node;
      have_node = true;
      const TDateTime s = starts[r], e = ends[r];
      int64_t processes = number_of(g.cell_view(12, r));
      // Idle and wait time are divided by this number, so an unreadable or zero value counts as
      // one process.
      if (processes <= 0) processes = 1;
      const int64_t bytes = number_of(g.cell_view(5, r));
      const SessionFigures f =
          session_figures(s, e, bytes, number_of(g.cell_view(3, r)), number_of(g.cell_view(4, r)), processes);
      // The three bars join without gaps from start to end: active, idle, wait. Idle and wait are
      // totals, so the bars show how much there was and not when it happened.
      mg.add_bar(node, s, f.idle_start, kLime, r);
      mg.add_bar(node, f.idle_start, f.wait_start, kYellow, r);
      mg.add_bar(node, f.wait_start, e, kRed, r);
      sessions.emplace_back(s, e);
      spans.push_back({s, e, f.rate});
      sums.sessions += 1;
      sums.total_days += e - s;
      sums.wait_s += f.wait_s;
      sums.idle_s += f.idle_s;
      // Megabytes are cut to whole numbers per session, so two sessions of 1.5 MB add up to 2.
      sums.mb += bytes / 1048576;
    }
    // No change of node follows the last one, so its sums are written here.
    if (have_node) write_node(sums);

    const std::vector<int64_t> q = quarter_sessions(first, quarters, sessions);
    const std::vector<int64_t> mb = hour_megabytes(first, hours, spans);
    BarChart barq;
    barq.title = "Number of sessions active in each 15 minute period";
    barq.left_title = "Sessions";
    barq.series_color = kNavy;
    barq.xmin = first;
    barq.xmax = last;
    for (int i = 0; i < quarters; ++i)
      barq.bars.push_back({first + i * kQuarterSlot + kQuarterBarOffset, static_cast<double>(q[static_cast<size_t>(i)]), "", {}});
    BarChart barh;
    barh.title = "Average data transfer per hour";
    barh.left_title = "MBytes";
    barh.series_color = kLime;
    barh.xmin = first;
    barh.xmax = last;
    for (int i = 0; i < hours; ++i)
      barh.bars.push_back({first + i * kHourSlot + kHourBarOffset, static_cast<double>(mb[static_cast<size_t>(i)]), "", {}});

    mg.print();
    // Room is checked for each chart separately, so the two can end up on different pages.
    for (BarChart* chart : {&barq, &barh}) {
      if (!myp.checknewline(10)) myp.getnewpage();
      draw_bars(myp, *chart, 10);
      myp.getnewline(10);
    }
    if (myformat == "1") hg.print(myp);
  } catch (const std::exception& e) {
    core::trace(std::string("121 sesanal build exception: ") + e.what(), true);
  }
  core::trace("121 sesanal build ended");
}

// The drive count is fetched before the mounts because percentages and closing figures depend on
// it. With 0 drives the Gantt chart is still printed, the bar chart has no bars and the figures
// are left out.
void drvusage_buildandprint(const AnalysisEnv& env, int serv, int days, const std::string& mylib, PageModel& myp) {
  core::trace("121 drvusage build started");
  const std::string name = env.servname(serv);
  title_line(myp, name + " : Drive usage analysis");
  const int availhours = 24 * days;
  // The axis ends one hour after the present time and reaches back the given days from there.
  const TDateTime last = env.now() + 1.0 / 24, first = last - days;
  GanttChart mg;
  mg.myprintutil = &myp;
  mg.init(first, last);

  core::WorkTable g;
  int numdrives = 0;
  // A failed, empty or unreadable answer leaves 0 drives; the upper bound keeps the value within
  // int.
  if (env.query(serv, drives_select(mylib), g) > 0 && g.col_count() > 0)
    numdrives = static_cast<int>(std::clamp<int64_t>(number_of(g.cell_view(0, 0)), 0, 1000000));

  g.clear();
  const int rows = env.query(serv, mounts_select(mylib, days), g);
  std::vector<std::pair<TDateTime, TDateTime>> mounts;
  double mtime = 0;
  for (int r = 0; r < rows && g.col_count() >= 4; ++r) {
    const TDateTime s = time_of_cell(g, 0, r), e = time_of_cell(g, 1, r);
    // A mount whose end is not after its start adds nothing to the total, though it still counts
    // as a mount.
    if (e > s) mtime += e - s;
    std::string drive(g.cell_view(3, r));
    // Cuts off the device part: "DR01 (/dev/rmt0)" in LIB1 is labelled LIB1-DR01.
    const size_t cut = drive.find(" (");
    if (cut != std::string::npos) drive.resize(cut);
    mg.add_bar(std::string(g.cell_view(2, r)) + "-" + drive, s, e, kLime, r);
    mounts.emplace_back(s, e);
  }
  // One slot more than the axis has hours, 49 for two days; the last begins where the axis ends.
  const int count = availhours + 1;
  BarChart bars;
  bars.title = "Percentage of drive capacity used per hour";
  bars.series_color = kRed;
  bars.xmin = first;
  bars.xmax = last;
  bars.ymin = 0;
  bars.ymax = 100;
  if (numdrives > 0) {
    const std::vector<double> t = mounted_time(first, count, mounts);
    for (int i = 0; i < count; ++i) {
      const int64_t pct = drive_percent(t[static_cast<size_t>(i)], numdrives);
      bars.bars.push_back({first + i * kHourSlot + kDriveBarOffset, static_cast<double>(pct), "",
                           drive_bar_colour(pct, bars.series_color)});
    }
  }
  mg.print();
  if (!myp.checknewline(10)) myp.getnewpage();
  draw_bars(myp, bars, 10);
  myp.getnewline(12);
  if (numdrives > 0) {
    auto line = [&](const std::string& text) {
      myp.printmilli(30, text, 'N');
      myp.getnewline(1);
    };
    line(fmt::format("Total period : {} days", days));
    line(fmt::format("Number of available drives : {}", numdrives));
    line(fmt::format("Number of mounts : {}", rows));
    line("Total time mounted (hh:mm) : " + mounted_hhmm(mtime));
    // The product is formed in 64 bits because many days and drives exceed int. Two drives over 60
    // days offer 172,800 minutes, so 210 mounted minutes give 210 / 1728 = 0 percent. The check
    // below keeps the divisor from being 0.
    const int64_t avail = static_cast<int64_t>(availhours) * 60 * numdrives;
    if (avail / 100 > 0)
      line(fmt::format("Relative mount time : {} percent", mounted_minutes(mtime) / (avail / 100)));
  }
  core::trace("121 drvusage build ended");
}

}  // namespace qorv::reporting
