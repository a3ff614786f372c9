// Client-named files of the control family: the download rules (confinement, the collector's
// own files by path and identity), plus the record files and logs that no client may change.
#include "core/protocol/control_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <system_error>

#include "core/base/service_env.h"
#include "core/protocol/download_files.h"
#include "core/records/record_lists.h"
#include "core/text/folders.h"
#include "core/wire/wire_format.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace fs = std::filesystem;

namespace {

// The logs the collector keeps open in the data path.
constexpr const char* kLogs[] = {"qorv_trace.txt", "errorlog.txt", "maillog.txt", "auditcurrent.txt"};
// Binary records and series: a text written over one would destroy it.
constexpr const char* kRecordExtensions[] = {".dat", ".da3", ".da4"};

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : r;
}

bool within(const fs::path& p, const fs::path& base) {
  if (p.empty() || base.empty()) return false;
  const fs::path rel = p.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

// A record file or log of the collector in its data path (or a server folder beneath it).
bool is_collector_record_or_log(const std::string& path) {
  if (env().datapath.empty()) return false;
  const fs::path data = resolved(env().datapath);
  const fs::path real = resolved(path);
  if (real.empty()) return true;
  if (!within(real, data)) return false;
  const std::string leaf = platform::lower1252(real.filename().string());
  for (const char* ext : kRecordExtensions)
    if (leaf.size() > 4 && leaf.ends_with(ext)) return true;
  if (real.parent_path() == data)
    for (const char* log : kLogs)
      if (leaf == log) return true;
  return false;
}

std::string errno_text(int e) { return platform::utf8_to_cp1252(std::error_code(e, std::generic_category()).message()); }

}  // namespace

std::string shown_name(std::string_view name) {
  std::string s(name.substr(0, 300));
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return s;
}

std::optional<std::string> client_file_path(const std::string& base, std::string_view name, FileUse use,
                                            std::string* why) {
  std::string reason;
  std::optional<std::string> p = base.empty() ? std::nullopt : download_path(base, name, &reason);
  if (!p) {
    if (why) *why = base.empty() ? "the folder is not set" : reason;
    return std::nullopt;
  }
  if (use == FileUse::Change && is_collector_record_or_log(*p)) {
    if (why) *why = "the name is one of the collector's record files or logs";
    return std::nullopt;
  }
  return p;
}

std::optional<std::string> server_folder(std::string_view server, bool vault) {
  if (!is_safe_path_component(server) || env().datapath.empty()) return std::nullopt;
  return env().datapath + platform::cp1252_to_utf8(server) + (vault ? "/vault/" : "/");
}

std::optional<std::vector<std::string>> file_lines(const std::string& path) {
  std::string bytes, why;
  switch (read_download_file(path, static_cast<size_t>(kReplyLimit), bytes, &why)) {
    case FileRead::Missing: return std::nullopt;
    case FileRead::Failed:
      throw std::runtime_error(platform::utf8_to_cp1252(path) + " cannot be read : " + why);
    case FileRead::Done: break;
  }
  return split_text_lines(bytes);
}

std::string file_text(const std::string& path) {
  const auto lines = file_lines(path);
  return lines ? join_text_lines(*lines) : std::string();
}

void save_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::string err;
  if (!platform::save_file_atomic(path, join_text_lines(lines), &err))
    throw std::runtime_error(platform::utf8_to_cp1252(path) + " cannot be written : " + err);
}

bool delete_file(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::runtime_error(platform::utf8_to_cp1252(path) + " cannot be deleted : " + errno_text(errno));
  }
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(platform::utf8_to_cp1252(path) + " is a folder, not a file");
  if (::unlink(path.c_str()) != 0)
    throw std::runtime_error(platform::utf8_to_cp1252(path) + " cannot be deleted : " + errno_text(errno));
  return true;
}

}  // namespace qorv::core
