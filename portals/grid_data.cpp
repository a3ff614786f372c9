/*
 * Fills a work table with the rows of one portal grid. getgriddata takes a grid number, whose
 * meaning depends on the portal kind, and either sends the select from the query table straight
 * into the grid or calls a builder that reshapes the answer; the two 30-column grids have their
 * own entry points. Requests go out through ctx.ask, and reply codes pass through answered, which
 * keeps the first failure for the page. A customer is held to the domains and nodelist in the
 * context, which grid_context leaves for the caller to set before a grid is built.
 */
#include "portals/grid_data.h"

#include <algorithm>
#include <cmath>

#include "core/text/trim.h"
#include "core/text/tsm_fields.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "portals/outage_text.h"
#include "portals/portal_format.h"
#include "portals/portal_trace.h"
#include "portals/query_defs.h"

namespace qorv::portals {

namespace {

using core::WorkTable;
using Rows = std::vector<std::vector<std::string>>;

void trace(const GridContext& ctx, const std::string& text) {
  if (ctx.trace) ctx.trace->dotrace(text);
}

// A request that got no answer is kept for the page, which then says so instead of showing
// its rows; a select that found nothing (11) answered.
bool answered(const GridContext& ctx, int32_t rc, bool rows) {
  // The row answers also count "nothing found" as answered; the other requests accept 0 alone.
  if (rows ? is_rows_answer(rc) : rc == 0) return true;
  // The first failure wins: a grid may take several requests, and a later code must not replace
  // the one that came first. The caller therefore has to start the value at 0.
  if (ctx.failure && *ctx.failure == 0) *ctx.failure = rc;
  trace(ctx, "grid request failed : reply " + std::to_string(rc));
  return false;
}

// A select or command sent with "S"; the answer's row count (0 on any failure).
int ask_rows(const GridContext& ctx, const std::string& text, WorkTable& grid) {
  // With no ask function the grid counts as empty, and no failure is recorded.
  if (!ctx.ask) return 0;
  const Docmd1Result r = ctx.ask("S", text, "", &grid);
  // An answered request may still carry no rows (11), so the tag is read as the row count on 0
  // alone.
  return answered(ctx, r.retcode, true) && r.retcode == 0 ? grid.tag() : 0;
}

// The answer's rows as strings, each of `cols` cells at least.
Rows rows_of(const WorkTable& t, int n) {
  Rows rows;
  rows.reserve(static_cast<size_t>(n));
  const int cols = t.col_count();
  for (int r = 0; r < n; ++r) {
    std::vector<std::string> row(static_cast<size_t>(cols));
    // The cells are copied into strings of their own, so a builder can sort the rows without
    // touching the answer table.
    for (int c = 0; c < cols; ++c) row[static_cast<size_t>(c)] = std::string(t.cell_view(c, r));
    rows.push_back(std::move(row));
  }
  return rows;
}

// Reads a cell of a row that may be too short: a missing column gives a shared empty string
// instead of an out-of-range access. The result is a reference, valid as long as the row itself
// is.
const std::string& at(const std::vector<std::string>& row, size_t c) {
  static const std::string empty;
  return c < row.size() ? row[c] : empty;
}

// Empties the grid to `cols` columns and one empty row.
void reset(WorkTable& grid, int cols) {
  // A builder that gives up early leaves the grid in this state: right width, one blank row, no
  // leftovers from an earlier fill.
  grid.clear();
  grid.set_col_count(cols);
  grid.set_row_count(1);
}

// Writes exactly `cols` cells; where the row is shorter, the rest are set to empty text.
void put_row(WorkTable& grid, int r, const std::vector<std::string>& cells, int cols) {
  for (int c = 0; c < cols; ++c) grid.set_cell(c, r, at(cells, static_cast<size_t>(c)));
}

// Decides whether a node name from the request may be used. The form is checked first, for
// administrators too, because the name ends up inside command text. A customer must also have the
// node in nodelist, compared exactly, case included.
bool node_allowed(const GridContext& ctx, std::string_view node) {
  if (!valid_tsm_name(node)) return false;
  if (ctx.kind == PortalKind::Admin) return true;
  for (const auto& n : ctx.nodelist)
    if (n == node) return true;
  return false;
}

// ---- builders of both portals ----------------------------------------------------------------

int get_event_data(const GridContext& ctx, WorkTable& grid, bool exceptions, std::string_view days) {
  reset(grid, 8);
  // The day count is pasted into the command as it stands, so this check has to come before the
  // commands are built.
  if (!valid_days(days)) return 0;
  const bool admin = ctx.kind == PortalKind::Admin;
  std::vector<std::string> cmds;
  if (admin) {
    cmds.push_back("q ev * * begint=now endd=today begind=-" + std::string(days) + " f=d " + (exceptions ? "exc=y" : ""));
  } else {
    // One command per domain, the answers being appended below one another. With no domains
    // nothing is sent and the grid keeps its blank row.
    for (const auto& d : ctx.domains)
      cmds.push_back("q ev " + d + " * begint=now endd=today begind=-" + std::string(days) + " f=d " +
                     (exceptions ? "ex=y" : ""));
  }
  int out = 0;
  for (const auto& cmd : cmds) {
    WorkTable ans;
    const int n = ask_rows(ctx, cmd, ans);
    // `out` runs on across the commands, so the second domain's rows start where the first one's
    // ended. A domain whose request failed adds no rows and does not stop the others.
    for (const auto& row : rows_of(ans, n)) put_row(grid, out++, row, static_cast<int>(row.size()));
  }
  // The rows were written at the width of the answer, so the width is put back to 8 here.
  grid.set_col_count(8);
  grid.set_row_count(std::max(out, 1));
  for (int r = 0; r < out; ++r) grid.set_object(6, r, status_tag(grid.cell(6, r), admin));
  return out;
}

// Turns one row per node and type into one row per node. For example (N1, 10, 100, Bkup) and (N1,
// 5, 40, Arch) become N1, 10, 100, 5, 40, 15, 140: files and megabytes of the backups, then of the
// archives, then both added.
int get_occ_data(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 7);
  const std::string sel = ctx.kind == PortalKind::Admin
                              ? "select node_name,sum(num_files),sum(physical_mb),type from occupancy group by node_name,type"
                              : "select node_name,sum(num_files),sum(physical_mb),type from occupancy where node_name in (" +
                                    domset(ctx.domains) + ")group by node_name,type";
  WorkTable ans;
  const int n = ask_rows(ctx, sel, ans);
  if (n == 0) return 0;
  // The select does not order its rows: one node's rows are brought together first.
  Rows rows = rows_of(ans, n);
  // The loop below opens a new grid row whenever the node differs from the row before, so without
  // the sort a node with scattered rows would show up several times.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return at(a, 0) < at(b, 0); });
  int out = -1;
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // `out` starts at -1, so the first row opens grid row 0. A row of a type other than the two
    // below adds no figures, but its node still gets a line.
    if (i == 0 || at(row, 0) != at(rows[i - 1], 0)) grid.set_cell(0, ++out, at(row, 0));
    const std::string& type = at(row, 3);
    if (type == "Bkup") {
      grid.set_cell(1, out, at(row, 1));
      grid.set_cell(2, out, at(row, 2));
    } else if (type == "Arch") {
      grid.set_cell(3, out, at(row, 1));
      grid.set_cell(4, out, at(row, 2));
    }
  }
  const int count = out + 1;
  for (int r = 0; r < count; ++r) {
    grid.set_cell(5, r, std::to_string(mystrtoint(grid.cell(1, r)) + mystrtoint(grid.cell(3, r))));
    grid.set_cell(6, r, std::to_string(mystrtoint(grid.cell(2, r)) + mystrtoint(grid.cell(4, r))));
  }
  grid.set_row_count(count);
  return count;
}

