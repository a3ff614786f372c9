// The escaping of whole texts, on the page writer.
#include "portals/html_escape.h"

namespace qorv::portals {

void append_html_escaped(std::string& out, std::string_view text1252) {
  // In pieces, so that a long text never needs six times its size of room at once.
  constexpr size_t kPiece = 4096;
  while (!text1252.empty()) {
    const std::string_view piece = text1252.substr(0, kPiece);
    const size_t at = out.size();
    out.resize(at + html_escaped_room(piece.size()));
    out.resize(static_cast<size_t>(write_html_escaped(out.data() + at, piece) - out.data()));
    text1252.remove_prefix(piece.size());
  }
}

std::string html_escape(std::string_view text1252) {
  std::string out;
  out.reserve(text1252.size());
  append_html_escaped(out, text1252);
  return out;
}

}  // namespace qorv::portals
