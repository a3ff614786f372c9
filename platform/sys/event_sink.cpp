// The event sink on syslog(3): one entry per call, facility LOG_DAEMON, the service name
// as ident.
#include "platform/sys/event_sink.h"

#include <syslog.h>

#include <mutex>

namespace qorv::platform {
namespace {

// openlog keeps the pointer it is given, so the ident must outlive every later syslog call.
std::mutex g_mutex;
std::string& ident_storage() {
  static std::string* s = new std::string();  // never freed: syslog may use it until exit
  return *s;
}

int priority_of(EventKind kind) {
  switch (kind) {
    case EventKind::Error: return LOG_ERR;
    case EventKind::Warning: return LOG_WARNING;
    case EventKind::Information: break;
  }
  return LOG_INFO;
}

}  // namespace

void event_open(const std::string& ident) {
  std::lock_guard<std::mutex> lock(g_mutex);
  closelog();
  ident_storage() = ident;
  openlog(ident_storage().c_str(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

void event_write(EventKind kind, std::string_view text) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // "%s" so a '%' in the text is never read as a format.
  syslog(LOG_DAEMON | priority_of(kind), "%.*s", static_cast<int>(text.size()), text.data());
}

}  // namespace qorv::platform