// Lists the file spaces with a sum row after each node's block. An administrator gets the one node
// asked for; for a customer `node` is ignored and the nodes of the customer's domains are listed.
int get_disk_data(const GridContext& ctx, WorkTable& grid, std::string_view node) {
  reset(grid, 9);
  std::string sel =
      "select o.node_name,p.domain_name,o.filespace_name,capacity,pct_util,physical_mb,o.stgpool_name from occupancy o, "
      "filespaces f, nodes p where o.node_name=p.node_name and o.node_name=f.node_name and "
      "o.filespace_name=f.filespace_name ";
  if (ctx.kind == PortalKind::Admin) {
    if (!node_allowed(ctx, node)) return 0;
    sel += " and o.node_name='" + sql_escape(node) + "'";
  } else {
    sel += " and o.node_name in (" + domset(ctx.domains) + ")";
  }
  WorkTable ans;
  const int n = ask_rows(ctx, sel, ans);
  if (n == 0) return 0;
  // Neither does this one: one node's rows, and one file space's, are brought together first.
  Rows rows = rows_of(ans, n);
  // Two things rest on this order: a sum row is due when the node changes, and dosum recognises a
  // repeated file space by comparing it with the one just before.
  std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) {
    return std::tie(at(a, 0), at(a, 2)) < std::tie(at(b, 0), at(b, 2));
  });
  struct Counted {
    std::string filespace;
    int64_t cap, free, tsm;
  };
  std::vector<Counted> node_rows;
  std::string cur_node, cur_domain;
  int out = 0;
  std::vector<int> sum_rows;
  // Closes one node's block. The join repeats a file space for each storage pool it has data in,
  // so capacity and free space are counted once per file space while the stored megabytes are
  // added for every row. A file space of capacity 1000 with 600 free and 200 and 100 MB in two
  // pools gives 1000, 600 and 300.
  auto dosum = [&]() {
    int64_t cap = 0, free = 0, tsm = 0;
    const std::string* last = nullptr;
    for (const auto& c : node_rows) {
      if (!last || c.filespace != *last) {
        cap += c.cap;
        free += c.free;
        // Points into node_rows, which does not change until the loop is over.
        last = &c.filespace;
      }
      tsm += c.tsm;
    }
    grid.set_cell(0, out, "Sum - " + cur_node);
    grid.set_cell(1, out, cur_domain);
    grid.set_cell(3, out, std::to_string(cap) + ".0");
    grid.set_cell(5, out, std::to_string(free));
    grid.set_cell(7, out, std::to_string(tsm) + ".00");
    // The row is remembered for colouring, and `out` moves on so that the next node starts below
    // the sum.
    sum_rows.push_back(out++);
    node_rows.clear();
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& row = rows[i];
    // Must run before cur_node and cur_domain take the new row's values, since the sum row is
    // labelled with the node just finished.
    if (i > 0 && at(row, 0) != cur_node) dosum();
    cur_node = at(row, 0);
    cur_domain = at(row, 1);
    const int64_t cap = mystrtoint(at(row, 3));
    const int64_t pct = mystrtoint(at(row, 4));
    const int64_t tsm = mystrtoint(at(row, 5));
    // Multiplying before dividing keeps the integer result close: capacity 150 at 33 percent gives
    // 150 * 67 / 100 = 100, where dividing first would give 67.
    const int64_t free = cap * (100 - pct) / 100;
    grid.set_cell(0, out, at(row, 0));
    grid.set_cell(1, out, at(row, 1));
    grid.set_cell(2, out, at(row, 2));
    grid.set_cell(3, out, at(row, 3));
    grid.set_cell(4, out, at(row, 4));
    grid.set_cell(5, out, std::to_string(free));
    // Stored megabytes as a percentage of the used space, which is cap * pct / 100. Capacity 1000
    // at 40 percent with 200 MB stored gives 2000000 / 40000 = 50. An empty file space would
    // divide by zero, so its cell stays blank.
    grid.set_cell(6, out, cap * pct > 0 ? std::to_string(tsm * 10000 / (cap * pct)) : "");
    grid.set_cell(7, out, at(row, 5));
    grid.set_cell(8, out, at(row, 6));
    node_rows.push_back({at(row, 2), cap, free, tsm});
    ++out;
  }
  // No change of node follows the last block, so it is closed here. The early return on n == 0
  // ensures that there is one.
  dosum();
  grid.set_row_count(out);
  for (int r : sum_rows)
    for (int c = 0; c < 9; ++c) grid.set_object(c, r, kTagYellow);
  return out;
}

