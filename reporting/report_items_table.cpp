// The items that share the common course: one select (none when the server's level is outside
// the item's gate), each result row not caught by the node filter stored with its columns
// copied or cut at the fraction of their time stamps, and for the node items a note.
#include <fmt/format.h>

#include "core/nodes/name_filter.h"
#include "core/text/tsm_fields.h"
#include "reporting/item_selects.h"
#include "reporting/report_items.h"
#include "reporting/select_catalogue.h"
#include "reporting/storage_selects.h"

namespace qorv::reporting {

namespace {

// How a result column becomes a stored cell: as it is, through adjusttime, or typed as a status so
// that getdatax picks its colour from the value.
enum class Take : uint8_t { Plain, Time, Status };
struct Col {
  // The column of the select's result. The place of the Col in its list is the column of the
  // report, so item 7 with {0}, {2}, {3} skips result column 1.
  int from;
  Take take = Take::Plain;
};

// One item as data. titles and cols must be equally long, because title_row puts "Server" in front
// and getdatax writes one cell per Col after the server's name. The entries are filled by
// position, so a new field belongs at the end, with a default, or the existing entries shift.
struct TableItemDef {
  int id;
  std::string (*select)(const SelectContext&);
  std::string (*title)(const ItemUnit&);
  std::vector<std::string> titles;
  std::vector<Col> cols;
  int filter = -1;       // the result column of the node the node filter is matched against
  bool notes = false;    // the note of that node after each row
  bool devices = false;  // a z/OS server's ANR2939E answer stores nothing
};

// The titles show the clamped setting, not the raw one, so an out-of-range value in the record
// does not appear in the report.
std::string percent(const ItemUnit& u, int k) { return std::to_string(clamp_percent(u.setting(k))); }
std::string count(const ItemUnit& u, int k) { return std::to_string(clamp_count(u.setting(k))); }

const std::vector<TableItemDef>& table_items() {
  // Built at the first call and unchanged afterwards. Each TableItem keeps a reference to its
  // entry, which therefore stays valid for the life of the program.
  static const std::vector<TableItemDef> specs = {
      {7, [](const SelectContext&) { return admin_events_command(); },
       [](const ItemUnit&) { return std::string("The following administrative schedules have not completed :"); },
       {"Time", "Schedule", "Status"},
       {{0}, {2}, {3, Take::Status}}},
      {9, [](const SelectContext&) { return failed_nas_select(); },
       [](const ItemUnit&) { return std::string("Failed NAS backups"); },
       {"Nodename", "Schedule", "Start", "Stop"},
       {{0}, {1}, {2}, {3, Take::Time}},
       0},
      {11, [](const SelectContext&) { return failed_files_select(); },
       [](const ItemUnit&) { return std::string("Backups with failed files"); },
       {"Node", "Number of failed files"},
       {{0}, {1}},
       0},
      {12, filespaces_without_backup_select,
       [](const ItemUnit& u) {
         // Titles are made when the header is written, from the settings the unit holds at that
         // moment, not when the rows are collected.
         return "The following filespaces have not completed their backup within the last " + count(u, core::tsetrec::kNoBackupDays) + " days :";
       },
       {"Node", "Filespace name", "Last backup complete", "Contact", "Locked"},
       {{0}, {1}, {2, Take::Time}, {3}, {4}},
       0,
       true},
      {13, clients_out_of_contact_select,
       [](const ItemUnit& u) {
         return "The following clients have not been in contact with the server during the last " + count(u, core::tsetrec::kNoContactHours) +
                " hours :";
       },
       {"Node", "Last access", "Contact", "Locked"},
       {{0}, {1, Take::Time}, {2}, {3}},
       0,
       true},
      {14, [](const SelectContext&) { return item_clients_without_schedule_select(); },
       [](const ItemUnit&) { return std::string("The following clients have no associated schedule"); },
       {"Node", "Domain", "Contact"},
       {{0}, {1, Take::Time}, {2}},
       0,
       true},
      // The process number is no node: no filter, as the daily report's section.
      {15, [](const SelectContext&) { return failed_processes_select(); },
       [](const ItemUnit&) { return std::string("Failed processes"); },
       {"ID", "Start", "Stop", "Action", "Target"},
       {{0}, {1, Take::Time}, {2, Take::Time}, {3}, {4}}},
      {18, disk_pools_select,
       [](const ItemUnit& u) { return "The following DISK storagepools are more than " + percent(u, core::tsetrec::kDiskPoolPercent) + " % utilized"; },
       {"Storage pool", "Utilized percent"},
       {{0}, {1, Take::Time}}},
      {20, [](const SelectContext&) { return primary_unavailable_select(); },
       [](const ItemUnit&) {
         return std::string("The following primary pool volumes are in unavailable status and have no location :");
       },
       {"Volume", "Storage pool"},
       {{0}, {1, Take::Time}}},
      {21, [](const SelectContext&) { return copy_unavailable_select(); },
       [](const ItemUnit&) { return std::string("The following copypool volumes are in unavailable status :"); },
       {"Volume", "Storage pool"},
       {{0}, {1, Take::Time}}},
      {22, reclaim_select,
       [](const ItemUnit& u) {
         return "The following volumes are less than " + percent(u, core::tsetrec::kReclaimUtilPercent) + " % utilized. (Is reclaim working ?)";
       },
       {"Volume", "Storage pool", "% reclaimable"},
       {{0}, {1}, {2}}},
      {23, read_errors_select,
       [](const ItemUnit& u) { return "The following volumes have more than " + count(u, core::tsetrec::kVolReadErrors) + " read errors"; },
       {"Volume", "Storage pool", "Read errors"},
       {{0}, {1}, {2}}},
      {24, write_errors_select,
       [](const ItemUnit& u) { return "The following volumes have more than " + count(u, core::tsetrec::kVolWriteErrors) + " write errors"; },
       {"Volume", "Storage pool", "Write errors"},
       {{0}, {1}, {2}}},
      {25, [](const SelectContext&) { return error_state_select(); },
       [](const ItemUnit&) { return std::string("The following volumes are in error state"); },
       {"Volume", "Storage pool", "Status"},
       {{0}, {1}, {2}}},
      {26, [](const SelectContext&) { return drives_offline_select(); },
       [](const ItemUnit&) { return std::string("The following drives are not online :"); },
       {"Library", "Drive"},
       {{0}, {1}},
       -1,
       false,
       true},
      {27, [](const SelectContext&) { return paths_offline_select(); },
       [](const ItemUnit&) { return std::string("The following paths are not online :"); },
       {"Src. type", "Source", "Dest. type", "Destination", "Library", "Device"},
       {{0}, {1}, {2}, {3}, {4}, {5}},
       -1,
       false,
       true},
      {28, [](const SelectContext&) { return item_inactive_servers_select(); },
       [](const ItemUnit&) { return std::string("The following servers/storage agents are not active :"); },
       {"Server/storage agent", "Description", "Address", "Last access"},
       {{0}, {1}, {2}, {3, Take::Time}}},
      {32, item_filespaces_without_replication_select,
       [](const ItemUnit& u) {
         // replication_days takes a SelectContext, so a temporary one is made around the unit's
         // settings. Its level of 0 belongs to no server.
         return "The following filespaces have not completed their replication within the last " +
                std::to_string(replication_days(SelectContext{0, false, &u.settings})) + " days :";
       },
       {"Node", "Filespace name", "Contact", "Locked", "Last replication complete"},
       {{0}, {1}, {2}, {3}, {4, Take::Time}},
       0,
       true},
  };
  return specs;
}

// Runs one entry of the table. The id is built as "id" and two digits, for example "id07", and
// number() in the base reads the item number back from the third character on.
class TableItem : public tdailyrepitem {
 public:
  TableItem(ItemUnit& u, const TableItemDef& def) : tdailyrepitem(u, fmt::format("id{:02}", def.id)), def_(def) {}

