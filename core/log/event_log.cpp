// eventlog(): one system log entry for start-up and for failures an operator must see.
// The text is Windows-1252 inside the collector and UTF-8 in the system log.
#include "core/log/event_log.h"

#include "core/log/trace.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

std::optional<platform::EventKind> event_kind_of(char kind) {
  switch (kind) {
    case 'E':
    case 'e':
      return platform::EventKind::Error;
    case 'I':
    case 'i':
      return platform::EventKind::Information;
    case 'W':
    case 'w':
      return platform::EventKind::Warning;
    default:
      return std::nullopt;
  }
}

void eventlog(char kind, std::string_view text) {
  const auto k = event_kind_of(kind);
  if (!k) return;
  try {
    platform::event_write(*k, platform::cp1252_to_utf8(text));
  } catch (...) {
    // An entry that cannot be written is lost, like a trace line.
  }
}

}  // namespace qorv::core