int get_failed_files(const GridContext& ctx, WorkTable& grid, std::string_view node) {
  reset(grid, 1);
  // The name goes unquoted into a blank-separated command, so it must pass node_allowed first.
  if (node.empty() || !node_allowed(ctx, node)) return 0;
  WorkTable ans;
  const int n = ask_rows(ctx, "q act begind=-1 msgno=4987 or=cl nodename=" + std::string(node), ans);
  for (int r = 0; r < n; ++r) {
    const std::string_view msg = ans.cell_view(1, r);
    const size_t first = msg.find('\'');
    const size_t last = msg.rfind('\'');
    // Takes the text between the first and the last quote, so a file name with an apostrophe in it
    // stays whole: 'it's.txt' gives it's.txt. A message with no quote or a single one gives an
    // empty cell, and its row is kept.
    grid.set_cell(0, r, first != std::string_view::npos && last > first
                            ? std::string(msg.substr(first + 1, last - first - 1)) : std::string());
  }
  grid.set_row_count(std::max(n, 1));
  return n;
}

// ---- customer builders -----------------------------------------------------------------------

int get_nodeoverview(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 10);
  WorkTable ans;
  const int n = ask_rows(ctx,
                         "select node_name,domain_name,platform_name,client_os_level,compression,lastacc_time,option_set,"
                         "max_mp_allowed,locked,client_version,client_release,client_level,client_sublevel from nodes "
                         "where node_name in (" + domset(ctx.domains) + ") order by node_name",
                         ans);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < 9; ++c) grid.set_cell(c, r, std::string(ans.cell_view(c, r)));
    // The last four selected columns become one version text, for example 8, 1, 9 and 0 as
    // 8.1.9.0.
    grid.set_cell(9, r, std::string(ans.cell_view(9, r)) + "." + std::string(ans.cell_view(10, r)) + "." +
                            std::string(ans.cell_view(11, r)) + "." + std::string(ans.cell_view(12, r)));
  }
  grid.set_row_count(std::max(n, 1));
  return n;
}

