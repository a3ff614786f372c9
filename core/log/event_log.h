// The collector's event log entries: the one-letter kinds of its callers mapped onto the
// platform's event sink.
#pragma once
#include <optional>

#include "platform/sys/event_sink.h"

namespace qorv::core {

// 'E'/'e' error, 'I'/'i' information, 'W'/'w' warning; nullopt for every other kind.
std::optional<platform::EventKind> event_kind_of(char kind);

}  // namespace qorv::core
