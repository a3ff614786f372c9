/*
 * Holds the state the items of one consolidated run share and turns the rows they stored into HTML
 * tables. An item collects by calling addrow for a result row and then set for its cells, because
 * set and addnote both write to the last stored row. Writing comes later: buildheader opens a DIV
 * and a table, getdatax adds the rows of one server slot or of all, and getfooter closes both.
 * Text cells are stored raw and escaped at that point. The comment files behind the notes are
 * listed once per slot and kept until forget_comment_files.
 */
#include "reporting/report_item.h"

#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/mail/html_head.h"
#include "core/records/record_lists.h"
#include "core/text/html_cells.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::reporting {

namespace {
constexpr const char* kTableOpen =
    "<table cellSpacing=\"0\" cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">";
constexpr size_t kStatusChars = 99;

// The class of a status cell; empty for a value that picks none (then the cell is drawn as its
// marker and value, as the text it stands for).
std::string status_class(CellKind k, std::string_view v) {
  // Only the first letter counts, and its case matters: "YES" gives ok1, while "maybe" gives no
  // class and getdatax then draws "#Amaybe".
  if (v.empty()) return {};
  const char f = v[0];
  if (k == CellKind::Answer) return f == 'N' ? "error1" : f == 'Y' ? "ok1" : "";
  if (f == 'C') return "ok";
  if (f == 'F') return "error";
  if (f == 'M') return "warn";
  return "sev";
}
}  // namespace

ItemUnit::ItemUnit() : itemgrid(core::getgrid()) {
  query = [](int slot, const std::string& q, core::WorkTable& g) { return core::localquery("122", slot, q, g); };
}

SelectContext ItemUnit::select_context(int slot) const {
  SelectContext x;
  x.level = servers[static_cast<size_t>(slot)].tsmvers;
  x.zos = servers[static_cast<size_t>(slot)].os390 != 0;
  // The context points into this unit, so it must not outlive it. Unlike servname, this method
  // expects a slot already in range.
  x.settings = &settings;
  return x;
}

std::string ItemUnit::servname(int slot) const {
  return slot >= 0 && slot < core::kSlots ? servers[static_cast<size_t>(slot)].name() : std::string();
}

std::string ItemUnit::comment_file(int slot, std::string_view node) {
  if (slot < 0 || slot >= core::kSlots || node.empty()) return {};
  const auto s = static_cast<size_t>(slot);
  if (serverdirs[s].empty()) return {};
  // The flag is set before the scan, so a folder that cannot be read counts as having no notes
  // until forget_comment_files.
  if (!scanned_[s]) {
    // Node names on disk keep the spelling a client gave them.
    scanned_[s] = true;
    comments_[s].clear();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(serverdirs[s], ec)) {
      if (!e.is_regular_file(ec)) continue;
      const std::string name = platform::upper1252(platform::utf8_to_cp1252(e.path().filename().string()));
      // "NC_" and ".TXT" take 7 characters, so a name must be longer to hold a node: nc_Node1.txt
      // has 12 and gives the 5 of NODE1.
      if (name.size() <= 7 || name.rfind("NC_", 0) != 0 || name.substr(name.size() - 4) != ".TXT") continue;
      // emplace keeps the first entry, so of two files whose names differ only in case the one
      // listed first wins.
      comments_[s].emplace(name.substr(3, name.size() - 7), e.path().string());
    }
  }
  auto it = comments_[s].find(platform::upper1252(node));
  return it == comments_[s].end() ? std::string() : it->second;
}

void ItemUnit::forget_comment_files() {
  for (auto& m : comments_) std::map<std::string, std::string>().swap(m);
  scanned_.fill(false);
}

void tdailyrepitem::clear() {
  // Swapping with an empty vector frees the capacity, which clear() on the vector would keep.
  std::vector<ItemRow>().swap(store_);
  gridpoi = -1;
}

void tdailyrepitem::getfooter(std::vector<std::string>& res) { res.emplace_back("</table></DIV>"); }

void tdailyrepitem::addrow(int s) {
  store_.push_back(ItemRow{s, {}});
  gridpoi = static_cast<int>(store_.size()) - 1;
}

void tdailyrepitem::adddata1(int s, std::string data1) {
  addrow(s);
  set(0, std::move(data1));
}

ItemCell& tdailyrepitem::cell(int col) {
  // Needs a stored row, so addrow comes first. The reference holds until the row is widened or
  // another row is added.
  std::vector<ItemCell>& cells = store_.back().cells;
  if (static_cast<int>(cells.size()) <= col) cells.resize(static_cast<size_t>(col) + 1);
  return cells[static_cast<size_t>(col)];
}

