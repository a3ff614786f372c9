// Loading, shifting, merging and saving the 30-day grids; the selects that fill the new day.
#include "core/evgrids/event_grid.h"

#include <algorithm>
#include <stdexcept>
#include <unordered_map>

#include <fmt/format.h>

#include "core/base/row_text.h"
#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/records/record_lists.h"
#include "core/text/grid_pool.h"
#include "core/text/row_text.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// A grid file is a few hundred kB; anything far beyond is not one of ours.
constexpr long long kMaxGridFile = 64LL * 1024 * 1024;

// Begin and end day -1 make the server list yesterday's events, from 00:00 to 23:59. update_evgrid
// reads schedule, node and status from columns 2, 3 and 4 of the answer.
constexpr const char* kEventQuery = "q ev * * begind=-1 endd=-1 begint=00:00 endt=23:59";
// Both selects stop after "backup_end " and are no complete statement until the text of
// vm_backup_range is appended. Column 0 must stay the file space and column 1 the node, as
// update_vmevgrid reads them by position.
constexpr const char* kVmwareSelect =
    "select filespace_name,node_name from filespaces where filespace_type='API:TSMVM' and backup_end ";
constexpr const char* kHypervSelect =
    "select filespace_name,node_name from filespaces where filespace_name like '%Hyper-V%' and backup_end ";

// Loads the file into grid with `cols` columns; a missing file gives the header row alone.
void load_grid(const std::string& path, WorkTable& grid, int cols) {
  grid.clear();
  const std::optional<std::vector<std::string>> lines = read_grid_lines(path);
  int rows = lines ? strlisttogrid(*lines, grid) : 0;
  // No rows at all, from a missing or an empty file, becomes one blank header row, so that row 0
  // exists for the day check, the shift and the save.
  if (rows == 0) {
    grid.clear();
    rows = 1;
  }
  grid.set_row_count(rows);
  // The width is forced whatever the file held: a 40-cell row is cut to 31 columns here, and a
  // short one gets the columns that the shift goes on to touch.
  grid.set_col_count(cols);
}

// Columns 2..30 move to 1..29 in every row; column 30 is empty, in the header it becomes D.
void shift_days(WorkTable& grid, int day) {
  // Ascending order matters, since each cell is read before it is overwritten: "C" in column 30
  // lands in 29, and the old column 1 is lost. Row 0 moves along, so day numbers stay above their
  // letters. Column 31 of the VM grid, the node, is not touched.
  for (int r = 0; r < grid.row_count(); ++r) {
    for (int c = 1; c < kGridDays; ++c) grid.set_cell(c, r, grid.cell(c + 1, r));
    grid.set_cell(kGridDays, r, "");
  }
  // Must follow the loop, which has just blanked this header cell too.
  grid.set_cell(kGridDays, 0, std::to_string(day));
}

// Row index by column-0 text: the last row holding it.
std::unordered_map<std::string, int> rows_by_key(const WorkTable& grid) {
  std::unordered_map<std::string, int> m;
  for (int r = 1; r < grid.row_count(); ++r) m[grid.cell(0, r)] = r;
  return m;
}

// Returns the row of key, appending one if there is none. The index is extended together with the
// grid, so a second event with the same key in one run finds the new row and does not add another.
int find_or_add(WorkTable& grid, std::unordered_map<std::string, int>& index, const std::string& key) {
  auto it = index.find(key);
  if (it != index.end()) return it->second;
  const int r = grid.row_count();
  grid.set_row_count(r + 1);
  grid.clear_row(r);
  grid.set_cell(0, r, key);
  index.emplace(key, r);
  return r;
}

// The delimiter follows each cell, the last included, so a 31-column row has 31 of them before the
// row end.
std::string line_of(const WorkTable& grid, int r) {
  std::string line;
  for (int c = 0; c < grid.col_count(); ++c) {
    line += grid.cell(c, r);
    line += delimit;
  }
  line += rowdelimit;
  return line;
}

std::string iso_date(platform::TDateTime t) {
  const platform::DateParts p = platform::decode(t);
  return fmt::format("{:04}-{:02}-{:02}", p.year, p.month, p.day);
}

// Paths are held as UTF-8 while the messages that carry them are cp1252.
std::string text_of(const std::string& path) { return platform::utf8_to_cp1252(path); }

}  // namespace

