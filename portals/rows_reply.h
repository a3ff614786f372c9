// Rows replies (cells end at #7, #7 #6 ends a row) parsed into a work table in place: the text
// moves into the table, which keeps each cell's start in it. A reply may be parsed while it
// arrives, each part as far as it is complete.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/text/work_table.h"

namespace qorv::portals {

constexpr size_t kCellLimit = 10000;  // a longer rows cell is cut to 9,999

// A whole rows reply after the grid's reset; returns the rows (the grid's Tag and RowCount).
// No rows (an empty reply counts as "a", and a reply without a #6 has none): row 0 cleared.
int parse_rows_reply(std::string_view payload, core::WorkTable& grid);

// One rows reply into a grid: the bytes come whole (the constructor with the text) or as they
// arrive (the one with the size: data() takes them, arrived() is told how far they go). The
// grid's earlier content is put aside until the reply is over: finish() gives the reply's rows
// or, for a reply without a #6, the grid as it was with row 0 cleared (as parse_rows_reply);
// abandon() (or the destructor) gives the grid back as it was, for a reply that failed.
class RowsReplyParser {
 public:
  // How the blocks of the text are scanned: by the widest compares the processor has, or (for
  // tests of the other path) by the 16-byte ones every x86-64 has.
  enum class Scan { best, narrow };
  RowsReplyParser(core::WorkTable& grid, size_t size, Scan scan = Scan::best);
  RowsReplyParser(core::WorkTable& grid, std::string text, Scan scan = Scan::best);
  RowsReplyParser(const RowsReplyParser&) = delete;
  RowsReplyParser& operator=(const RowsReplyParser&) = delete;
  ~RowsReplyParser();

  // Where the reply's bytes go: room for the size given.
  char* data() { return p_; }
  // The first `got` bytes are there.
  void arrived(size_t got);
  // The reply ended after `got` bytes (its size, or fewer when it was cut short); returns the
  // rows.
  int finish(size_t got);
  void abandon();

 private:
  void begin(std::string text);
  // Takes every separator in [at_, avail) whose next byte is there too; at the end, all of
  // them and the last cell.
  void scan(size_t avail, bool end);

  core::WorkTable& grid_;
  const bool wide_;       // blocks by the wide path
  core::WorkTable kept_;  // the grid's earlier content
  bool open_ = true;      // neither finished nor abandoned
  bool has_end_ = false;  // a #6 anywhere in the reply: without one it has no rows
  size_t ends_checked_ = 0;
  bool reserved_ = false;
  char* p_ = nullptr;
  size_t n_ = SIZE_MAX;  // the text's end, once known
  size_t at_ = 0;        // scanned up to here
  size_t w_ = 0;         // where the next cell goes: behind c0_ once a cell was cut
  size_t c0_ = 0;        // the next cell's start in the text
  int rows_ = 0;
  int widest_ = 0;
};

}  // namespace qorv::portals
