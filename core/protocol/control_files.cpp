// Server folders, the text forms of files, whole saves and deletes.
#include "core/protocol/control_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

namespace {

// Builds server folder paths and reads, saves and deletes files whole for the command handlers.
// Reads meet in file_lines, where an absent file becomes nullopt and a failed read throws;
// file_text builds on it and so fails the same way. Paths are held in UTF-8 but server names and
// messages in CP1252, so each path is converted before it enters an error text.
std::string errno_text(int e) { return platform::utf8_to_cp1252(std::error_code(e, std::generic_category()).message()); }

}  // namespace

std::string shown_name(std::string_view name) {
  std::string s(name.substr(0, 300));
  // Without the cast, a signed char would make bytes from 0x80 up negative, and a letter such as
  // 0xE9 would become "?" too.
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return s;
}

std::optional<std::string> server_folder(std::string_view server, bool vault) {
  // With an empty datapath the result would be relative to the working directory.
  if (!is_safe_path_component(server) || env().datapath.empty()) return std::nullopt;
  // datapath must already end in a slash: "/data/" and "N1" give "/data/N1/vault/" for the vault.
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
  // lstat does not follow links, so a dangling link is still found and a link to a folder passes
  // the folder test below.
  if (::lstat(path.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is no folder, so the file cannot exist either.
    if (errno == ENOENT || errno == ENOTDIR) return false;
    throw std::runtime_error(platform::utf8_to_cp1252(path) + " cannot be deleted : " + errno_text(errno));
  }
  if (S_ISDIR(st.st_mode)) throw std::runtime_error(platform::utf8_to_cp1252(path) + " is a folder, not a file");
  if (::unlink(path.c_str()) != 0)
    throw std::runtime_error(platform::utf8_to_cp1252(path) + " cannot be deleted : " + errno_text(errno));
  return true;
}

}  // namespace qorv::core