std::string evgrid_file(std::string_view postfix) { return "evgrid" + std::string(postfix) + ".dat"; }
std::string vmevgrid_file(std::string_view postfix) { return "vmevgrid" + std::string(postfix) + ".dat"; }

char merge_status(char current, char incoming) {
  // The position in this string is the rank. With 'M' (3) in the cell, an incoming 'C' (2) changes
  // nothing, while 'F' (4) replaces it.
  static constexpr std::string_view kOrder = "PSCMF";
  // 0 stands for an empty cell, which takes any letter, even one outside the list.
  if (current == 0) return incoming;
  const size_t in = kOrder.find(incoming);
  if (in == std::string_view::npos) return current;
  const size_t cur = kOrder.find(current);
  // A listed letter displaces an unlisted one: 'I' followed by 'C' gives 'C', while 'C' followed
  // by 'I' was already settled above and stays 'C'.
  if (cur == std::string_view::npos) return incoming;
  return in > cur ? incoming : current;
}

// A missing file and an unreadable one must stay distinct: the first starts a new grid, the second
// throws, so that the update ends before save_grid could replace the old history.
std::optional<std::vector<std::string>> read_grid_lines(const std::string& path) {
  if (!platform::file_exists(path)) return std::nullopt;
  const long long size = platform::file_size(path);
  if (size > kMaxGridFile) throw std::runtime_error(text_of(path) + " is too large for a grid (" +
                                                    std::to_string(size) + " bytes)");
  std::string err;
  const std::optional<std::string> bytes = platform::read_file(path, static_cast<size_t>(kMaxGridFile), &err);
  if (!bytes) throw std::runtime_error("cannot read " + text_of(path) + ": " + err);
  return split_text_lines(*bytes);
}

void save_grid(const std::string& path, const WorkTable& grid) {
  struct Line {
    std::string key, text;
  };
  std::vector<Line> rows;
  for (int r = 1; r < grid.row_count(); ++r) {
    bool used = false;
    // Just the 30 day columns decide. A key, or the node in column 31 of the VM grid, does not
    // keep a row alive.
    for (int c = 1; c <= kGridDays && !used; ++c) used = !grid.cell(c, r).empty();
    if (!used) continue;
    std::string text = line_of(grid, r);
    // Braced initialisers are evaluated left to right, so the upper-case key is built before text
    // is moved away.
    rows.push_back({platform::upper1252(text), std::move(text)});
  }
  // Stable, so rows whose lines differ at most in case keep their grid order.
  std::stable_sort(rows.begin(), rows.end(), [](const Line& a, const Line& b) { return a.key < b.key; });
  std::vector<std::string> lines{line_of(grid, 0)};
  for (Line& l : rows) lines.push_back(std::move(l.text));
  std::string err;
  if (!platform::save_file_atomic(path, join_text_lines(lines), &err))
    throw std::runtime_error("cannot write " + text_of(path) + ": " + err);
}

std::string vm_backup_range(platform::TDateTime now) {
  // Dropping the time of day makes the subtraction land on a whole date: 46372.25 becomes 46372,
  // 2026-12-16, and the range starts on 2026-12-15.
  const platform::TDateTime today = platform::date_of(now);
  return " between '" + iso_date(today - 1) + " 00:00:00' and '" + iso_date(today) + " 23:59:59'";
}

std::string vmware_vm_name(std::string_view filespace) {
  const size_t p = filespace.find('-');
  return p == std::string_view::npos ? std::string() : std::string(filespace.substr(p + 1));
}

std::string hyperv_vm_name(std::string_view filespace) {
  const size_t p = filespace.find("}\\");
  if (p == std::string_view::npos) return "";
  const std::string_view rest = filespace.substr(p + 2);
  // Without a closing backslash find gives npos, and substr then takes the whole rest:
  // "{4C1D}\VM1" still yields "VM1".
  return std::string(rest.substr(0, rest.find('\\')));
}

