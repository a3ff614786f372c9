// The trace file, the error log and the mail log: one stamped line per call, flushed (the trace's
// held while a batch lives, trace_batch.cpp), and their opening, closing and the tracing switch.
#include "core/log/trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/base/service_env.h"
#include "core/log/log_state.h"
#include "core/log/password_mask.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

namespace logstate {

OpenLog& log_of(LogFile which) {
  static OpenLog logs[3];
  return logs[static_cast<int>(which)];
}

std::recursive_mutex& lock_of(LogFile which) {
  return which == LogFile::mail ? maillock() : tracelock();
}

// Read without the trace lock: every console line asks whether tracing is on.
std::atomic<bool>& tracing_flag() {
  static std::atomic<bool> on{false};
  return on;
}

std::FILE*& error_echo() {
  static std::FILE* to = nullptr;
  return to;
}

std::string stamped_line(std::string_view text) {
  return stamped(platform::format_stamp(platform::now(), platform::format_settings()), text);
}

std::string stamped(std::string_view stamp, std::string_view text) {
  std::string line(stamp.size() + 2 + text.size() + 2, ' ');
  std::memcpy(line.data(), stamp.data(), stamp.size());
  // One call, one line: no text from outside forges another.
  char* end = copy_one_line(line.data() + stamp.size() + 2, text);
  end[0] = '\r';  // the form clients expect when they download the logs
  end[1] = '\n';
  return line;
}

char* copy_one_line(char* out, std::string_view text) {
  std::memcpy(out, text.data(), text.size());
  blank_line_breaks(out, out + text.size());
  return out + text.size();
}

void blank_line_breaks(char* begin, char* end) {
  for (char* p = begin; p != end; ++p) *p = (*p == '\r' || *p == '\n') ? ' ' : *p;
}

std::string joined(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view p : pieces) text += p;
  return text;
}

void write_line(OpenLog& log, const std::string& line) {
  if (log.file == nullptr) return;
  std::fwrite(line.data(), 1, line.size(), log.file);
  std::fflush(log.file);
}

bool open_at(OpenLog& log, const char* mode) {
  close_file(log);
  // The logs show commands, servers and addresses: readable by the collector's user only, also
  // when an earlier run left the file open to others.
  const bool append = mode[0] == 'a';
  const int fd = ::open(log.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
  if (fd < 0) return false;
  (void)::fchmod(fd, 0600);  // a file of another owner keeps its mode, as it kept its lines
  if ((log.file = ::fdopen(fd, append ? "ab" : "wb")) == nullptr) {
    const int e = errno;
    ::close(fd);
    errno = e;
    return false;
  }
  return true;
}

bool is_trace(const OpenLog& log) { return &log == &log_of(LogFile::trace); }

void flush_log(OpenLog& log) {
  if (is_trace(log)) flush_held();
  if (log.file != nullptr) std::fflush(log.file);
}

void close_file(OpenLog& log) {
  if (is_trace(log)) flush_held();
  if (log.file != nullptr) std::fclose(log.file);
  log.file = nullptr;
}

// The stamp of a line: formatted once a second, as long as the formats show no milliseconds.
// Under tracelock().
std::string_view trace_stamp(platform::TDateTime dt) {
  struct Cache {
    const platform::FormatSettings* fs = nullptr;
    bool per_second = false;
    int64_t second = -1;
    std::string text;
  };
  static Cache c;
  const platform::FormatSettings& fs = platform::format_settings();  // a new set is a new object
  if (&fs != c.fs) {
    c.fs = &fs;
    c.per_second = true;
    for (const std::string* f : {&fs.short_date_format, &fs.long_time_format, &fs.short_time_format,
                                 &fs.long_date_format})
      c.per_second = c.per_second && f->find_first_of("zZ") == std::string::npos;
    c.second = -1;
  }
  const double ms = dt * platform::kMsPerDay;  // as the stamp's decoding rounds it
  const bool cached = c.per_second && ms >= 0 && ms < 9e15;
  const int64_t second = cached ? std::llround(ms) / 1000 : -1;
  if (!cached || second != c.second) {
    c.text = platform::format_stamp(dt, fs);
    c.second = second;
  }
  return c.text;
}

}  // namespace logstate

using logstate::log_of;
using logstate::tracing_flag;

std::recursive_mutex& tracelock() {
  static std::recursive_mutex m;
  return m;
}

std::recursive_mutex& maillock() {
  static std::recursive_mutex m;
  return m;
}

