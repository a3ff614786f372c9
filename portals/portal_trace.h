// The portal's trace file: one stamped, flushed line per call when tracing is on, emptied at
// start and again when it passes 50 MB.
#pragma once
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>

namespace qorv::portals {

class PortalTrace {
 public:
  PortalTrace() = default;
  ~PortalTrace();
  PortalTrace(const PortalTrace&) = delete;
  PortalTrace& operator=(const PortalTrace&) = delete;

  // Creates (empties) the file; tracing is on when `on`. False when the file cannot be made.
  bool open(const std::string& path, bool on);
  bool tracing() const { return on_; }
  // `dotrace`: the clock's date and time in the platform's formats, two blanks, the text.
  void dotrace(std::string_view text);
  void set_limit(int64_t bytes) { limit_ = bytes; }
  const std::string& path() const { return path_; }

 private:
  std::mutex mu_;
  std::FILE* file_ = nullptr;
  std::string path_;
  bool on_ = false;
  int64_t written_ = 0;
  int64_t limit_ = 50LL * 1024 * 1024;
};

}  // namespace qorv::portals
