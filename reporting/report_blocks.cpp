/*
 * Builds the HTML pieces of the report's sections from strings and from the history grid in the
 * RepContext. Most functions return markup or fill a bar string, while addnotes sends its rows on
 * through addline. The context carries the shared state: the section counter, the grid, the list
 * of comment files and barlist, a scratch list that is emptied after use. load_history_grid has to
 * fill the grid before a bar is asked for, since the bar functions only search what is there.
 */
#include "reporting/report_blocks.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/log/trace.h"
#include "core/mail/html_head.h"
#include "core/records/record_lists.h"
#include "core/text/html_cells.h"
#include "core/text/row_text.h"
#include "core/text/tsm_dates.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "reporting/report_routing.h"

namespace qorv::reporting {

namespace {
constexpr const char* kTableOpen =
    "<table cellSpacing=\"0\" cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">";
constexpr const char* kBarOpen = "<table border=\"1\" cellspacing=\"0\" width=\"100%\" cellpadding=\"0\"><tr>";
constexpr const char* kBarClose = "</tr></table>";

std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i) out += "\r\n";
    out += lines[i];
  }
  return out;
}

// An empty text counts as a blank, so a missing status still yields a letter for getcolor.
// Upper-casing lets "failed" colour like "Failed".
char first_upper(std::string_view s) {
  if (s.empty()) return ' ';
  const std::string u = platform::upper1252(s.substr(0, 1));
  return u.empty() ? ' ' : u[0];
}

int day_of_month(platform::TDateTime t) { return platform::decode(t).day; }
}  // namespace

// The number serves both the button's toggle call and the id of the div, so the two must stay
// equal. Inline mails get no button but still use up a number. The table and div stay open until
// the caller adds kSectionClose.
std::string sectionheader(RepContext& c, const std::string& title) {
  const int n = c.sectionno++;
  std::string s = c.inline_mails()
                      ? "<DIV class=parahead>" + title + "</DIV>"
                      : fmt::format("<DIV class=parahead><button class=but onclick=\"toggle('{}');\"> Show/hide </button>    ",
                                    n) + title + "</DIV>";
  return s + fmt::format("<div id=\"{}\" name=\"togsection\">", n) + kTableOpen;
}

std::string column_titles(const std::vector<std::string>& titles) {
  std::string s = "<tr>";
  for (size_t i = 0; i < titles.size(); ++i) s += (i ? core::nexttd("head", -1) : core::tdclass("head", -1)) + titles[i];
  return s + "</td></tr>";
}

std::string data_row(const std::vector<std::string>& cells, int r) {
  std::string s = "<tr>";
  for (size_t i = 0; i < cells.size(); ++i) {
    // nexttd closes the cell before it, so the first cell needs tdclass instead. A cell with its
    // own boundary therefore cannot stand first.
    if (i == 0)
      s += core::tdclass("", r) + cells[i];
    else if (cells[i].rfind("</td>", 0) == 0)
      s += cells[i];
    else
      s += core::nexttd("", r) + cells[i];
  }
  return s + "</td></tr>";
}

std::string getcellclass(char kind, std::string_view value, int row) {
  std::string cls;
  if (!value.empty()) {
    const char f = value[0];
    if (kind == 'A') {
      if (f == 'N') cls = "error1";
      else if (f == 'Y') cls = "ok1";
    } else if (kind == 'B') {
      if (f == 'C') cls = "ok";
      else if (f == 'F') cls = "error";
      else if (f == 'M') cls = "warn";
      else if (f == 'P' || f == 'S') cls = "sev";
    }
  }
  // The class was chosen from the raw first character; escaping earlier would turn a leading "<"
  // into "&". A cell with a status class passes row -1, which leaves out the odd or even row
  // class.
  const std::string v = core::html_escape(value);
  return cls.empty() ? core::nexttd("", row) + v : core::nexttd(cls, -1) + v;
}

bool load_history_grid(RepContext& c, const std::string& file, std::string* error) {
  core::WorkTable& g = *c.historygrid;
  g.clear();
  g.set_col_count(31);
  g.set_row_count(1);
  const std::string path = c.serverdir + file;
  // No folder or no file is not an error: the grid keeps only its title row, and the bar searches,
  // which start at row 1, find nothing.
  if (c.serverdir.empty() || !platform::file_exists(path)) return true;
  std::string err;
  auto bytes = platform::read_file(path, static_cast<size_t>(-1), &err);
  if (!bytes) {
    if (error) *error = err.empty() ? "cannot read " + file : err;
    return false;
  }
  c.barlist = core::split_text_lines(*bytes);
  core::strlisttogrid(c.barlist, g);
  c.barlist.clear();
  return true;
}

