// The open log files behind trace(), maillog() and the housekeeping; shared by the files of
// this folder only. Every access holds the log's lock (tracelock() or maillock()).
#pragma once
#include <atomic>
#include <cstdio>
#include <mutex>
#include <string>
#include <initializer_list>
#include <string_view>

#include "core/log/log_files.h"
#include "platform/tdatetime.h"

namespace qorv::core::logstate {

struct OpenLog {
  std::FILE* file = nullptr;
  std::string path;  // where it was opened, so a later reopen finds the same file
};

OpenLog& log_of(LogFile which);
std::recursive_mutex& lock_of(LogFile which);
// The tracing flag; written under tracelock(), read with or without it.
std::atomic<bool>& tracing_flag();

// "<stamp>  <text>" with the line end of the collector's text files (the stamp of now, or the
// one given), each CR and LF of the text made a blank.
std::string stamped_line(std::string_view text);
std::string stamped(std::string_view stamp, std::string_view text);
// Copies text to out with each CR and LF made a blank; gives the end of the copy.
char* copy_one_line(char* out, std::string_view text);
// Each CR and LF in [begin, end) made a blank.
void blank_line_breaks(char* begin, char* end);
// The pieces one after another.
std::string joined(std::initializer_list<std::string_view> pieces);
// The stamp of a trace line made now (at dt); under tracelock().
std::string_view trace_stamp(platform::TDateTime dt);
// Writes and flushes; a failed write loses the line.
void write_line(OpenLog& log, const std::string& line);
// Opens log.path with the fopen mode; false (errno kept) when it fails.
bool open_at(OpenLog& log, const char* mode);
// Both write the trace's held lines first.
void flush_log(OpenLog& log);
void close_file(OpenLog& log);

// The trace's held lines (trace_batch.cpp), all under tracelock(): whether lines are held now (a
// batch lives), one more line (the block is written first when the line does not fit), and the
// block written out.
bool holding();
void hold_line(OpenLog& log, std::string_view stamp, std::initializer_list<std::string_view> pieces);
void flush_held();

}  // namespace qorv::core::logstate
