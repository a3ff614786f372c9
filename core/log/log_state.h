// The open log files behind trace(), maillog() and the housekeeping; shared by the files of
// this folder only. Every access holds the log's lock (tracelock() or maillock()).
#pragma once
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

#include "core/log/log_files.h"

namespace qorv::core::logstate {

struct OpenLog {
  std::FILE* file = nullptr;
  std::string path;  // where it was opened, so a later reopen finds the same file
};

OpenLog& log_of(LogFile which);
std::recursive_mutex& lock_of(LogFile which);
// The tracing flag; written under tracelock(), read with or without it.
std::atomic<bool>& tracing_flag();

// "<stamp>  <text>" with the line end of the collector's text files.
std::string stamped_line(std::string_view text);
// Writes and flushes; a failed write loses the line.
void write_line(OpenLog& log, const std::string& line);
// Opens log.path with the fopen mode; false (errno kept) when it fails.
bool open_at(OpenLog& log, const char* mode);
void close_file(OpenLog& log);

}  // namespace qorv::core::logstate