  void collectdata(int s) override {
    try {
      const std::string select = def_.select(unit_.select_context(s));
      // An empty select is how an entry says that the server's level is outside its gate. Nothing
      // is sent and no row is stored.
      if (select.empty()) return;
      core::WorkTable& g = *unit_.itemgrid;
      // The grid belongs to the unit and is shared by the items, so the rows are copied into the
      // store before another query fills it. A failure gives 0 or less, and the loop below then
      // does not run.
      num = unit_.query(s, select, g);
      // The message arrives as an ordinary result row. Without this test its text would be stored
      // as the name of a library. The arguments of cell are column, then row.
      if (def_.devices && num > 0 && g.cell(0, 0).find("ANR2939E") != std::string::npos) return;
      const int last = static_cast<int>(def_.cols.size()) - 1;
      for (int r = 0; r < num; ++r) {
        const std::string node = def_.filter >= 0 ? g.cell(def_.filter, r) : std::string();
        // The filter is checked before addrow, so a dropped node leaves no empty row behind. With
        // the filter "LAB*" the node LAB01 is skipped. Items with filter -1 keep every result row.
        if (def_.filter >= 0 && core::matchesfilter(node, unit_.nodefilters[static_cast<size_t>(s)])) continue;
        // The row must exist before the first set, which writes to the last stored row.
        addrow(s);
        for (int c = 0; c <= last; ++c) {
          const Col& col = def_.cols[static_cast<size_t>(c)];
          const std::string& v = g.cell(col.from, r);
          switch (col.take) {
            case Take::Plain: set(c, v); break;
            case Take::Time: set(c, core::adjusttime(v)); break;
            case Take::Status: set(c, v, CellKind::Status); break;
          }
        }
        // The note goes in the column just after the data. Item 13 has four columns, so last is 3
        // and the note lies in column 4, where getdatax looks for it when getdata passes the same
        // last.
        if (def_.notes) addnote(node, s, last + 1, r);
      }
    } catch (const std::exception& e) {
      // Rows stored before the exception stay and are written with the report. The exception
      // itself goes to the trace and does not reach the caller.
      trace_exception(1, e.what());
    }
  }

  void getheader(std::vector<std::string>& res) override {
    res.push_back(buildheader(def_.title(unit_)));
    res.push_back(title_row(def_.titles));
  }

  void getdata(std::vector<std::string>& res, int serv) override {
    // last and notes must match what collectdata used, otherwise a note is missed or drawn as a
    // data cell.
    getdatax(res, serv, static_cast<int>(def_.cols.size()) - 1, def_.notes);
  }

 private:
  const TableItemDef& def_;
};

}  // namespace

std::unique_ptr<tdailyrepitem> make_table_item(ItemUnit& unit, int id) {
  // Ids without an entry, such as 8 or 16, give null, so a caller can tell that another maker has
  // to build the item.
  for (const TableItemDef& s : table_items())
    if (s.id == id) return std::make_unique<TableItem>(unit, s);
  return nullptr;
}

}  // namespace qorv::reporting
