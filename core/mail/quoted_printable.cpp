// The quoted-printable body encoder.
#include "core/mail/quoted_printable.h"

namespace qorv::core {

namespace {

constexpr size_t kMaxLine = 76;  // an encoded line, its soft-break "=" included

}  // namespace

std::string quoted_printable(std::string_view text) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  size_t col = 0;
  auto put = [&](std::string_view token) {
    // A soft break leaves room for its "=" on the line it ends.
    if (col + token.size() > kMaxLine - 1) {
      out += "=\r\n";
      col = 0;
    }
    out += token;
    col += token.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\r\n";
      col = 0;
      ++i;
      continue;
    }
    const bool line_end = i + 1 == text.size() || (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
    const bool blank = c == ' ' || c == '\t';
    if ((c >= '!' && c <= '~' && c != '=') || (blank && !line_end)) {
      const char one = static_cast<char>(c);
      put(std::string_view(&one, 1));
    } else {
      const char three[3] = {'=', hex[c >> 4], hex[c & 15]};
      put(std::string_view(three, 3));
    }
  }
  return out;
}

}  // namespace qorv::core
