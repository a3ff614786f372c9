// The console's intervals, waits and limits (clock milliseconds unless said otherwise), in one
// place so that a reader finds every number the watchdog, the relay and the readers go by.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qorv::console {

// Watchdog timer: while online; after failed attempts in a row while fewer than kRetryLimit.
constexpr int64_t kTimerOnlineMs = 180000;
constexpr int64_t kTimerRetryMs = 30000;
constexpr int kRetryLimit = 4;
// Every this many watchdog ticks the process and mount lists are refreshed.
constexpr int kListTicks = 20;
// The restart of a silent console: stop, pause, start, settle.
constexpr int64_t kRestartPauseMs = 5000;
constexpr int64_t kRestartSettleMs = 20000;
// retryconnect's pause before it asks the server again.
constexpr int64_t kRetryConnectPauseMs = 5000;

// Relay: its first port is 1956 + slot; then random ports from 2,000 to 4,999; 100 attempts in
// all, each freeing the relay server of the attempt before (pause, free, pause).
constexpr int kFirstRelayPort = 1956;
constexpr int kRandomPortLow = 2000;
constexpr int kRandomPortHigh = 4999;
constexpr int kPortAttempts = 100;
constexpr int64_t kRelayFreePauseMs = 1000;
// The relay reader lets its relay server go after this pause.
constexpr int64_t kReaderFreePauseMs = 5000;
// A sign-on verb must arrive within this; the server connection is made within kConnectMs.
constexpr int64_t kSignonReadMs = 300000;
constexpr int64_t kConnectMs = 30000;
// The connection attempt waits this long for its console-mode client to sign on through the
// relay, then this long for the client to end by itself before it is ended.
constexpr int64_t kSignonWaitMs = 300000;
constexpr int64_t kClientEndWaitMs = 10000;

// Console verbs of the relay reader: a body above this ends the reader; a text above
// kMaxVerbText skips the verb; the text begins at byte kVerbTextStart of the body.
constexpr size_t kMaxVerbBody = 5000;
constexpr int kMaxVerbText = 1600;
constexpr size_t kVerbTextStart = 15;

// Pipe reader: it looks at the pipe this often; reads take at most kPipeReadBytes; the first
// kBannerLines lines of each child are its banner; a line without its end is carried to the
// next read up to kMaxPipeFragment bytes.
constexpr int64_t kPipePollMs = 1000;
constexpr size_t kPipeReadBytes = 10000;
constexpr int kBannerLines = 9;
constexpr size_t kMaxPipeFragment = 10000;

// Real milliseconds the free of a module waits for its threads, and a stop for a connection
// attempt that is under way.
constexpr int64_t kFreeWaitRealMs = 10000;
constexpr int64_t kStopWaitRealMs = 2000;

// Console lines the interim message handler keeps per server.
constexpr size_t kKeptLines = 1000;

}  // namespace qorv::console
