// `tdailyrepitem`: the base of the consolidated report's items. Each item knows one check of a
// TSM server and keeps the rows it found for every server, each row tagged with its server's
// slot; the report writes one table of them per item. `ItemUnit` is their shared state for one
// run: the snapshot of the records it reads, the node filters, the query road and the servers
// of the definition being written.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/records/report_definition.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/text/grid_pool.h"
#include "reporting/select_context.h"

namespace qorv::reporting {

// A stored cell. Status cells carry their kind beside the value, so that a TSM value beginning
// with "#A" or "#B" stays a plain text; markup cells (history bars, note rows) are the
// report's own HTML, every other cell is escaped when written.
enum class CellKind : uint8_t { Text, Answer, Status, Markup };
struct ItemCell {
  CellKind kind = CellKind::Text;
  std::string value;
};

struct ItemRow {
  int slot = 0;
  std::vector<ItemCell> cells;  // the data columns 0..last, then the note or raw byte count
};

// Runs one select or command on the server of a slot into the grid: its rows, 0 or less for
// none or a failure (`localquery` with the trace tag "122" unless a test sets its own).
using ItemQueryFn = std::function<int(int slot, const std::string& query, core::WorkTable& grid)>;

struct ItemUnit {
  ItemUnit();

  core::tsetrec settings;
  core::tservtable servers{};
  core::tdreparray defs{};
  std::array<std::vector<std::string>, core::kSlots> nodefilters;
  std::array<std::string, core::kSlots> serverdirs;  // with trailing "/", empty without a folder
  std::array<bool, core::kSlots> repservers{};      // the slots of the definition being written
  core::PooledGrid itemgrid;
  ItemQueryFn query;

  int32_t setting(int k) const { return settings.int_[static_cast<size_t>(k)]; }
  bool flag(int k) const { return settings.bol[static_cast<size_t>(k)] != 0; }
  SelectContext select_context(int slot) const;
  std::string servname(int slot) const;
  // The node's comment file in the server's folder, whatever the case of its name on disk;
  // empty when there is none.
  std::string comment_file(int slot, std::string_view node);
  // Forgets the folders' comment files (read again at the next lookup).
  void forget_comment_files();

 private:
  std::array<std::map<std::string, std::string>, core::kSlots> comments_;
  std::array<bool, core::kSlots> scanned_{};
};

class tdailyrepitem {
 public:
  tdailyrepitem(ItemUnit& unit, std::string pid) : myid(std::move(pid)), unit_(unit) {}
  virtual ~tdailyrepitem() = default;
  tdailyrepitem(const tdailyrepitem&) = delete;
  tdailyrepitem& operator=(const tdailyrepitem&) = delete;

  // Empties the store and gives its memory back.
  virtual void clear();
  // Runs the check on server slot s and appends its rows; catches its own exceptions.
  virtual void collectdata(int s) {}
  virtual void getheader(std::vector<std::string>& res) {}
  virtual void getdata(std::vector<std::string>& res, int serv) { getdatax(res, serv, 0, false); }
  virtual void getfooter(std::vector<std::string>& res);

  void addrow(int s);
  void adddata1(int s, std::string data1);
  // The note row of node into column col of the last stored row (empty without one).
  void addnote(std::string_view node, int s, int col, int row);
  // True when a stored row belongs to serv (any row for -1).
  bool hasdata(int serv) const;
  std::string buildheader(const std::string& txt) const;
  // One table row per stored row of serv (all rows for -1): the server and columns 0..last,
  // with the note rows when notes.
  void getdatax(std::vector<std::string>& res, int serv, int last, bool notes);

  // The column-title row: "Server" and the titles (the report's own texts).
  static std::string title_row(const std::vector<std::string>& titles);

  const std::string myid;
  int num = 0;
  int gridpoi = -1;
  const std::vector<ItemRow>& rows() const { return store_; }

 protected:
  ItemCell& cell(int col);  // of the last stored row, the row widened as needed
  void set(int col, std::string v, CellKind k = CellKind::Text);
  // "122 tdailyrepitem" + NN + " exception " + step + " : " + what, also to the error log.
  void trace_exception(int step, const std::string& what) const;
  int number() const { return std::stoi(myid.substr(2)); }

  ItemUnit& unit_;
  std::vector<ItemRow> store_;
};

}  // namespace qorv::reporting