// Sums the activity of nodes that have API file spaces, or VSS ones other than system state and
// Hyper-V. The elapsed time is asked for in two parts, because minute() gives just the minutes
// within the hour: a run of 90 minutes counts as 30 there and as 1 under hour().
int get_tdpactivity(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 7);
  WorkTable ans;
  const int n = ask_rows(
      ctx,
      "select entity,activity,sum(bytes),sum(minute(end_time-start_time)),sum(affected),sum(failed),sum(mediaw),"
      "sum(hour(end_time-start_time)) from summary where entity in (" + domset(ctx.domains) +
          ") and entity in (select node_name from filespaces where (filespace_type like '%API%') or "
          "(filespace_type='VSS' and (filespace_name not like '%SystemState%') and (filespace_name not like "
          "'%Hyper-V%'))  group by node_name) group by entity,activity",
      ans);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < 7; ++c) grid.set_cell(c, r, std::string(ans.cell_view(c, r)));
    // Replaces the bare minute sum copied just above; the hour sum in answer column 7 is used here
    // and has no column of its own.
    grid.set_cell(3, r, adjustelapsetime(ans.cell_view(3, r), ans.cell_view(7, r)));
  }
  grid.set_row_count(std::max(n, 1));
  return n;
}

// Joins the answers of two selects in one grid, VMware rows first, with the kind in the last
// column. Both share the same column list, so a change to `cols` affects both copy loops. If one
// request fails, the other's rows are still shown.
int get_vmdata(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 9);
  const std::string cols =
      "select f.filespace_name,f.node_name,backup_end,backup_end,f.filespace_id,o.physical_mb,o.logical_mb,"
      "o.reporting_mb from filespaces f,occupancy o where ";
  const std::string join = " and f.filespace_name=o.filespace_name and f.node_name=o.node_name and f.node_name in (" +
                           domset(ctx.domains) + ")";
  int out = 0;
  WorkTable vmw;
  const int n1 = ask_rows(ctx, cols + "f.filespace_type='API:TSMVM'" + join, vmw);
  for (int r = 0; r < n1; ++r) {
    for (int c = 0; c < 8; ++c) grid.set_cell(c, out, std::string(vmw.cell_view(c, r)));
    grid.set_cell(8, out, "VMWare");
    grid.set_cell(0, out, core::getpart(vmw.cell_view(0, r), "-", ""));
    ++out;
  }
  WorkTable hv;
  const int n2 = ask_rows(ctx, cols + "f.filespace_name like '%Hyper-V%'" + join, hv);
  for (int r = 0; r < n2; ++r) {
    for (int c = 0; c < 8; ++c) grid.set_cell(c, out, std::string(hv.cell_view(c, r)));
    grid.set_cell(8, out, "Hyper-V");
    const std::string_view fs = hv.cell_view(0, r);
    std::string vm;
    // The machine name stands between "}\" and the next backslash: X{1}\VM01\Y gives VM01. With no
    // further backslash the rest of the text is taken, and without "}\" the name stays empty.
    if (const size_t p = fs.find("}\\"); p != std::string_view::npos) {
      const size_t q = fs.find('\\', p + 2);
      vm = std::string(fs.substr(p + 2, q == std::string_view::npos ? std::string_view::npos : q - p - 2));
    }
    grid.set_cell(0, out, vm);
    ++out;
  }
  grid.set_row_count(std::max(out, 1));
  return out;
}

