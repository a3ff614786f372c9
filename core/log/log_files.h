// Reads and daily trimming of the three log files, for the log downloads, the trace size
// read and the housekeeping. Each call holds the log's lock while the file is closed.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qorv::core {

enum class LogFile { trace, error, mail };

constexpr int64_t kTraceResetBytes = 52428800;  // a larger trace file starts anew
constexpr int64_t kLogDeleteBytes = 10485760;   // a larger error or mail log is deleted
constexpr int kErrorLogKeepLines = 1000;
constexpr int kMailLogKeepLines = 5000;

// True while the log is open.
bool log_is_open(LogFile which);
// The whole file as it is on disk (flushed first); nullopt when the log is not open or the
// file cannot be read. The log stays open for appending.
std::optional<std::string> read_log(LogFile which);
// The file's size in bytes (flushed first); -1 when the log is not open or the size unknown.
int64_t log_size(LogFile which);

// The housekeeping's trace step: when the trace file is open, close it, read its size and
// open it again for appending; above kTraceResetBytes the trace starts anew (resettrace with
// manual false). Throws std::runtime_error on failure.
void trim_trace_file();
// Close the log; when it is not above max_bytes keep its last max_lines lines, otherwise
// delete it; open it again for appending. The log is reopened also when this fails, and
// then std::runtime_error is thrown (the stored file is never replaced by a partial one).
void trim_log(LogFile which, int max_lines, int64_t max_bytes);
inline void trim_error_log() { trim_log(LogFile::error, kErrorLogKeepLines, kLogDeleteBytes); }
inline void trim_mail_log() { trim_log(LogFile::mail, kMailLogKeepLines, kLogDeleteBytes); }

}  // namespace qorv::core
