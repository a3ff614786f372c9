/*
 * Writes stamped text lines to a file that is cut back to empty when it is opened and when the
 * next line would pass the limit. open and dotrace share the file handle and the byte count under
 * one mutex, so lines from several threads neither mix nor miscount.
 */
#include "portals/portal_trace.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/text/format_settings.h"

namespace qorv::portals {

namespace {
std::FILE* create_file(const std::string& path) {
  // Traces name servers and users: the portal's own user reads them.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  std::FILE* f = ::fdopen(fd, "wb");
  // fdopen owns the descriptor only when it succeeds.
  if (!f) ::close(fd);
  return f;
}
}  // namespace

PortalTrace::~PortalTrace() {
  if (file_) std::fclose(file_);
}

bool PortalTrace::open(const std::string& path, bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  if (file_) std::fclose(file_);
  path_ = path;
  on_ = on;
  written_ = 0;
  file_ = create_file(path);
  return file_ != nullptr;
}

void PortalTrace::dotrace(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!on_ || !file_) return;
  std::string line = platform::format_stamp(platform::now(), platform::format_settings());
  line += "  ";
  for (char c : text) line += (c == '\r' || c == '\n') ? ' ' : c;  // one call, one line
  line += "\r\n";
  if (written_ + static_cast<int64_t>(line.size()) > limit_) {
    std::fclose(file_);
    file_ = create_file(path_);
    written_ = 0;
    // With file_ null, later calls return at the first check until open succeeds.
    if (!file_) return;
  }
  std::fwrite(line.data(), 1, line.size(), file_);
  std::fflush(file_);
  written_ += static_cast<int64_t>(line.size());
}

}  // namespace qorv::portals
