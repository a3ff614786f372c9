// Comma text reading, item for item as the clients' list classes do it, so that a selector a
// client wrote reads back into the items it meant.
#include "core/nodes/comma_text.h"

namespace qorv::core {

namespace {
bool is_blank(char c) { return c != '\0' && static_cast<unsigned char>(c) <= ' '; }
}  // namespace

std::vector<std::string> parse_comma_text(std::string_view text) {
  text = text.substr(0, text.find('\0'));  // the text ends at a NUL, as it did for the clients
  std::vector<std::string> items;
  size_t i = 0;
  const size_t n = text.size();
  while (i < n && is_blank(text[i])) ++i;
  while (i < n) {
    std::string item;
    if (text[i] == '"') {
      ++i;
      while (i < n) {
        if (text[i] == '"') {
          if (i + 1 < n && text[i + 1] == '"') {
            item += '"';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        item += text[i++];
      }
    } else {
      const size_t start = i;
      while (i<n&& static_cast<unsigned char>(text[i])> ' ' && text[i] != ',') ++i;
      item.assign(text.substr(start, i - start));
    }
    items.push_back(std::move(item));
    while (i < n && is_blank(text[i])) ++i;
    if (i < n && text[i] == ',') {
      if (i + 1 == n) items.emplace_back();
      do {
        ++i;
      } while (i < n && is_blank(text[i]));
    }
  }
  return items;
}

}  // namespace qorv::core
