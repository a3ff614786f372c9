// The event sink: error, information and warning entries of the system log (syslog),
// with the service name as ident.
#pragma once
#include <string>
#include <string_view>

namespace qorv::platform {

enum class EventKind { Error, Information, Warning };

// Opens the log under `ident` (facility daemon, with the pid); may be called again to rename.
void event_open(const std::string& ident);
// One entry. The text is UTF-8 (callers convert from Windows-1252); it is never read as a format.
void event_write(EventKind kind, std::string_view text);

}  // namespace qorv::platform
