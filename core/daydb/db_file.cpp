// Positioned file access on a POSIX descriptor.
#include "core/daydb/db_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorv::core {

namespace {
// Reads errno, so it has to be called straight after the failed system call, before another call
// can change it.
[[noreturn]] void fail(const std::string& what, const std::string& path) {
  throw std::runtime_error(what + " " + path + ": " + std::strerror(errno));
}
}  // namespace

DbFile& DbFile::operator=(DbFile&& o) noexcept {
  if (this != &o) {
    // Closes the descriptor held so far, which would otherwise leak. The test for self-assignment
    // keeps this from closing the very file being moved.
    close();
    fd_ = o.fd_;
    path_ = std::move(o.path_);
    ahead_ = std::move(o.ahead_);
    ahead_len_ = o.ahead_len_;
    ahead_at_ = o.ahead_at_;
    next_at_ = o.next_at_;
    // The source must give up the descriptor, or its destructor would close the file now owned
    // here.
    o.fd_ = -1;
    o.forget_ahead();
  }
  return *this;
}

// The old file is closed first, so a failed open leaves the object closed. Without O_CREAT a
// missing file is an error and is not created.
void DbFile::open(const std::string& path) {
  close();
  int fd;
  do fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
  while (fd < 0 && errno == EINTR);
  if (fd < 0) fail("cannot open", path);
  fd_ = fd;
  path_ = path;
  forget_ahead();
}

void DbFile::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  forget_ahead();
  ahead_.reset();
}

// Clears the positions but keeps the buffer for reuse. With next_at_ at -1 the next read counts as
// a jump.
void DbFile::forget_ahead() const {
  ahead_len_ = 0;
  ahead_at_ = -1;
  next_at_ = -1;
}

int64_t DbFile::size() const {
  struct stat st {};
  if (fd_ < 0 || ::fstat(fd_, &st) != 0) fail("cannot stat", path_);
  return static_cast<int64_t>(st.st_size);
}

// A read starting where the last one ended fills the read ahead. With 3376-byte records, a read at
// 5856 goes to the file and sets next_at_ to 9232; the read at 9232 follows it and fetches 131072
// bytes, which also serve the next 37 records.
size_t DbFile::read_some_at(int64_t off, void* buf, size_t n) const {
  if (fd_ < 0) throw std::runtime_error("file not open");
  const int64_t end = off + static_cast<int64_t>(n);
  // Must be worked out before next_at_ moves to this read's end.
  const bool follows = off == next_at_;
  next_at_ = end;
  // Only a read lying wholly inside is served from memory; one reaching past the end goes to the
  // file, which may have grown.
  if (ahead_at_ >= 0 && off >= ahead_at_ && end <= ahead_at_ + static_cast<int64_t>(ahead_len_)) {
    std::memcpy(buf, ahead_.get() + (off - ahead_at_), n);
    return n;
  }
  if (!follows || n == 0 || n > kAheadReadMax) return pread_some(off, buf, n);
  // The buffer is about to be overwritten. If the read throws, no old position may still describe
  // it.
  forget_ahead();
  if (!ahead_) ahead_.reset(new char[kAheadBytes]);  // not cleared: only what was read counts
  ahead_len_ = pread_some(off, ahead_.get(), kAheadBytes);
  ahead_at_ = off;
  // forget_ahead cleared this above; without it the next read would not count as following.
  next_at_ = end;
  const size_t got = std::min(n, ahead_len_);
  std::memcpy(buf, ahead_.get(), got);
  return got;
}

size_t DbFile::pread_some(int64_t off, void* buf, size_t n) const {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, p + done, n - done, static_cast<off_t>(off + static_cast<int64_t>(done)));
    if (r < 0) {
      if (errno == EINTR) continue;
      fail("cannot read", path_);
    }
    // End of file: the caller gets the shorter count, and read_at turns it into an error.
    if (r == 0) break;
    done += static_cast<size_t>(r);
  }
  return done;
}

void DbFile::read_at(int64_t off, void* buf, size_t n) const {
  if (read_some_at(off, buf, n) != n) throw std::runtime_error("file " + path_ + " ends before the record");
}

void DbFile::write_at(int64_t off, const void* buf, size_t n) {
  if (fd_ < 0) throw std::runtime_error("file not open");
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < n) {
    ssize_t r = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(off + static_cast<int64_t>(done)));
    if (r < 0) {
      if (errno == EINTR) continue;
      forget_ahead();  // part of the bytes may be written
      fail("cannot write", path_);
    }
    done += static_cast<size_t>(r);
  }
  // The read ahead takes the bytes written over it.
  const int64_t a = std::max(off, ahead_at_);
  const int64_t b = std::min(off + static_cast<int64_t>(n), ahead_at_ + static_cast<int64_t>(ahead_len_));
  // Copies only the overlap. With the read ahead starting at 100, three bytes written at 210 go to
  // buffer index 110; bytes beyond its end are left to a later read.
  if (ahead_at_ >= 0 && a < b) std::memcpy(ahead_.get() + (a - ahead_at_), p + (a - off), static_cast<size_t>(b - a));
}

void DbFile::datasync() {
  // A closed file is passed over quietly here, while reads and writes throw.
  if (fd_ < 0) return;
  if (::fdatasync(fd_) != 0) fail("cannot sync", path_);
}

}  // namespace qorv::core