void tdailyrepitem::set(int col, std::string v, CellKind k) {
  ItemCell& c = cell(col);
  c.kind = k;
  c.value = std::move(v);
}

void tdailyrepitem::addnote(std::string_view node, int s, int col, int /*row*/) {
  if (store_.empty()) return;
  set(col, "", CellKind::Markup);
  if (!unit_.flag(core::tsetrec::kReportNodeNotes)) return;
  const std::string path = unit_.comment_file(s, node);
  if (path.empty()) return;
  auto bytes = platform::read_file(path);
  if (!bytes) return;
  std::vector<std::string> lines = core::split_text_lines(*bytes);
  if (lines.empty()) return;
  // The last line is the stamp of the command that saved the note; a file of one line shows it.
  if (lines.size() > 1) lines.pop_back();
  // col equals the number of data columns, and the server column adds one: with three data columns
  // col is 3 and the note spans 4.
  std::string note = fmt::format("<tr><td class=tabwarn colspan=\"{}\">", col + 1) + core::html_escape(lines[0]);
  for (size_t i = 1; i < lines.size(); ++i) note += "<BR>" + core::html_escape(lines[i]);
  set(col, note + "</td></tr>", CellKind::Markup);
}

bool tdailyrepitem::hasdata(int serv) const {
  if (serv == -1) return !store_.empty();
  for (const ItemRow& r : store_)
    if (r.slot == serv) return true;
  return false;
}

std::string tdailyrepitem::buildheader(const std::string& txt) const {
  // txt goes in as markup, since a title may carry tags of its own. The button passes myid to
  // toggle, the id of the DIV opened below.
  std::string s = unit_.flag(core::tsetrec::kReportMailInline) ? "<DIV class=parahead>" + txt + "</DIV>"
                                 : "<DIV class=parahead><button class=but onclick=\"toggle('" + myid +
                                       "');\"> Show/hide </button>    " + txt + "</DIV>";
  return s + "<div id=\"" + myid + "\" name=\"togsection\">" + kTableOpen;
}

std::string tdailyrepitem::title_row(const std::vector<std::string>& titles) {
  std::string s = "<tr>" + core::tdclass("head", -1) + "Server";
  for (const std::string& t : titles) s += core::nexttd("head", -1) + t;
  return s + "</td></tr>";
}

void tdailyrepitem::getdatax(std::vector<std::string>& res, int serv, int last, bool notes) {
  try {
    for (int r = 0; r <= gridpoi; ++r) {
      const ItemRow& row = store_[static_cast<size_t>(r)];
      if (serv != -1 && row.slot != serv) continue;
      // The shade follows the row's place in the store, not in the output, so neighbouring lines
      // of one server can share a shade.
      std::string line = "<tr>" + core::tdclass("", r) + core::html_escape(unit_.servname(row.slot));
      for (int c = 0; c <= last; ++c) {
        static const ItemCell kEmpty;
        const ItemCell& v = c < static_cast<int>(row.cells.size()) ? row.cells[static_cast<size_t>(c)] : kEmpty;
        switch (v.kind) {
          case CellKind::Text:
            line += core::nexttd("", r) + core::html_escape(v.value);
            break;
          case CellKind::Markup:
            line += core::nexttd("", r) + v.value;
            break;
          case CellKind::Answer:
          case CellKind::Status: {
            const std::string cls = status_class(v.kind, v.value);
            if (cls.empty())
              line += core::nexttd("", r) + (v.kind == CellKind::Answer ? "#A" : "#B") + core::html_escape(v.value);
            else
              line += core::nexttd(cls, -1) + core::html_escape(std::string_view(v.value).substr(0, kStatusChars));
            break;
          }
        }
      }
      res.push_back(line + "</td></tr>");
      // The cell after the last column is a whole table row of its own, so it follows the finished
      // line. An empty one means no note.
      if (notes && last + 1 < static_cast<int>(row.cells.size()) && !row.cells[static_cast<size_t>(last) + 1].value.empty())
        res.push_back(row.cells[static_cast<size_t>(last) + 1].value);
    }
  } catch (const std::exception& e) {
    core::trace(std::string("122 tdailyrepitem getdatax exception 1 : ") + e.what(), true);
  }
}

void tdailyrepitem::trace_exception(int step, const std::string& what) const {
  core::trace(fmt::format("122 tdailyrepitem{:02} exception {} : {}", number(), step, what), true);
}

}  // namespace qorv::reporting
