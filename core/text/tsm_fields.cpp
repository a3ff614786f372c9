// Cutting pieces out of TSM result texts; every search runs from the start of the text, as
// the readers of the command outputs expect.
#include "core/text/tsm_fields.h"

#include "core/base/row_text.h"
#include "core/text/trim.h"

namespace qorv::core {

std::string getfield(std::string_view text, int n) {
  if (n < 1) return "";
  size_t start = 0;
  for (int i = 1;; ++i) {
    const size_t end = text.find(delimit, start);
    if (end == std::string_view::npos) return "";
    if (i == n) return std::string(text.substr(start, end - start));
    start = end + 1;
  }
}

std::string getpart(std::string_view text, std::string_view startmark, std::string_view endmark) {
  size_t begin = 0;  // first character of the result
  if (!startmark.empty()) {
    const size_t s = text.find(startmark);
    if (s == std::string_view::npos) return "";
    begin = s + startmark.size();
  }
  size_t end = text.size();
  if (!endmark.empty()) {
    const size_t e = text.find(endmark);
    if (e != std::string_view::npos) end = e;
  }
  if (begin >= end) return "";
  return std::string(text.substr(begin, end - begin));
}

std::string cutbracket(std::string_view text) {
  return trim(text.substr(0, text.find('(')));
}

std::string cutdecimals(std::string_view text) {
  if (text.size() < 3) return std::string(text);
  const char c = text[text.size() - 3];
  if (c == ',' || c == '.') return std::string(text.substr(0, text.size() - 3));
  return std::string(text);
}

std::string adjusttime(std::string_view text) {
  text = text.substr(0, text.find(".0000"));
  text = text.substr(0, text.find(",0000"));
  return std::string(text);
}

}  // namespace qorv::core
