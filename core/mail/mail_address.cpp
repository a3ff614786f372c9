// Splitting and checking mail addresses.
#include "core/mail/mail_address.h"

#include <cstring>

#include "core/text/trim.h"

namespace qorv::core {

std::vector<std::string> split_recipients(std::string_view list) {
  std::vector<std::string> out;
  size_t start = 0;
  // The "<=" allows one last pass with start at the end of the list, after a trailing comma or for
  // an empty list; that pass yields an empty part, which is dropped. Without a further comma,
  // start becomes size + 1 and the loop ends.
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string_view::npos) comma = list.size();
    std::string part = trim(list.substr(start, comma - start));
    if (!part.empty()) out.push_back(std::move(part));
    start = comma + 1;
  }
  return out;
}

std::vector<std::string> split_alert_list(std::string_view list) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (char c : list) {
    if (c == '"') {
      // A quote only switches the mode and does not end the part, so a"b c"d gives the one part
      // "ab cd".
      quoted = !quoted;
    } else if (!quoted && (c == ',' || static_cast<unsigned char>(c) <= ' ')) {
      if (!cur.empty()) out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(cur);
  return out;
}

std::optional<std::string> mail_address_of(std::string_view item, std::string* why) {
  auto fail = [&](const std::string& reason) -> std::optional<std::string> {
    if (why) *why = reason;
    return std::nullopt;
  };
  std::string_view a = trim_view(item);
  const size_t lt = a.rfind('<');
  if (lt != std::string_view::npos && !a.empty() && a.back() == '>') a = a.substr(lt + 1, a.size() - lt - 2);
  a = trim_view(a);
  const std::string shown = header_safe(item);
  if (a.empty()) return fail("empty address");
  for (char c : a) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u <= ' ' || u >= 0x7f || std::strchr("<>()[],;:\\\"", c) != nullptr)
      return fail("invalid address : " + shown);
  }
  const size_t at = a.find('@');
  if (at == 0 || at == std::string_view::npos || at + 1 == a.size() || a.find('@', at + 1) != std::string_view::npos)
    return fail("invalid address : " + shown);
  return std::string(a);
}

std::string header_safe(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Compared as unsigned, or bytes from 0x80 up could count as negative and be blanked.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u < ' ' || u == 0x7f) c = ' ';
  }
  return out;
}

}  // namespace qorv::core
