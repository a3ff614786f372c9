// Download names: the lexical and resolved confinement of confined_path, then a check against
// the collector's own files by resolved path and by file identity.
#include "core/protocol/download_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "core/base/service_env.h"
#include "core/mail/alert_hook.h"
#include "core/nodes/confined_path.h"
#include "core/records/settings_record.h"
#include "platform/sys/platform_config.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace fs = std::filesystem;

namespace {

// The collector's own files in the data path, and its own folders.
constexpr const char* kOwnFiles[] = {"settings.dat", "servrec.dat", "instancekey.txt", platform::kPlatformConfigName};
constexpr const char* kOwnFolders[] = {"secrets", "client"};

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : r;
}

bool within(const fs::path& p, const fs::path& base) {
  auto i = p.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++i) {
    if (b->empty()) continue;
    if (i == p.end() || *i != *b) return false;
  }
  return true;
}

bool same_file(const struct stat& a, const std::string& other) {
  struct stat b{};
  return ::stat(other.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string errno_text(int e) { return std::error_code(e, std::generic_category()).message(); }

}  // namespace

bool is_collector_own_file(const std::string& path) {
  const fs::path real = resolved(path);
  if (real.empty()) return true;  // what cannot be resolved is not handed out
  const std::string leaf = real.filename().string();
  if (leaf == kAlertCommandFile) return true;
  const std::string& dp = env().datapath;
  if (dp.empty()) return false;
  const fs::path data = resolved(dp);
  for (const char* folder : kOwnFolders) {
    const fs::path f = resolved(data / folder);
    if (!f.empty() && within(real, f)) return true;
  }
  struct stat st{};
  const bool exists = ::stat(real.c_str(), &st) == 0;
  for (const char* name : kOwnFiles) {
    const fs::path own = data / name;
    if (real == own) return true;
    if (real.parent_path() == data && leaf.starts_with(std::string(name) + ".tmp")) return true;
    if (exists && S_ISREG(st.st_mode) && same_file(st, own.string())) return true;
  }
  return false;
}

std::optional<std::string> download_path(const std::string& base, std::string_view name, std::string* why) {
  std::optional<std::string> p = confined_path(base, name);
  if (!p) {
    if (why) *why = "the name leads out of its folder";
    return std::nullopt;
  }
  if (is_collector_own_file(*p)) {
    if (why) *why = "the name is one of the collector's own files";
    return std::nullopt;
  }
  return p;
}

std::string report_folder_path() {
  std::string m = setrec().str(12);
  for (char& c : m)
    if (c == '\\') c = '/';
  if (m.empty()) return m;
  m = platform::cp1252_to_utf8(m);
  if (m.back() != '/') m += '/';
  return m;
}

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