void update_evgrid(int s, const std::string& dir, std::string_view postfix, int day, WorkTable& qgrid) {
  trace("123 Entering update_evgrid");
  PooledGrid held = getgrid();
  WorkTable& grid = *held;
  try {
    const std::string path = dir + evgrid_file(postfix);
    load_grid(path, grid, kEvGridCols);
    // The header holds just the day of the month, so the newest column is compared as text, "15"
    // with "15". The blank header of a new grid matches no day.
    if (grid.cell(kGridDays, 0) == std::to_string(day)) {
      trace("123 Leaving update_evgrid because this day (" + std::to_string(day) + ") has already been done");
      return;
    }
    // Keys of the older form join schedule and node with a hyphen.
    for (int r = 1; r < grid.row_count(); ++r) {
      std::string& key = grid.cell_ref(0, r);
      if (key.find(' ') != std::string::npos) continue;
      // The last hyphen is taken, so "A-B-NODE1" becomes "A-B NODE1". Keys that already contain a
      // blank are left as they are. This has to happen before rows_by_key, or events would miss
      // the old rows and add second ones.
      const size_t h = key.rfind('-');
      if (h != std::string::npos) key[h] = ' ';
    }
    shift_days(grid, day);
    std::unordered_map<std::string, int> index = rows_by_key(grid);
    // With no rows the shifted grid is still saved under the new day, which is how rows without
    // events age out.
    const int rows = localquery("123", s, kEventQuery, qgrid);
    for (int i = 0; i < rows; ++i) {
      const std::string& status = qgrid.cell(4, i);
      // An event without a status adds no row, and the first-letter access below needs a non-empty
      // text.
      if (status.empty()) continue;
      const char letter = platform::upper1252(status.substr(0, 1))[0];
      const int r = find_or_add(grid, index, qgrid.cell(2, i) + " " + qgrid.cell(3, i));
      std::string& cell = grid.cell_ref(kGridDays, r);
      // Several events of one key fold into one letter: "Completed" and then "Failed" leaves "F",
      // in either order.
      cell = std::string(1, merge_status(cell.empty() ? '\0' : cell[0], letter));
    }
    save_grid(path, grid);
  } catch (const std::exception& e) {
    // The save is the last step of the try block, so an exception before it leaves the file as it
    // was.
    trace(std::string("123 update_evgrid exception : ") + e.what(), true);
  }
  trace("123 Leaving update_evgrid");
}

void update_vmevgrid(int s, const std::string& dir, std::string_view postfix, int day, platform::TDateTime now,
                     WorkTable& qgrid) {
  trace("123 Entering update_VMevgrid, postfix=" + std::string(postfix));
  PooledGrid held = getgrid();
  WorkTable& grid = *held;
  try {
    const std::string path = dir + vmevgrid_file(postfix);
    load_grid(path, grid, kVmEvGridCols);
    if (grid.cell(kGridDays, 0) == std::to_string(day)) {
      trace("123 Leaving update_vmevgrid because this day (" + std::to_string(day) + ") has already been done");
      return;
    }
    shift_days(grid, day);
    std::unordered_map<std::string, int> index = rows_by_key(grid);
    const std::string range = vm_backup_range(now);
    struct Source {
      const char* sql;
      std::string (*vm)(std::string_view);
    };
    // The VMware rows are fully merged before the Hyper-V query reuses qgrid. A VM found by both
    // selects shares one row, and the later node stays.
    for (const Source& src : {Source{kVmwareSelect, vmware_vm_name}, Source{kHypervSelect, hyperv_vm_name}}) {
      const int rows = localquery("123", s, std::string(src.sql) + range, qgrid);
      for (int i = 0; i < rows; ++i) {
        const std::string vm = src.vm(qgrid.cell(0, i));
        if (vm.empty()) continue;
        const int r = find_or_add(grid, index, vm);
        // The node is overwritten at each hit, so a VM that moved from DM0 to DM2 shows DM2 for
        // its whole row.
        grid.set_cell(kVmEvGridCols - 1, r, qgrid.cell(1, i));
        grid.set_cell(kGridDays, r, "1");
      }
    }
    save_grid(path, grid);
  } catch (const std::exception& e) {
    trace(std::string("123 update_vmevgrid exception : ") + e.what(), true);
  }
  trace("123 Leaving update_VMevgrid");
}

// Case matters: 'c' is white. update_evgrid stores upper-case letters.
std::string getcolor(char letter) {
  switch (letter) {
    case 'C': return "00FF00";
    case 'F': return "FF0000";
    case 'I':
    case 'P':
    case 'S': return "0000FF";
    case 'M': return "FFFF00";
    default: return "FFFFFF";
  }
}

}  // namespace qorv::core
