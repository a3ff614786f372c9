// Recognising the client's messages for a session that was never made.
#include "core/channel/session_failure.h"

#include <algorithm>

#include "core/channel/output_walk.h"

namespace qorv::core {

std::string_view session_failure(const std::vector<std::string_view>& lines) {
  std::string_view found;
  // The messages come right after the banner; later lines are the server's data, where such
  // texts may be quoted (the activity log holds client messages).
  const size_t n = std::min(lines.size(), kHeadSearchLines);
  for (size_t i = 0; i < n; ++i) {
    const std::string_view l = lines[i];
    if (l.starts_with("Session established with server")) return {};
    if (l.starts_with(kLogonRefused.number) || l.starts_with(kLogonLocked.number)) return {};
    if (!found.empty()) continue;
    for (const ClientMessage& m : kSessionFailures) {
      if (l.starts_with(m.number)) {
        found = l;
        break;
      }
    }
  }
  return found;
}

}  // namespace qorv::core
