// Reads, size reads and the daily trimming of the trace file, the error log and the mail
// log, each under the log's own lock so that no line is written while the file is closed.
#include "core/log/log_files.h"

#include <cerrno>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <system_error>
#include <vector>

#include "core/log/log_state.h"
#include "core/log/trace.h"
#include "core/log/trace_header.h"
#include "platform/file_store.h"

namespace qorv::core {
namespace {

std::string errno_text() { return std::error_code(errno, std::generic_category()).message(); }

// Lines split at LF with an optional CR before it; no empty line after a final line end.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    size_t len = end - start;
    if (len > 0 && text[start + len - 1] == '\r') --len;
    lines.push_back(text.substr(start, len));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

}  // namespace

bool log_is_open(LogFile which) {
  std::lock_guard<std::recursive_mutex> lock(logstate::lock_of(which));
  return logstate::log_of(which).file != nullptr;
}

std::optional<std::string> read_log(LogFile which) {
  std::lock_guard<std::recursive_mutex> lock(logstate::lock_of(which));
  logstate::OpenLog& log = logstate::log_of(which);
  if (log.file == nullptr) return std::nullopt;
  logstate::flush_log(log);
  return platform::read_file(log.path);
}

int64_t log_size(LogFile which) {
  std::lock_guard<std::recursive_mutex> lock(logstate::lock_of(which));
  logstate::OpenLog& log = logstate::log_of(which);
  if (log.file == nullptr) return -1;
  logstate::flush_log(log);
  return platform::file_size(log.path);
}

void trim_trace_file() {
  std::lock_guard<std::recursive_mutex> lock(tracelock());
  logstate::OpenLog& tf = logstate::log_of(LogFile::trace);
  if (tf.file == nullptr) return;
  logstate::flush_log(tf);
  logstate::close_file(tf);
  const int64_t size = platform::file_size(tf.path);
  if (!logstate::open_at(tf, "ab")) throw std::runtime_error(tf.path + ": " + errno_text());
  if (size > kTraceResetBytes) resettrace(false);
}

void trim_log(LogFile which, int max_lines, int64_t max_bytes) {
  std::lock_guard<std::recursive_mutex> lock(logstate::lock_of(which));
  logstate::OpenLog& log = logstate::log_of(which);
  if (log.file == nullptr && log.path.empty()) throw std::runtime_error("the log was never opened");
  logstate::flush_log(log);
  logstate::close_file(log);
  std::string failure;
  const int64_t size = platform::file_size(log.path);
  if (size > max_bytes) {
    std::error_code ec;
    std::filesystem::remove(log.path, ec);
    if (ec) failure = log.path + ": " + ec.message();
  } else if (size >= 0) {
    std::string err;
    const std::optional<std::string> text = platform::read_file(log.path, static_cast<size_t>(-1), &err);
    if (!text) {
      failure = log.path + ": " + err;  // left as it is
    } else {
      const std::vector<std::string_view> lines = split_lines(*text);
      if (lines.size() > static_cast<size_t>(max_lines)) {
        std::string kept;
        for (size_t i = lines.size() - static_cast<size_t>(max_lines); i < lines.size(); ++i) {
          kept += lines[i];
          kept += "\r\n";
        }
        if (!platform::save_file_atomic(log.path, kept, &err, 0600)) failure = log.path + ": " + err;
      }
    }
  }
  // Reopened on every path: later error and mail lines must not be lost.
  if (!logstate::open_at(log, "ab") && failure.empty()) failure = log.path + ": " + errno_text();
  if (!failure.empty()) throw std::runtime_error(failure);
}

}  // namespace qorv::core
