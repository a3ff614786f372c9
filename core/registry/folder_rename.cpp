// renameat2 with RENAME_NOREPLACE; on a file system without it, a check for the target before
// a plain rename.
#include "core/registry/folder_rename.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace qorv::core {

bool rename_noreplace(const std::string& from, const std::string& to, std::string* err) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  int e = errno;
  if (e == EINVAL || e == ENOSYS) {
    struct stat st{};
    if (::lstat(to.c_str(), &st) == 0) {
      e = EEXIST;
    } else if (::rename(from.c_str(), to.c_str()) == 0) {
      return true;
    } else {
      e = errno;
    }
  }
  if (err) *err = std::strerror(e);
  return false;
}

}  // namespace qorv::core
