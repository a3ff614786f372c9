// Cleaning of administrative-client output: lines, expired password, head stripping and the
// walk into rows or lines.
#include "core/channel/output_walk.h"

#include <cstring>

#include "core/base/row_text.h"
#include "core/channel/batch_command.h"

namespace qorv::core {

namespace {

bool begins_with_any(std::string_view line, std::initializer_list<std::string_view> heads) {
  for (auto h : heads)
    if (line.starts_with(h)) return true;
  return false;
}

bool has(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

// Index of the first of lines[from .. from+15] holding `what`, or npos.
size_t find_in_head(const std::vector<std::string_view>& lines, size_t from, std::string_view what) {
  size_t end = std::min(lines.size(), from + kHeadSearchLines);
  for (size_t i = from; i < end; ++i)
    if (has(lines[i], what)) return i;
  return std::string_view::npos;
}

}  // namespace

std::vector<std::string_view> split_client_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t pos = 0;
  while (pos < text.size()) {
    const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
    size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
    size_t len = end - pos;
    if (nl && len > 0 && text[end - 1] == '\r') --len;
    lines.emplace_back(text.data() + pos, len);
    pos = end + 1;
  }
  return lines;
}

bool password_expired(const std::vector<std::string_view>& lines) {
  size_t n = std::min(lines.size(), kExpiredSearchLines);
  for (size_t i = 0; i < n; ++i)
    if (has(lines[i], kPasswordExpired)) return true;
  return false;
}

bool ExpiredWatch::feed(const std::string& output, size_t) {
  if (seen_ || lines_done_ >= kExpiredSearchLines) return seen_;
  std::string_view all(output);
  while (lines_done_ < kExpiredSearchLines) {
    size_t nl = all.find('\n', line_start_);
    std::string_view line = all.substr(line_start_, nl == std::string_view::npos ? std::string_view::npos : nl - line_start_);
    if (has(line, kPasswordExpired)) {
      seen_ = true;
      break;
    }
    if (nl == std::string_view::npos) break;  // the line is not complete yet: looked at again
    line_start_ = nl + 1;
    ++lines_done_;
  }
  return seen_;
}

std::string_view echo_search_text(std::string_view command_line) {
  if (command_line.size() <= 200) return command_line;
  return command_line.substr(command_line.size() - 201, 200);
}

size_t head_lines(const std::vector<std::string_view>& lines, bool interactive, std::string_view command_line) {
  constexpr size_t npos = std::string_view::npos;
  if (interactive) {
    size_t i = find_in_head(lines, 0, "Server date/time");
    return i == npos ? 0 : i + 1;
  }
  size_t k = 0;
  size_t i = find_in_head(lines, 0, "8000I");
  if (i != npos) {
    k = i + 1;
  } else {
    std::string_view echo = echo_search_text(command_line);
    for (size_t j = 0; j < lines.size(); ++j) {
      if (has(lines[j], echo)) {
        k = j + 1;
        break;
      }
    }
  }
  i = find_in_head(lines, k, "ANR1687I");
  if (i != npos) k = i + 1;
  return k;
}

namespace {

// Byte map of a data cell: TAB ends the cell; a stray delimiter byte in the data would split the
// cell or the row, so it becomes a blank.
struct RowMap {
  unsigned char to[256];
  constexpr RowMap() : to{} {
    for (int i = 0; i < 256; ++i) to[i] = static_cast<unsigned char>(i);
    to[static_cast<unsigned char>('\t')] = static_cast<unsigned char>(delimit);
    to[static_cast<unsigned char>(delimit)] = ' ';
    to[static_cast<unsigned char>(rowdelimit)] = ' ';
  }
};
constexpr RowMap kRowMap;

}  // namespace

std::string tab_line_to_row(std::string_view line) {
  std::string row(line.size() + 2, '\0');
  auto* out = reinterpret_cast<unsigned char*>(row.data());
  const auto* in = reinterpret_cast<const unsigned char*>(line.data());
  for (size_t i = 0; i < line.size(); ++i) out[i] = kRowMap.to[in[i]];
  out[line.size()] = static_cast<unsigned char>(delimit);
  out[line.size() + 1] = static_cast<unsigned char>(rowdelimit);
  return row;
}

WalkOutcome walk_output(const std::vector<std::string_view>& lines, size_t from, bool tab_mode, WalkRules rules,
                        std::vector<std::string>& res) {
  bool data = true;
  if (from < lines.size()) res.reserve(res.size() + (lines.size() - from));
  for (size_t i = from; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (begins_with_any(line, {"ANS8002I", "8002I", "ANR1688I"})) data = false;
    if (tab_mode) {
      if (begins_with_any(line, {"ANR2034E", "ANR2624E", "ANS1033E", "ANS8023E"})) {
        res.clear();
        return {WalkEnd::NoData, line};
      }
      if (!data || line.empty()) continue;
      if (line.size() == rules.buffer) return {WalkEnd::BufferFull, line};
      if (line.size() > rules.buffer) line = line.substr(0, rules.cut);
      res.push_back(tab_line_to_row(line));
    } else if (!has(line, "8000I") && !has(line, "8002I")) {
      res.emplace_back(line.empty() ? std::string_view(" ") : line);
    }
  }
  return {WalkEnd::Complete, {}};
}

static_assert(delimit < '\t' && rowdelimit < '\t');

WalkOutcome walk_output_into(BatchOutput& out, WalkRules rules, WorkTable& grid, int& rows) {
  rows = 0;
  int last_cells = -1;
  // The views of out.lines are turned into offsets first: the text moves into the table.
  const char* old = out.text.data();
  grid.pack_begin(std::move(out.text));
  out.text.clear();
  std::string& text = grid.packed_text(0);
  auto finish = [&](WalkOutcome w) {
    grid.set_row_count(rows);
    grid.set_col_count(last_cells < 0 ? 1 : last_cells);
    out.lines.clear();
    return w;
  };
  bool data = true;
  for (size_t i = out.head; i < out.lines.size(); ++i) {
    const size_t at = static_cast<size_t>(out.lines[i].data() - old);
    std::string_view line(text.data() + at, out.lines[i].size());
    if (begins_with_any(line, {"ANS8002I", "8002I", "ANR1688I"})) data = false;
    if (begins_with_any(line, {"ANR2034E", "ANR2624E", "ANS1033E", "ANS8023E"})) {
      grid.clear_cells();
      rows = 0;
      last_cells = -1;
      return finish({WalkEnd::NoData, {}});
    }
    if (!data || line.empty()) continue;
    if (line.size() == rules.buffer) return finish({WalkEnd::BufferFull, line});
    if (line.size() > rules.buffer) line = line.substr(0, rules.cut);
    auto* p = reinterpret_cast<unsigned char*>(text.data() + at);
    const size_t n = line.size();
    int cells = 1;
    grid.pack_cell(at);
    for (size_t k = 0; k < n; ++k) {
      const unsigned char c = p[k];
      if (c > '\t') continue;  // neither TAB nor a separator byte: nearly every byte
      if (c == '\t') {
        grid.pack_cell(at + k + 1);
        ++cells;
      } else if (c == static_cast<unsigned char>(delimit) || c == static_cast<unsigned char>(rowdelimit)) {
        p[k] = ' ';
      }
    }
    grid.pack_row(0, at + n);
    last_cells = cells;
    ++rows;
  }
  return finish({WalkEnd::Complete, {}});
}

}  // namespace qorv::core
