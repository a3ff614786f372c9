// `dailycleanup`: the daily housekeeping at 00:10 (and on a client's request): logs trimmed,
// attention log cut, stale running flags cleared, vault modules cleaned, owner groups
// reloaded, the daily-report thread started anew, the client's crash dump deleted.
#pragma once

namespace qorv::core {

// Eight steps, each on its own: a failing step traces its exception text to the error log and
// the next one follows. Runs on the main loop (it pauses a second per ready server and waits
// for the daily-report thread).
void dailycleanup();

}  // namespace qorv::core
