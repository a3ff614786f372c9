// The tab-mode walk of a command's output into a work table while the output arrives: each line
// is looked at once, when it is complete, and no copy of the whole output is made.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/channel/output_walk.h"
#include "core/text/work_table.h"

namespace qorv::core {

// The output is kept in blocks that become the table's texts; a line is never split between
// two of them. A complete line is made Windows-1252 in place (it only shrinks), and once the head
// is known each line after it becomes a row of views into its block: the table is the one that
// walk_output's rows of the whole text make through strlisttogrid, with the same outcome, line
// count, head and first lines.
class StreamedRows {
 public:
  StreamedRows(WorkTable& grid, WalkRules rules, bool interactive, std::string_view command_line);
  // Starts over with an empty table (a new try of the command, or output that is not used).
  void reset();
  // The next piece of output; false once the expired-password text showed in the first ten lines.
  bool feed(std::string_view piece);
  // The output has ended: its last line without LF is taken and the table's counts are set.
  void finish();
  bool finished() const { return finished_; }

  size_t line_count() const { return lines_; }
  // The first kHeadSearchLines lines (views into the table's texts).
  const std::vector<std::string_view>& first() const { return first_; }
  size_t head() const { return head_; }
  const WalkOutcome& outcome() const { return outcome_; }
  int rows() const { return rows_; }

 private:
  // The line from at to end in the last block (end at its LF when lf).
  void take_line(size_t at, size_t end, bool lf);
  void decide_head(bool ended);
  // converted: the line is Windows-1252 already.
  void body_line(size_t block, size_t at, size_t len, bool converted);
  void end_walk(WalkOutcome w);

  WorkTable& grid_;
  WalkRules rules_;
  bool interactive_;
  std::string command_line_;

  std::vector<std::string> blocks_;  // the last one is being filled
  size_t line_at_ = 0;               // where the line not yet complete begins in the last block
  size_t lines_ = 0;                 // complete lines
  bool partial_ = false;             // bytes after the last LF (once the walk has ended)
  bool expired_ = false;

  // Until the head is known the complete lines are kept as (block, start, length).
  struct Pending {
    size_t block, at, len;
  };
  std::vector<Pending> pending_;
  size_t next_head_try_ = 2 * kHeadSearchLines + 1;
  bool head_known_ = false;
  size_t head_ = 0;
  std::vector<std::string> first_text_;
  std::vector<std::string_view> first_;

  bool data_ = true;
  bool walk_done_ = false;
  WalkOutcome outcome_;
  int rows_ = 0;
  int last_cells_ = -1;
  std::vector<uint32_t> row_text_;
  bool finished_ = false;
};

}  // namespace qorv::core
