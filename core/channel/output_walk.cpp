// Cleaning of administrative-client output: lines, expired password, head stripping and the
// walk into rows or lines.
#include "core/channel/output_walk.h"

#include <algorithm>
#include <cstring>

#include "core/base/row_text.h"

namespace qorv::core {

namespace {

bool begins_with_any(std::string_view line, std::initializer_list<std::string_view> heads) {
  for (auto h : heads)
    if (line.starts_with(h)) return true;
  return false;
}

bool has(std::string_view line, std::string_view what) { return line.find(what) != std::string_view::npos; }

// The line that begins at pos (before the text's end): its view, and where the next one begins.
size_t next_line(std::string_view text, size_t pos, std::string_view& line) {
  const void* nl = std::memchr(text.data() + pos, '\n', text.size() - pos);
  const size_t end = nl ? static_cast<size_t>(static_cast<const char*>(nl) - text.data()) : text.size();
  size_t len = end - pos;
  if (nl && len > 0 && text[end - 1] == '\r') --len;
  line = text.substr(pos, len);
  return end + 1;
}

// The lines of a list by number.
struct ListLines {
  const std::vector<std::string_view>& lines;
  bool get(size_t i, std::string_view& line) const {
    if (i >= lines.size()) return false;
    line = lines[i];
    return true;
  }
};

// The lines of a text by number, found by walking on from the line asked before (from the
// start for an earlier one): the head rules ask in runs, so nothing is kept but the place.
class TextLines {
 public:
  explicit TextLines(std::string_view text) : text_(text) {}
  bool get(size_t i, std::string_view& line) {
    if (i < index_) index_ = pos_ = 0;
    while (pos_ < text_.size()) {
      const size_t next = next_line(text_, pos_, line);
      if (index_ == i) return true;
      pos_ = next;
      ++index_;
    }
    return false;
  }
  // Where line i begins; the text's size when there is no such line.
  size_t start_of(size_t i) {
    std::string_view line;
    return get(i, line) ? pos_ : text_.size();
  }

 private:
  std::string_view text_;
  size_t index_ = 0;  // the line that begins at pos_
  size_t pos_ = 0;
};

// The first of lines from .. from+15 holding `what`, or npos.
template <class Lines>
size_t find_in_head(Lines& lines, size_t from, std::string_view what) {
  std::string_view line;
  for (size_t i = from; i < from + kHeadSearchLines && lines.get(i, line); ++i)
    if (has(line, what)) return i;
  return std::string_view::npos;
}

template <class Lines>
size_t head_rules(Lines& lines, bool interactive, std::string_view command_line) {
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
    std::string_view echo = echo_search_text(command_line), line;
    for (size_t j = 0; lines.get(j, line); ++j) {
      if (has(line, echo)) {
        k = j + 1;
        break;
      }
    }
  }
  i = find_in_head(lines, k, "ANR1687I");
  if (i != npos) k = i + 1;
  return k;
}

}  // namespace

std::vector<std::string_view> split_client_lines(std::string_view text, size_t max) {
  std::vector<std::string_view> lines;
  std::string_view line;
  for (size_t pos = 0; pos < text.size() && lines.size() < max;) {
    pos = next_line(text, pos, line);
    lines.push_back(line);
  }
  return lines;
}

TextShape text_shape(std::string_view text) {
  TextShape shape;
  if (text.empty()) return shape;
  unsigned char high = 0;
  for (const char c : text) {
    high |= static_cast<unsigned char>(c);
    shape.lines += c == '\n';
  }
  shape.lines += text.back() != '\n' ? 1 : 0;
  shape.high = (high & 0x80) != 0;
  return shape;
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
  ListLines list{lines};
  return head_rules(list, interactive, command_line);
}

size_t head_lines_of(const std::function<bool(size_t, std::string_view&)>& get, bool interactive,
                     std::string_view command_line) {
  struct Lines {
    const std::function<bool(size_t, std::string_view&)>& f;
    bool get(size_t i, std::string_view& line) const { return f(i, line); }
  } lines{get};
  return head_rules(lines, interactive, command_line);
}

OutputHead find_head(std::string_view text, bool interactive, std::string_view command_line) {
  TextLines lines(text);
  OutputHead h;
  h.lines = head_rules(lines, interactive, command_line);
  h.body = lines.start_of(h.lines);
  return h;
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

}  // namespace qorv::core