void trace(std::string_view text, bool alsoerror) {
  try {
    std::lock_guard<std::recursive_mutex> lock(tracelock());
    logstate::OpenLog& tf = log_of(LogFile::trace);
    logstate::OpenLog& ef = log_of(LogFile::error);
    const bool to_trace = tracing_flag() && tf.file != nullptr;
    const bool to_error = alsoerror && ef.file != nullptr;
    if (alsoerror && logstate::error_echo() != nullptr) {
      const std::string out = "qorvmgr_serv: " + platform::cp1252_to_utf8(text) + "\n";
      std::fwrite(out.data(), 1, out.size(), logstate::error_echo());
      std::fflush(logstate::error_echo());
    }
    if (!to_trace && !to_error) return;
    const std::string_view stamp = logstate::trace_stamp(platform::now());
    if (to_trace && logstate::holding()) {
      logstate::hold_line(tf, stamp, {text});
      if (!to_error) return;
      logstate::flush_held();  // an error is in the trace at once, after the lines before it
      logstate::write_line(ef, logstate::stamped(stamp, text));
      return;
    }
    const std::string line = logstate::stamped(stamp, text);
    if (to_trace) logstate::write_line(tf, line);
    if (to_error) logstate::write_line(ef, line);
  } catch (...) {
    // The line is lost; the caller goes on.
  }
}

void trace(std::initializer_list<std::string_view> pieces) {
  try {
    std::lock_guard<std::recursive_mutex> lock(tracelock());
    logstate::OpenLog& tf = log_of(LogFile::trace);
    if (!tracing_flag() || tf.file == nullptr) return;
    const std::string_view stamp = logstate::trace_stamp(platform::now());
    if (logstate::holding()) {
      logstate::hold_line(tf, stamp, pieces);
      return;
    }
    logstate::write_line(tf, logstate::stamped(stamp, logstate::joined(pieces)));
  } catch (...) {
  }
}

void maillog(std::string_view text) {
  try {
    std::lock_guard<std::recursive_mutex> lock(maillock());
    logstate::OpenLog& mf = log_of(LogFile::mail);
    if (mf.file == nullptr) return;
    logstate::write_line(mf, logstate::stamped_line(text));
  } catch (...) {
  }
}

bool tracing() { return tracing_flag().load(std::memory_order_relaxed); }

void set_error_echo(std::FILE* to) {
  std::lock_guard<std::recursive_mutex> lock(tracelock());
  logstate::error_echo() = to;
}

void set_tracing(bool on) {
  std::lock_guard<std::recursive_mutex> lock(tracelock());
  tracing_flag() = on;
}

bool open_trace_file() {
  const std::string& dp = env().datapath;
  std::error_code ec;
  const bool marker = std::filesystem::exists(dp + "trace", ec) ||
                      std::filesystem::exists(dp + "trace.txt", ec);
  std::lock_guard<std::recursive_mutex> lock(tracelock());
  logstate::OpenLog& tf = log_of(LogFile::trace);
  logstate::close_file(tf);
  tf.path = dp + "qorv_trace.txt";
  if (std::filesystem::is_regular_file(tf.path, ec)) std::filesystem::rename(tf.path, dp + "qorv_trace.old.txt", ec);
  tracing_flag() = marker;
  return logstate::open_at(tf, "wb");
}

bool open_error_and_mail_logs() {
  const std::string& dp = env().datapath;
  bool ok = true;
  {
    std::lock_guard<std::recursive_mutex> lock(tracelock());
    logstate::OpenLog& ef = log_of(LogFile::error);
    ef.path = dp + "errorlog.txt";
    ok = logstate::open_at(ef, "ab") && ok;
  }
  std::lock_guard<std::recursive_mutex> lock(maillock());
  logstate::OpenLog& mf = log_of(LogFile::mail);
  mf.path = dp + "maillog.txt";
  ok = logstate::open_at(mf, "ab") && ok;
  return ok;
}

void close_error_and_mail_logs() {
  {
    std::lock_guard<std::recursive_mutex> lock(tracelock());
    logstate::close_file(log_of(LogFile::error));
  }
  std::lock_guard<std::recursive_mutex> lock(maillock());
  logstate::close_file(log_of(LogFile::mail));
}

void close_trace_file() {
  std::lock_guard<std::recursive_mutex> lock(tracelock());
  logstate::close_file(log_of(LogFile::trace));
}

bool open_logs() {
  const bool t = open_trace_file();
  return open_error_and_mail_logs() && t;
}

void close_logs() {
  close_error_and_mail_logs();
  close_trace_file();
}

void switch_tracing(bool on) {
  const std::string name = env().datapath + "trace.txt";
  std::error_code ec;
  if (on) {
    set_tracing(true);
    // So that the next start traces too.
    if (!std::filesystem::exists(name, ec)) {
      if (std::FILE* f = std::fopen(name.c_str(), "ab")) std::fclose(f);
    }
    return;
  }
  trace("Stopping trace manually");
  set_tracing(false);
  std::filesystem::remove(name, ec);
}

}  // namespace qorv::core