int get_vmschedstat(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 9);
  WorkTable ans;
  const int n = ask_rows(ctx,
                         "select schedule_name,sub_entity,start_time,end_time,successful,activity,activity_type,bytes,"
                         "entity from summary_extended where activity_details='VMware' and entity in (" +
                             domset(ctx.domains) + ") and end_time>(current_timestamp-1 day)",
                         ans);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < 9; ++c) grid.set_cell(c, r, std::string(ans.cell_view(c, r)));
    // A row without a schedule name takes the one above. The name is read back from the grid, not
    // from the answer, so it carries on through several blank rows in a row; a blank first row
    // stays blank.
    if (r > 0 && grid.cell(0, r).empty()) grid.set_cell(0, r, grid.cell(0, r - 1));
  }
  grid.set_row_count(std::max(n, 1));
  return n;
}

// ---- administrator builders ------------------------------------------------------------------

int get_admevent_data(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 8);
  WorkTable ans;
  const int n = ask_rows(ctx, "q ev * t=a begint=now endd=today begind=-1 f=d", ans);
  for (int r = 0; r < n; ++r) {
    // Copies whatever width the answer has; the column count is set back to 8 after the loop.
    for (int c = 0; c < ans.col_count(); ++c) grid.set_cell(c, r, std::string(ans.cell_view(c, r)));
    // The status is in column 4 here, not in column 6 as in get_event_data.
    grid.set_object(4, r, status_tag(grid.cell(4, r), true));
  }
  grid.set_col_count(8);
  grid.set_row_count(std::max(n, 1));
  return n;
}

// Lists the processes started within the last day. Three of the copied columns are then replaced:
// 3 by the formatted run time, 4 by activity and entity together, and 7 by the bytes per hour. The
// replacements read from the answer, not from the grid, so they do not disturb one another.
int get_process_summary(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 9);
  WorkTable ans;
  const int n = ask_rows(ctx,
                         "select number,start_time,end_time,end_time-start_time,entity,successful,bytes,activity,mediaw "
                         "from summary where start_time>(current_timestamp-1 day) and activity is not NULL and "
                         "activity<>'TAPE MOUNT' and commmeth is NULL",
                         ans);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < 9; ++c) grid.set_cell(c, r, std::string(ans.cell_view(c, r)));
    grid.set_cell(4, r, std::string(ans.cell_view(7, r)) + "   " + std::string(ans.cell_view(4, r)));
    double elapsed = 0;
    // A time that cannot be decoded costs its row the run time and the rate, not the whole grid:
    // elapsed stays 0 and the loop goes on.
    try {
      elapsed = decode1(ans.cell_view(2, r)) - decode1(ans.cell_view(1, r));
    } catch (const DecodeError& e) {
      trace(ctx, std::string("get_process_summary exception : ") + e.what());
    }
    grid.set_cell(3, r, platform::format_datetime("hh:nn", elapsed, platform::format_settings()));
    // The divisor is 1/24, which turns days into hours. An elapsed 0.25 gives about 6 hours, so
    // 6000 bytes show as 1000 per hour. A zero or negative time shows "0" instead of being divided
    // by.
    const double hours = elapsed / 0.041666667;
    grid.set_cell(7, r, hours > 0 ? std::to_string(static_cast<int64_t>(std::trunc(
                                        mystrtofloat(ans.cell_view(6, r), ctx.trace) / hours)))
                                  : "0");
  }
  grid.set_row_count(std::max(n, 1));
  return n;
}

