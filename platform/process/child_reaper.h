// The reaper: one thread that collects every child started without waiting, as soon as it ends,
// and calls its exit handler, so that no such child stays a zombie.
#pragma once
#include "platform/process/process_runner.h"

namespace qorv::platform::detail {

// Hands a started child to the reaper (started lazily on first use).
void reap_later(int pid, ExitHandler on_exit);

}  // namespace qorv::platform::detail
