// Server and vault folders. A name from a record never leaves the data path: it is refused
// unless it is a single plain path component.
#include "core/text/folders.h"

#include <filesystem>
#include <system_error>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// The name as it may stand in a log line: control characters shown as "?".
std::string printable(std::string_view name) {
  std::string s(name.substr(0, 300));
  for (char& c : s) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  }
  return s;
}

// The collector's own folders in the data path: a server folder must never be one of them.
bool own_folder(std::string_view name) {
  static const char* own[] = {"secrets", "client", "tsmsupport", "deploypackages", "schedules", "myfiles"};
  for (const char* o : own)
    if (platform::same_text(name, o)) return true;
  return false;
}

bool refuse(const char* who, std::string_view name) {
  if (is_safe_path_component(name) && !own_folder(name)) return false;
  trace(std::string(who) + " refused server name \"" + printable(name) +
            "\": not a single plain folder name",
        true);
  return true;
}

// Makes one folder level; a trace line when it is not there afterwards.
void make_folder(const char* who, const std::string& path) {
  std::error_code ec;
  std::filesystem::create_directory(path, ec);
  if (std::filesystem::is_directory(path)) return;
  const std::string msg = ec ? ec.message() : "exists and is no folder";
  trace(std::string(who) + " cannot create " + platform::utf8_to_cp1252(path) + " : " + msg, true);
}

}  // namespace

bool is_safe_path_component(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == '/' || c == '\\') return false;
  }
  return platform::cp1252_to_utf8(name).size() <= 255;
}

std::optional<std::string> servdir(std::string_view name) {
  if (refuse("servdir", name)) return std::nullopt;
  const std::string dir = env().datapath + platform::cp1252_to_utf8(name);
  make_folder("servdir", dir);
  return dir + "/";
}

std::optional<std::string> vaultdir(std::string_view name) {
  if (refuse("vaultdir", name)) return std::nullopt;
  const std::string dir = env().datapath + platform::cp1252_to_utf8(name) + "/vault";
  make_folder("vaultdir", dir);
  return dir + "/";
}

}  // namespace qorv::core