// Folds status texts that run over several answer rows back into one row per process. A first cell
// that begins with a digit opens a process; otherwise it is more text for the status of the
// process above. "Moving" followed by a row "volume A1" gives "Moving volume A1 ".
int get_process_running(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 4);
  WorkTable ans;
  const int n = ask_rows(ctx, "select process_num,process,start_time,status from processes", ans);
  int out = -1;
  for (int r = 0; r < n; ++r) {
    const std::string_view first = ans.cell_view(0, r);
    if (!first.empty() && first[0] >= '0' && first[0] <= '9') {
      ++out;
      grid.set_cell(0, out, std::string(first));
      grid.set_cell(1, out, std::string(ans.cell_view(1, r)));
      grid.set_cell(2, out, core::adjusttime(ans.cell_view(2, r)));
      // The trailing blank separates this text from a continuation appended later.
      grid.set_cell(3, out, std::string(ans.cell_view(3, r)) + " ");
    } else if (out >= 0) {
      grid.cell_ref(3, out) += core::trim(first) + " ";
    }
  }
  grid.set_row_count(std::max(out + 1, 1));
  return n;
}

// Shows library, directory and server name in one column, 10. The library is copied first, a
// filled directory replaces it, and a filled server name replaces either, so the order of the two
// tests matters.
int get_device_class(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 11);
  WorkTable ans;
  const int n = ask_rows(ctx,
                         "select devclass_name,devtype,format,access_strategy,shared,stgpool_count,capacity,mountlimit,"
                         "mountwait,mountretention,library_name,directory,servername from devclasses",
                         ans);
  for (int r = 0; r < n; ++r) {
    for (int c = 0; c < 11; ++c) grid.set_cell(c, r, std::string(ans.cell_view(c, r)));
    if (!ans.cell_view(11, r).empty()) grid.set_cell(10, r, std::string(ans.cell_view(11, r)));
    if (!ans.cell_view(12, r).empty()) grid.set_cell(10, r, std::string(ans.cell_view(12, r)));
  }
  grid.set_row_count(std::max(n, 1));
  return n;
}

// The lines of a list text, CR LF or LF between them.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> out;
  size_t pos = 0;
  // Blank lines in the middle are kept, but a final line end adds none: "a\r\n\nb\n" gives "a", ""
  // and "b".
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view l = text.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.emplace_back(l);
    pos = end + 1;
  }
  return out;
}

}  // namespace

GridContext grid_context(PortalKind kind, const PortalClient& client, const RequestCredentials* session,
                         PortalTrace* trace) {
  GridContext ctx;
  ctx.kind = kind;
  ctx.trace = trace;
  // The function holds the client by reference and the session by pointer, so both must outlive
  // the context and its copies.
  ctx.ask = [&client, session](std::string_view cmd, std::string_view p1, std::string_view p2, WorkTable* grid) {
    return client.docmd1(cmd, p1, p2, "", "", grid, session);
  };
  return ctx;
}

// Doubles single quotes for use inside a quoted SQL literal: O'NEIL becomes O''NEIL. The
// surrounding quotes are left to the caller.
std::string sql_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

// Accepts 1 to 64 characters from a fixed set. Blank, comma, quote, "=" and "*" are outside it, so
// an accepted name remains a single word when it is put into a command without quoting.
bool valid_tsm_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '+' || c == '&' || c == '-';
  });
}

// Splits a domain list at commas, blanks and tabs, in upper case and without duplicates, keeping
// the order of first appearance: "dom1, DOM2,,dom1" gives DOM1 and DOM2. Names of the wrong form
// are traced and left out; the rest still count.
std::vector<std::string> normalise_domains(std::string_view text, PortalTrace* trace) {
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t end = text.find_first_of(", \t", pos);
    if (end == std::string_view::npos) end = text.size();
    const std::string name = platform::upper1252(core::trim(text.substr(pos, end - pos)));
    // Moves past the separator. After the last piece pos is size + 1, which ends the loop; an
    // empty text makes one pass and yields nothing.
    pos = end + 1;
    if (name.empty()) continue;
    if (!valid_tsm_name(name)) {
      if (trace) trace->dotrace("domain dropped, not a TSM name : " + name);
      continue;
    }
    if (std::find(out.begin(), out.end(), name) == out.end()) out.push_back(name);
  }
  return out;
}

const std::vector<std::string>& day_choices() {
  static const std::vector<std::string> days{"1", "2", "3", "5", "10", "15"};
  return days;
}

// The text must equal one of the choices exactly, so "01" or " 1" is refused along with an empty
// value.
bool valid_days(std::string_view days) {
  const auto& d = day_choices();
  return std::find(d.begin(), d.end(), days) != d.end();
}