bool getevgriddata(RepContext& c, std::string_view node, std::string_view schedule, std::string_view status,
                   std::string_view schedstart, std::string& bar) {
  try {
    core::WorkTable& g = *c.historygrid;
    c.barlist.clear();
    c.barlist.emplace_back(kBarOpen);
    const std::string rowname = std::string(schedule) + " " + std::string(node);
    const platform::TDateTime now = platform::now();
    int day = day_of_month(now);
    if (schedstart.size() >= 4) {
      platform::TDateTime t = 0;
      if (core::decode1(schedstart, t)) day = day_of_month(t);
    }
    int r = -1;
    for (int i = 1; i < g.row_count(); ++i)
      if (platform::same_text(g.cell_view(0, i), rowname)) {
        r = i;
        break;
      }
    if (r < 0) {
      c.barlist.clear();
      return false;
    }
    const std::string daytext = std::to_string(day);
    // Columns 16 to 30 hold the last fifteen days. For an event of today the walk starts at 17, so
    // 14 cells and the event's own make 15. For an earlier day it starts at 16 and stops before
    // the column titled with that day: with day 13 in column 29, cells 16 to 28 are drawn. Only
    // the day of the month is compared.
    for (int col = day_of_month(now) == day ? 17 : 16; col <= 30 && g.cell_view(col, 0) != daytext; ++col) {
      std::string_view cell = g.cell_view(col, r);
      // The blank is stored in the grid itself, so the view points at text that outlives this
      // statement, and the cell stays blank for later bars.
      if (cell.empty()) cell = g.cell_ref(col, r) = " ";
      c.barlist.push_back("<td bgcolor=\"#" + getcolor(first_upper(cell)) + "\">&nbsp;</td>");
    }
    c.barlist.push_back("<td bgcolor=\"#" + getcolor(first_upper(status)) + "\" bordercolor=\"#FF0000\" >&nbsp;</td>");
    c.barlist.emplace_back(kBarClose);
    // The caller's bar is set only here, so a false return leaves its old text in place.
    bar = join_lines(c.barlist);
    c.barlist.clear();
    return true;
  } catch (const std::exception& e) {
    core::trace(std::string("100 getevgriddata exception : ") + e.what(), true);
    c.barlist.clear();
    return false;
  }
}

void getvmevgriddata(RepContext& c, std::string_view vm, std::string& bar) {
  try {
    core::WorkTable& g = *c.historygrid;
    c.barlist.clear();
    c.barlist.emplace_back(kBarOpen);
    // The search does not stop at the first match: each matching row adds its own fifteen cells to
    // the same bar.
    for (int r = 1; r < g.row_count(); ++r) {
      if (!platform::same_text(g.cell_view(0, r), vm)) continue;
      for (int col = 16; col <= 30; ++col) {
        std::string_view cell = g.cell_view(col, r);
        if (cell.empty()) cell = g.cell_ref(col, r) = " ";
        c.barlist.push_back(std::string("<td bgcolor=\"#") + (cell[0] == '1' ? "00FF00" : "FFFFFF") + "\">&nbsp;</td>");
      }
    }
    c.barlist.emplace_back(kBarClose);
    bar = join_lines(c.barlist);
    c.barlist.clear();
  } catch (const std::exception& e) {
    core::trace(std::string("122 tdailyrepitem10 exception 2 : ") + e.what(), true);
    c.barlist.clear();
  }
}

namespace {
// The comment files of the server's folder by upper-cased node name, read once a run: node names
// on disk keep the spelling a client gave them.
void scan_comment_files(RepContext& c) {
  c.comment_files.clear();
  c.comment_files.emplace("", "");  // marks the folder as scanned
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(c.serverdir, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const std::string name = platform::upper1252(platform::utf8_to_cp1252(e.path().filename().string()));
    // Seven is the length of "NC_" plus ".TXT", so a longer name has a node part: "nc_Node1.txt"
    // has 12 characters and gives the 5 from position 3, "NODE1".
    if (name.size() <= 7 || name.rfind("NC_", 0) != 0 || name.substr(name.size() - 4) != ".TXT") continue;
    c.comment_files.emplace(name.substr(3, name.size() - 7), e.path().string());
  }
}
}  // namespace

void addnotes(RepContext& c, int section, std::string_view node, int r, int span, int mode) {
  if (!c.snap.settings.report_node_notes() || c.serverdir.empty() || node.empty()) return;
  if (c.comment_files.empty()) scan_comment_files(c);
  auto it = c.comment_files.find(platform::upper1252(node));
  if (it == c.comment_files.end() || it->second.empty()) return;
  auto bytes = platform::read_file(it->second);
  if (!bytes) return;
  std::vector<std::string> lines = core::split_text_lines(*bytes);
  if (lines.empty()) return;
  // The stamp line of the comment command is not shown; a file of one line shows that line.
  if (lines.size() > 1 && lines.back().rfind("$", 0) == 0) lines.pop_back();
  std::string open = "<tr>" + core::tdclass("", r);
  // Drops the closing ">" of the cell tag so that colspan can be added: "<td class=tabeven>"
  // becomes "<td class=tabeven colspan=\"7\">".
  open.pop_back();
  addline(c, section, open + fmt::format(" colspan=\"{}\">", span) + core::html_escape(lines[0]), mode, node);
  for (size_t i = 1; i < lines.size(); ++i) addline(c, section, "<BR>" + core::html_escape(lines[i]), mode, node);
  addline(c, section, "</td></tr>", mode, node);
}

}  // namespace qorv::reporting
