// Cutting pieces out of TSM result texts; every search runs from the start of the text, as
// the readers of the command outputs expect.
#include "core/text/tsm_fields.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

namespace {

// text.find(mark). The first and the last character of the mark are tested at 16 places at
// once and the rest compared only where both match: the marks console lines are cut at mostly
// begin with a blank, which a search for the first character alone meets at every word.
size_t find_mark(std::string_view text, std::string_view mark) {
#if defined(__SSE2__)
  const size_t m = mark.size();
  if (m < 2 || m > text.size()) return text.find(mark);
  const char* h = text.data();
  const size_t starts = text.size() - m + 1;  // the places the mark can begin at
  // The characters between the first and the last, at a place where both match (marks are
  // short: a plain loop).
  auto inner_match = [&](size_t at) {
    for (size_t k = 1; k + 1 < m; ++k)
      if (h[at + k] != mark[k]) return false;
    return true;
  };
  const __m128i first = _mm_set1_epi8(mark[0]);
  const __m128i last = _mm_set1_epi8(mark[m - 1]);
  size_t i = 0;
  for (; i + 16 <= starts; i += 16) {  // the last load ends at the text's last byte at most
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(h + i + m - 1));
    auto hits = static_cast<unsigned>(_mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(a, first), _mm_cmpeq_epi8(b, last))));
    for (; hits != 0; hits &= hits - 1) {
      const size_t at = i + static_cast<size_t>(__builtin_ctz(hits));
      if (inner_match(at)) return at;
    }
  }
  for (; i < starts; ++i)
    if (h[i] == mark[0] && h[i + m - 1] == mark[m - 1] && inner_match(i)) return i;
  return std::string_view::npos;
#else
  return text.find(mark);
#endif
}

}  // namespace

std::string getpart(std::string_view text, std::string_view startmark, std::string_view endmark) {
  size_t begin = 0;  // first character of the result
  if (!startmark.empty()) {
    const size_t s = find_mark(text, startmark);
    if (s == std::string_view::npos) return "";
    begin = s + startmark.size();
  }
  size_t end = text.size();
  if (!endmark.empty()) {
    const size_t e = find_mark(text, endmark);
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
