// The collector's trace file, error log, mail log and event log entries.
// Every component writes tagged lines through trace(); the locks are re-entrant.
#pragma once
#include <cstddef>
#include <cstdio>
#include <initializer_list>
#include <mutex>
#include <string>
#include <string_view>

namespace qorv::core {

// Writes the line to the trace file when tracing is on, and to the error log when alsoerror.
void trace(std::string_view text, bool alsoerror = false);
// The trace line of these pieces one after another, made in place (a line per key of a
// collection day: no text is put together first).
void trace(std::initializer_list<std::string_view> pieces);
// Appends a line to the mail log.
void maillog(std::string_view text);
// kind 'E'/'e' error, 'I'/'i' information, 'W'/'w' warning; others write nothing.
void eventlog(char kind, std::string_view text);
bool tracing();

// While set, every error-log line also goes to `to` (the start-up sends them to stderr, which is
// the journal under systemd), converted to UTF-8 and without the stamp; nullptr ends it. Lines
// go there even when the error log could not be opened.
void set_error_echo(std::FILE* to);

// Guard the trace file with the error log, and the mail log. Hold them while closing,
// trimming or reopening a log; trace() from the same thread still goes through.
std::recursive_mutex& tracelock();
std::recursive_mutex& maillock();

// The create handler opens the trace file first (the previous run's trace is kept as
// "qorv_trace.old.txt", replacing an older one, so that a crash's trace survives the restart;
// the new file starts empty; tracing is on when "trace" or "trace.txt" is in env().datapath), then the error and mail logs (appended, created when
// missing). False when a file could not be opened; its lines are then lost.
bool open_trace_file();
bool open_error_and_mail_logs();
bool open_logs();  // both of the above
// The stop closes the error and mail logs, writes its last trace line, then closes the trace.
void close_error_and_mail_logs();
void close_trace_file();
void close_logs();  // both of the above

// While a TraceBatch lives (a bulk writer, such as the history run of a server, makes one around
// its work), trace lines are held in memory and written in blocks of up to kTraceHoldBytes, in
// their order and unchanged: when the block is full, at most kTraceHoldMs after its first line,
// at once with a line that also goes to the error log, before any read, size, trim, reset or close
// of the trace, when the last batch ends, at the process's exit, and on a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT, before the handler that was there). Neither made nor ended while
// the caller holds tracelock().
constexpr size_t kTraceHoldBytes = 64 * 1024;
constexpr int kTraceHoldMs = 100;
class TraceBatch {
 public:
  TraceBatch();
  ~TraceBatch();
  TraceBatch(const TraceBatch&) = delete;
  TraceBatch& operator=(const TraceBatch&) = delete;
};
// Writes the held lines now.
void flush_trace();

// Sets the tracing flag only (no file is touched).
void set_tracing(bool on);
// The client's switch: on also creates an empty "trace.txt" when missing; off traces
// "Stopping trace manually" and deletes "trace.txt".
void switch_tracing(bool on);

}  // namespace qorv::core
