/*
 * Gathers pieces in a memory buffer, passes them on to a temporary file and renames that file at
 * commit. The order is open, then writes, then commit or abandon. The descriptor and the temporary
 * name record what is still pending, and abandon closes and unlinks according to them, so it can
 * be called again without effect. A write failure stays in error_, stops further output and is
 * reported by commit.
 */
#include "platform/file_writer.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorv::platform {

namespace {
constexpr size_t kBuffer = 256 * 1024;

void set_err(std::string* err, const std::string& what, int code) {
  if (err) *err = what + ": " + std::strerror(code);
}
}  // namespace

FileWriter::~FileWriter() { abandon(); }

bool FileWriter::open(const std::string& near, std::string* err, unsigned mode) {
  abandon();
  temp_ = near + ".tmpXXXXXX";
  fd_ = mkstemp(temp_.data());
  if (fd_ < 0) {
    set_err(err, "cannot create " + temp_, errno);
    temp_.clear();
    return false;
  }
  fchmod(fd_, mode);
  bytes_ = 0;
  error_ = 0;
  buf_.clear();
  buf_.reserve(kBuffer);
  return true;
}

void FileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return;
  bytes_ += bytes.size();
  // Flushing first keeps the pieces in order. With 200 KiB buffered, a 100 KiB piece empties the
  // buffer and is then buffered itself, while a 600 KiB piece goes straight to the file after the
  // flush.
  if (buf_.size() + bytes.size() > kBuffer) flush();
  if (bytes.size() >= kBuffer)
    write_out(bytes.data(), bytes.size());
  else
    buf_.append(bytes);
}

void FileWriter::flush() {
  write_out(buf_.data(), buf_.size());
  buf_.clear();
}

void FileWriter::write_out(const char* p, size_t left) {
  while (left > 0 && error_ == 0) {
    const ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      break;
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
}

bool FileWriter::commit(const std::string& path, std::string* err) {
  if (fd_ < 0) {
    if (err) *err = "cannot write " + path + ": no file open";
    return false;
  }
  flush();
  if (error_ != 0) {
    set_err(err, "cannot write " + path, error_);
    abandon();
    return false;
  }
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    const int code = errno;
    fd_ = -1;
    set_err(err, "cannot write " + path, code);
    abandon();
    return false;
  }
  // The descriptor is closed by now, and abandon must not close a number the system may have given
  // out again.
  fd_ = -1;
  if (::rename(temp_.c_str(), path.c_str()) != 0) {
    set_err(err, "cannot replace " + path, errno);
    abandon();
    return false;
  }
  temp_.clear();
  std::string().swap(buf_);
  return true;
}

void FileWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) ::unlink(temp_.c_str());
  temp_.clear();
  // Swapping with an empty string gives the buffer's memory back, which clear() need not do.
  std::string().swap(buf_);
}

}  // namespace qorv::platform
