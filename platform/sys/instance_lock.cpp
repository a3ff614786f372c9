// The data folder's lock: flock(2) on an open file, so the kernel drops it when the process ends,
// however it ends. The holder writes its pid into the file for the refusal text.
#include "platform/sys/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace qorv::platform {

InstanceLock::~InstanceLock() { release(); }

bool InstanceLock::acquire(const std::string& folder, std::string* err) {
  release();
  std::string path = folder;
  if (!path.empty() && path.back() != '/') path += '/';
  path += kInstanceLockName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    if (err) *err = "cannot open " + path + ": " + std::strerror(errno);
    return false;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int e = errno;
    if (err) {
      if (e == EWOULDBLOCK) {
        char buf[32] = {};
        ssize_t n = ::pread(fd, buf, sizeof buf - 1, 0);
        std::string pid = n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
        while (!pid.empty() && (pid.back() == '\n' || pid.back() == ' ')) pid.pop_back();
        *err = "another collector already runs on data folder " + folder +
               (pid.empty() ? "" : " (pid " + pid + ")");
      } else {
        *err = "cannot lock " + path + ": " + std::strerror(e);
      }
    }
    ::close(fd);
    return false;
  }
  // Only the holder writes: a refused start leaves the file as it was.
  std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(fd, 0) == 0) {
    ssize_t w = ::pwrite(fd, pid.data(), pid.size(), 0);
    (void)w;
  }
  fd_ = fd;
  return true;
}

void InstanceLock::release() {
  if (fd_ < 0) return;
  ::flock(fd_, LOCK_UN);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace qorv::platform