// Builds the inside of an SQL in (...) list, for example 'A','B'. No domains give one empty
// literal, because an empty pair of brackets would not be valid SQL.
std::string domlist(const std::vector<std::string>& domains) {
  if (domains.empty()) return "''";
  std::string out;
  for (const auto& d : domains) {
    if (!out.empty()) out += ',';
    out += "'" + sql_escape(d) + "'";
  }
  return out;
}

// A subselect for the nodes of the domains, without brackets of its own: the text around it has to
// supply them.
std::string domset(const std::vector<std::string>& domains) {
  return "select node_name from nodes where domain_name in (" + domlist(domains) + ")";
}

// Maps an event status to its colour tag, with 0 for a status not listed. Pending is coloured only
// on request, which the administrator's grids make.
int status_tag(std::string_view status, bool with_pending) {
  if (platform::same_text(status, "Completed")) return kTagGreen;
  if (platform::same_text(status, "Missed")) return kTagYellow;
  if (platform::same_text(status, "Failed")) return kTagRed;
  if (platform::same_text(status, "Started")) return kTagBlue;
  if (with_pending && platform::same_text(status, "Pending")) return kTagBlue;
  return 0;
}

int getgriddata(const GridContext& ctx, int f, WorkTable& grid, std::string_view node, std::string_view days) {
  const auto& defs = qrec(ctx.kind);
  // The number is checked before it indexes the table; one out of range gives 0 and leaves the
  // grid untouched.
  if (f < 0 || f >= static_cast<int>(defs.size())) return 0;
  const tqrec& q = defs[static_cast<size_t>(f)];
  // This width serves the selects sent directly; the builders set their own.
  grid.set_col_count(q.count);
  if (ctx.kind == PortalKind::Customer) {
    switch (f) {
      case 0: case 1: case 4: case 6: return ask_rows(ctx, q.sel1 + domset(ctx.domains) + q.sel2, grid);
      case 5: case 9: return ask_rows(ctx, q.sel1 + domlist(ctx.domains) + q.sel2, grid);
      case 15:
        // Without this check a customer could name a node outside nodelist, since this select is
        // limited by the node name and not by the domains.
        if (!node_allowed(ctx, node)) return 0;
        return ask_rows(ctx, q.sel1 + sql_escape(node) + q.sel2, grid);
      case 2: return get_occ_data(ctx, grid);
      case 3: return get_nodeoverview(ctx, grid);
      case 7: return get_event_data(ctx, grid, false, days);
      case 8: return get_event_data(ctx, grid, true, days);
      case 10: return get_disk_data(ctx, grid, node);
      case 11: return get_failed_files(ctx, grid, node);
      case 12: return get_tdpactivity(ctx, grid);
      case 13: return get_vmdata(ctx, grid);
      case 14: return get_vmschedstat(ctx, grid);
      default: return 0;
    }
  }
  switch (f) {
    case 13:
      if (!node_allowed(ctx, node)) return 0;
      return ask_rows(ctx, q.sel1 + sql_escape(node) + q.sel2, grid);
    case 2: return get_occ_data(ctx, grid);
    case 7: return get_event_data(ctx, grid, false, days);
    case 8: return get_event_data(ctx, grid, true, days);
    case 10: return get_disk_data(ctx, grid, node);
    case 11: return get_failed_files(ctx, grid, node);
    case 14: return get_process_summary(ctx, grid);
    case 23: return get_admevent_data(ctx, grid);
    case 24: return get_device_class(ctx, grid);
    case 28: return get_process_running(ctx, grid);
    case 30: return get_dailyreplist(ctx, grid);
    default:
      // An administrator grid with no case above is served from its table entry. An entry without
      // a select has nothing to send and gives 0.
      if (q.sel1.empty()) return 0;
      return ask_rows(ctx, q.sel1 + q.sel2, grid);
  }
}

