// eventlog(): one system log entry for start-up and for failures an operator must see.
// The text is Windows-1252 inside the collector and UTF-8 in the system log.
#include "core/log/event_log.h"

#include "core/log/trace.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

struct EventCode {
  const char* code;
  const char* meaning;
};

constexpr EventCode kEventCodes[] = {
    {"100001", "console stop failed"},
    {"100002", "console could not be marked offline"},
    {"100003", "console data could not be saved"},
    {"100004", "failed-schedule alert mail could not be sent"},
    {"100005", "console relay failed on the client side"},
    {"100006", "console relay failed on the server side"},
    {"100007", "console message could not be handled"},
    {"100008", "daily report mail could not be sent"},
    {"100009", "mail could not be sent"},
    {"100010", "15-minute collection failed"},
    {"100011", "alert mail could not be sent"},
    {"100012", "external alert command failed"},
    {"100014", "settings.dat is unreadable"},
    {"100015", "console relay could not connect to the server"},
    {"100016", "completed-schedule mail could not be sent"},
    {"100017", "report definition file is unreadable"},
    {"100018", "special-message mail could not be sent"},
};

}  // namespace

std::string event_entry_text(std::string_view text) {
  std::string out(text);
  const size_t blank = text.rfind(' ');
  const std::string_view last = blank == std::string_view::npos ? text : text.substr(blank + 1);
  for (const EventCode& c : kEventCodes)
    if (last == c.code) return out + ": " + c.meaning;
  return out;
}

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
    platform::event_write(*k, platform::cp1252_to_utf8(event_entry_text(text)));
  } catch (...) {
    // An entry that cannot be written is lost, like a trace line.
  }
}

}  // namespace qorv::core
