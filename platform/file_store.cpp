/*
 * Replaces a file by way of a temporary beside it, clears away temporaries left behind, and reads
 * or queries files by path. The save and the clean-up are tied by one naming rule:
 * save_file_atomic adds ".tmp" and six characters picked by mkstemp, and is_save_temp_name accepts
 * that shape. Failures come back as return values, and no state is kept between calls.
 */
#include "platform/file_store.h"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qorv::platform {

namespace {
void set_err(std::string* err, const std::string& what) {
  if (err) *err = what + ": " + std::strerror(errno);
}
}  // namespace

bool save_file_atomic(const std::string& path, std::string_view bytes, std::string* err, unsigned mode) {
  std::string tmpl = path + ".tmpXXXXXX";
  int fd = mkstemp(tmpl.data());
  if (fd < 0) {
    set_err(err, "cannot create " + tmpl);
    return false;
  }
  // mkstemp makes the file with mode 0600, so the wanted mode is set here; fchmod is not cut down
  // by the umask.
  fchmod(fd, mode);
  const char* p = bytes.data();
  size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_err(err, "cannot write " + path);
      ::close(fd);
      ::unlink(tmpl.c_str());
      return false;
    }
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    set_err(err, "cannot write " + path);
    ::unlink(tmpl.c_str());
    return false;
  }
  if (::rename(tmpl.c_str(), path.c_str()) != 0) {
    set_err(err, "cannot replace " + path);
    ::unlink(tmpl.c_str());
    return false;
  }
  return true;
}

bool is_save_temp_name(std::string_view name) {
  constexpr std::string_view kTail = ".tmp";
  constexpr size_t kRandom = 6;
  // At least one character must come before the ten of the suffix: ".tmpAAAAAA" has 10 and fails,
  // "x.tmpzzzzzz" has 11 and goes on.
  if (name.size() <= kTail.size() + kRandom) return false;
  std::string_view random = name.substr(name.size() - kRandom);
  for (char c : random)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return name.substr(name.size() - kRandom - kTail.size(), kTail.size()) == kTail;
}

std::vector<std::string> remove_save_temps(const std::string& folder) {
  std::vector<std::string> removed;
  std::string dir = folder;
  // An empty folder stays empty instead of becoming "/", so opendir fails and the root is not
  // searched.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return removed;
  while (dirent* e = ::readdir(d)) {
    if (!is_save_temp_name(e->d_name)) continue;
    std::string path = dir + e->d_name;
    struct stat st{};
    // lstat looks at the entry itself, so a link with a matching name is not a regular file and
    // stays.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    if (::unlink(path.c_str()) == 0) removed.push_back(path);
  }
  ::closedir(d);
  return removed;
}

std::optional<std::string> read_file(const std::string& path, size_t max_bytes, std::string* err) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    set_err(err, "cannot open " + path);
    return std::nullopt;
  }
  std::string out;
  char buf[65536];
  while (out.size() < max_bytes) {
    // With a max_bytes of 100000 the first read asks for 65536 and the next for at most 34464. A
    // longer file is cut there without an error.
    size_t want = std::min(sizeof buf, max_bytes - out.size());
    ssize_t n = ::read(fd, buf, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      set_err(err, "cannot read " + path);
      ::close(fd);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

bool file_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool dir_exists(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

long long file_size(const std::string& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<long long>(st.st_size);
}

}  // namespace qorv::platform