// Builds the 30-column event grid from a stored answer whose row 0 holds the headings. The
// answer's key column is split into schedule and node, so its columns 1 to 30 land in grid columns
// 2 to 31. The returned count includes the heading row.
int buildevgrid30(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 32);
  WorkTable ans;
  if (!ctx.ask) return 0;
  const Docmd1Result res = ctx.ask("N", "A", "", &ans);
  const int n = answered(ctx, res.retcode, false) ? ans.tag() : 0;
  if (n == 0) return 0;
  for (int c = 1; c <= 30; ++c) grid.set_cell(c + 1, 0, std::string(ans.cell_view(c, 0)));
  int out = 1;
  auto put = [&](int r, const std::string& sched, const std::string& node) {
    grid.set_cell(0, out, sched);
    grid.set_cell(1, out, node);
    for (int c = 1; c <= 30; ++c) {
      const std::string_view d = ans.cell_view(c, r);
      // An empty cell is written as one blank.
      grid.set_cell(c + 1, out, d.empty() ? std::string(" ") : std::string(d));
    }
    ++out;
  };
  for (int r = 1; r < n; ++r) {
    const std::string_view key = ans.cell_view(0, r);
    // The key splits at its first blank: "DAILY NODE1" gives schedule DAILY and node NODE1.
    // Without a blank the whole key is the schedule and the node is empty.
    const size_t blank = key.find(' ');
    const std::string sched(key.substr(0, blank));
    const std::string node(blank == std::string_view::npos ? std::string_view() : key.substr(blank + 1));
    if (ctx.kind == PortalKind::Admin) {
      put(r, sched, node);
      continue;
    }
    // A key that names no node cannot be matched to a customer, so only the administrator sees
    // that row.
    if (blank == std::string_view::npos) continue;
    for (const auto& mine : ctx.nodelist)
      if (platform::same_text(mine, node)) put(r, sched, node);
  }
  grid.set_row_count(out);
  return out;
}

// Like buildevgrid30, but the columns keep their places, and the owner used for a customer's
// filter comes in a separate answer column, 31.
int buildvmevgrid30(const GridContext& ctx, WorkTable& grid) {
  reset(grid, 31);
  WorkTable ans;
  if (!ctx.ask) return 0;
  const Docmd1Result res = ctx.ask("N", "B", "", &ans);
  const int n = answered(ctx, res.retcode, false) ? ans.tag() : 0;
  if (n == 0) return 0;
  int out = 0;
  auto copy = [&](int r) {
    // Stops at column 30, so the owner column does not reach the grid.
    for (int c = 0; c <= 30; ++c) grid.set_cell(c, out, std::string(ans.cell_view(c, r)));
    ++out;
  };
  // The heading row is copied for both portals, before the owner filter applies.
  copy(0);
  for (int r = 1; r < n; ++r) {
    if (ctx.kind == PortalKind::Admin) {
      copy(r);
      continue;
    }
    const std::string_view owner = ans.cell_view(31, r);
    for (const auto& mine : ctx.nodelist)
      if (platform::same_text(mine, owner)) copy(r);
  }
  grid.set_row_count(out);
  return out;
}

// Puts two report lists side by side in a fixed 40 rows: dates in columns 0 and 1, file names in 2
// and 3. The result is 40 even when nothing was fetched, so it does not tell how many reports
// there are.
int get_dailyreplist(const GridContext& ctx, WorkTable& grid) {
  grid.clear();
  grid.set_col_count(4);
  grid.set_row_count(40);
  if (!ctx.ask) return 40;
  auto fill = [&](const char* sub, const char* file, int date_col, int file_col) {
    WorkTable ans;
    const Docmd1Result r = ctx.ask("O", sub, file, &ans);
    // A list that fails leaves its own two columns blank, and the other list is still filled.
    if (!answered(ctx, r.retcode, false)) return;
    const std::vector<std::string> lines = lines_of(ans.cell_view(0, 0));
    // The whole list arrives as text in one cell. Lines past the 40th are dropped, as the grid has
    // no rows for them.
    for (size_t k = 0; k < lines.size() && k < 40; ++k) {
      // The byte A4 parts date and file name. A line without it goes whole into the date column,
      // with an empty file name.
      const size_t mark = lines[k].find('\xA4');
      grid.set_cell(date_col, static_cast<int>(k), lines[k].substr(0, mark));
      grid.set_cell(file_col, static_cast<int>(k), mark == std::string::npos ? std::string() : lines[k].substr(mark + 1));
    }
  };
  fill("Y", "daily_report_list.txt", 0, 2);
  fill("X", "daily_cons_report_list.txt", 1, 3);
  return 40;
}

}  // namespace qorv::portals
