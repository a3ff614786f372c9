// The result codes of the command channel that every caller tests. 0 and 1..100000 are the
// client's own exit codes (11: a select found nothing).
#pragma once

namespace qorv::core {

constexpr int kRcOk = 0;
constexpr int kRcNoMatch = 11;             // the client's code for "nothing found"
constexpr int kRcNoBatchThread = 10;       // no batch thread could be created
constexpr int kRcNoMacroSlot = -1;         // all macro slots busy
constexpr int kRcPasswordExpired = 9997;   // "Your password has expired"
constexpr int kRcTimeout = 9998;           // the client was ended after the allowed time
constexpr int kRcAbnormal = 9999;          // the client ended abnormally on every try (unreachable)

// Codes for commands that could not run at all, so that no caller takes them for a run that
// found nothing (which 0 would say).
constexpr int kRcNotStarted = 9989;        // the client process could not be started
constexpr int kRcNoResultSlot = 9988;      // all result-file slots busy
constexpr int kRcNoClient = 9987;          // no administrative client configured for the server
constexpr int kRcRefused = 9986;           // an argument the client would misread (NUL, leading "-")
constexpr int kRcNoServer = 9985;          // the slot holds no server
constexpr int kRcLost = 9984;              // the run failed inside the collector; no usable result

// True for the codes above that mean "nothing was run".
constexpr bool not_run(int rc) {
  return rc == kRcNotStarted || rc == kRcNoResultSlot || rc == kRcNoClient || rc == kRcRefused ||
         rc == kRcNoServer || rc == kRcLost || rc == kRcNoBatchThread || rc == kRcNoMacroSlot;
}

}  // namespace qorv::core
