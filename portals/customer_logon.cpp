#include "portals/customer_logon.h"

#include "core/wire/portal_secret.h"
#include "platform/text/cp1252.h"

namespace qorv::portals {

namespace {
// Equal lengths compare in constant time; a length difference still walks the typed text.
bool same_password(std::string_view stored, std::string_view typed) {
  const bool same_len = stored.size() == typed.size();
  return core::same_secret(same_len ? stored : typed, typed) && same_len;
}
}  // namespace

std::optional<CustomerAccount> find_customer(std::string_view list, std::string_view user, std::string_view password) {
  if (user.empty() || password.empty()) return std::nullopt;
  std::optional<CustomerAccount> found;
  size_t pos = 0;
  while (pos < list.size()) {
    size_t end = list.find('\n', pos);
    if (end == std::string_view::npos) end = list.size();
    std::string_view line = list.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const size_t m1 = line.find("\xA4" "1");
    const size_t m2 = line.find("\xA4" "2", m1 == std::string_view::npos ? 0 : m1 + 2);
    const size_t m3 = line.find("\xA4" "3", m2 == std::string_view::npos ? 0 : m2 + 2);
    if (m1 == std::string_view::npos || m2 == std::string_view::npos || m3 == std::string_view::npos) continue;
    const std::string_view u = line.substr(0, m1);
    const std::string_view pw = line.substr(m1 + 2, m2 - m1 - 2);
    if (u.empty() || !platform::same_text(u, user)) continue;
    // Every entry of the name is compared, so the time does not tell which one matched.
    if (same_password(pw, password) && !found)
      found = CustomerAccount{std::string(line.substr(m2 + 2, m3 - m2 - 2)), std::string(line.substr(m3 + 2))};
  }
  return found;
}

}  // namespace qorv::portals
