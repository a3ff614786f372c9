// Download reads: regular files only, opened without blocking, checked by identity once open.
#include "core/protocol/download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include "core/protocol/file_policy.h"

namespace qorv::core {

namespace {

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

FileRead read_download_file(const std::string& path, size_t max_bytes, std::string& out, std::string* why) {
  out.clear();
  // Opened without blocking, so that a pipe or device named by a client cannot hold the
  // connection; only a regular file is read.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    if (e == ENOENT || e == ENOTDIR) return FileRead::Missing;
    if (why) *why = errno_text(e);
    return FileRead::Failed;
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    if (why) *why = "not a plain file";
    return FileRead::Failed;
  }
  // Checked on the open file, so that a name swapped for a link after its check gains nothing.
  if (is_own_file_identity(st)) {
    ::close(fd);
    if (why) *why = "the file is one of the collector's own files";
    return FileRead::Failed;
  }
  const size_t want = std::min<size_t>(static_cast<size_t>(st.st_size), max_bytes);
  out.resize(want);
  size_t got = 0;
  while (got < want) {
    const ssize_t r = ::read(fd, out.data() + got, want - got);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      const int e = errno;
      ::close(fd);
      out.clear();
      if (why) *why = errno_text(e);
      return FileRead::Failed;
    }
    if (r == 0) break;  // the file became shorter meanwhile
    got += static_cast<size_t>(r);
  }
  out.resize(got);
  ::close(fd);
  return FileRead::Done;
}

}  // namespace qorv::core
