// The event sink: error, information and warning entries of the system log (syslog),
// with the service name as ident.
#pragma once
#include <string>
#include <string_view>

namespace qorv::platform {

enum class EventKind { Error, Information, Warning };

void event_open(const std::string& ident);
void event_write(EventKind kind, std::string_view text);

}  // namespace qorv::platform
