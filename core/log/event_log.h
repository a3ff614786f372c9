// The collector's event log entries: the one-letter kinds of its callers mapped onto the
// platform's event sink.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "platform/sys/event_sink.h"

namespace qorv::core {

// 'E'/'e' error, 'I'/'i' information, 'W'/'w' warning; nullopt for every other kind.
std::optional<platform::EventKind> event_kind_of(char kind);

// The entry as written: a text that ends in one of the collector's event numbers ("100014", or
// "console NAME 100001") gets what the number means beside it, so that an operator reading the
// system log needs no table; every other text stays as it is.
std::string event_entry_text(std::string_view text);

}  // namespace qorv::core
