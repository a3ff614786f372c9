// Lays command output out as the administrative client prints it.
#include "standin/command_output.h"

#include <algorithm>

namespace qorv::standin {

namespace {
// Display width of UTF-8 text: one column per character.
size_t width(const std::string& s) {
  // Counts the bytes that don't have the form 10xxxxxx, so the two-byte "é" adds 1 and not 2.
  size_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// `right` puts the spaces in front, which aligns the text to the right. Text already `w` wide or
// wider comes back whole, never cut; that early return also keeps the unsigned `w - n` from
// wrapping.
std::string pad(const std::string& s, size_t w, bool right) {
  size_t n = width(s);
  if (n >= w) return s;
  return right ? std::string(w - n, ' ') + s : s + std::string(w - n, ' ');
}

// A cell is quoted only when it holds a comma or a quote, and inner quotes are doubled: a"b
// becomes "a""b".
std::string comma_cell(const std::string& s) {
  if (s.find_first_of(",\"") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Labels are right-aligned to the widest header so that the colons line up. A row shorter than the
// headers gives empty values, and cells beyond the headers are dropped.
void render_records(std::string& out, const OutputBlock& b) {
  size_t w = 0;
  for (const auto& h : b.headers) w = std::max(w, width(h));
  for (const auto& row : b.rows) {
    for (size_t i = 0; i < b.headers.size(); ++i) {
      out += pad(b.headers[i], w, true) + ": " + (i < row.size() ? row[i] : std::string()) + "\n";
    }
    out += "\n";
  }
}

void render_table(std::string& out, const OutputBlock& b) {
  std::vector<size_t> w(b.headers.size(), 0);
  for (size_t i = 0; i < b.headers.size(); ++i) w[i] = width(b.headers[i]);
  for (const auto& row : b.rows)
    for (size_t i = 0; i < row.size() && i < w.size(); ++i) w[i] = std::max(w[i], width(row[i]));
  std::string head, dash;
  for (size_t i = 0; i < b.headers.size(); ++i) {
    // Five spaces part two columns; the last column gets none.
    std::string sep = i + 1 < b.headers.size() ? "     " : "";
    head += pad(b.headers[i], w[i], false) + sep;
    dash += std::string(w[i], '-') + sep;
  }
  while (!head.empty() && head.back() == ' ') head.pop_back();
  out += head + "\n" + dash + "\n";
  for (const auto& row : b.rows) {
    std::string line;
    for (size_t i = 0; i < b.headers.size(); ++i)
      line += pad(i < row.size() ? row[i] : "", w[i], false) + (i + 1 < b.headers.size() ? "     " : "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out += line + "\n";
  }
}
}  // namespace

std::string render_output(const CommandOutput& o, char delimiter) {
  std::string out;
  for (const auto& b : o.blocks) {
    if (b.kind == OutputBlock::Kind::Lines) {
      for (const auto& l : b.lines) out += l + "\n";
      continue;
    }
    // Here the row's own length decides the number of fields, so a short row isn't filled up as in
    // the plain layouts.
    if (delimiter) {
      for (const auto& row : b.rows) {
        for (size_t i = 0; i < row.size(); ++i) {
          if (i) out += delimiter;
          out += delimiter == ',' ? comma_cell(row[i]) : row[i];
        }
        out += "\n";
      }
      continue;
    }
    if (b.kind == OutputBlock::Kind::Table) {
      out += "\n";
      render_table(out, b);
      out += "\n";
    } else {
      // No blank line is added after the records, because render_records already ends each one
      // with its own.
      out += "\n";
      render_records(out, b);
    }
  }
  return out;
}

}  // namespace qorv::standin
