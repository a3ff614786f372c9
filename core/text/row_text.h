// The row text format between lines and work tables: each cell is followed by #7, each row
// ends with #6 right after its last #7 ("a#7b#7c#7#6"); and the blank-separated word splitter.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/row_text.h"
#include "core/text/work_table.h"

namespace qorv::core {

// Empties the list and writes one line per row of the grid (row_count rows of col_count cells).
void gridtostrlist(const WorkTable& grid, std::vector<std::string>& list);
// Parses row text lines into the grid (its earlier cells are emptied; the tag stays) and
// returns the number of rows; the column count becomes the cell count of the last row, 1 when
// there is none. A line cut short keeps the cells it has (text after its last #7 is a last
// cell); a line without any #7 is skipped; either is error-logged once per call. 0 with the
// error-log line "strlisttogrid exception : ..." when the parse fails.
// The grid keeps the cells as views into one copy of the lines (read them with cell_view).
int strlisttogrid(const std::vector<std::string>& list, WorkTable& grid);
// The same for a list handed over: the grid keeps the lines themselves, nothing is copied.
int strlisttogrid(std::vector<std::string>&& list, WorkTable& grid);
// One row text line of the given cells.
std::string row_line(std::initializer_list<std::string_view> cells);

// Splits the text at blanks into at most max words (runs of blanks are one separator); the
// last word is the trimmed rest. After each word only the next 255 characters are kept.
// At least one word (maybe empty) for max >= 1.
std::vector<std::string> splitwords(std::string_view text, int max);

}  // namespace qorv::core
