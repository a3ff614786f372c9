// The collector's own files by name, and the two listings whose patterns or folders come from
// clients: confined first, then filtered, so a listing never shows what no command may touch.
#include "core/protocol/node_file_rules.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/base/service_env.h"
#include "core/nodes/confined_path.h"
#include "core/nodes/file_names.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace fs = std::filesystem;

namespace {

// The name as the rules compare it: "/" for "\", lower case.
std::string normal(std::string_view rel) {
  std::string s = platform::lower1252(rel);
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

bool one_of(const std::string& s, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (s == n) return true;
  return false;
}

fs::path resolved(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : r;
}

// True when p is base or lies beneath it (both resolved).
bool within(const fs::path& p, const fs::path& base) {
  if (p.empty() || base.empty()) return false;
  const fs::path rel = p.lexically_relative(base);
  return !rel.empty() && *rel.begin() != "..";
}

std::string cut_at_dot(const std::string& name) {
  const size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

}  // namespace

bool is_data_state_file(std::string_view rel) {
  const std::string s = normal(rel);
  const std::string first = s.substr(0, s.find('/'));
  if (first == "client" || first == "secrets") return true;
  return one_of(s, {"settings.dat", "servrec.dat", "instancekey.txt", "platform.conf", "dreprec.dat",
                    "dreprecc.dat", "vaultarr.dat", "vaultctrl.dat", "busetarr.dat", "volcol.dat",
                    "globvolcol.dat", "supportrec.dat", "attrec47.dat"});
}

bool is_server_state_file(std::string_view rel) {
  return one_of(normal(rel), {"qorv_alert.cmd", "qorv_data.da4", "qorv_data.da3", "qorv_data.da1",
                              "qorv_data.dax", "min15.da3", "locsetrec.dat"});
}

std::optional<std::vector<std::string>> data_file_names(std::string_view pattern) {
  const std::string& d = env().datapath;
  if (d.empty()) return std::nullopt;
  std::string rel(pattern);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const size_t slash = rel.rfind('/');
  const std::string mask = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const std::string sub = slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
  if (mask.empty()) return std::nullopt;
  for (unsigned char c : mask)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  std::string folder = d;
  if (!sub.empty()) {
    if (is_data_state_file(sub)) return std::nullopt;
    auto p = confined_path(d, sub.substr(0, sub.size() - 1));
    if (!p) return std::nullopt;
    // A link inside the data path may not lead into its client folder either.
    if (within(resolved(*p), resolved(d + "client"))) return std::nullopt;
    folder = *p + "/";
  }
  std::vector<std::string> names;
  for (const std::string& name : list_matching_files(folder + platform::cp1252_to_utf8(mask)))
    if (!is_data_state_file(sub + name)) names.push_back(cut_at_dot(name));
  return names;
}

std::optional<std::vector<std::string>> report_folder_names(const std::string& folder) {
  std::string dir = folder;
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (dir.empty() || dir[0] != '/') return std::nullopt;  // never relative to the working folder
  if (dir.back() != '/') dir += '/';
  const fs::path real = resolved(dir);
  if (real.empty()) return std::nullopt;
  const std::string& d = env().datapath;
  bool is_data = false;
  if (!d.empty()) {
    if (within(real, resolved(d + "client")) || within(real, resolved(d + "secrets"))) return std::nullopt;
    is_data = real == resolved(d);
  }
  std::vector<std::string> names;
  for (std::string& name : list_matching_files(dir + "*.*"))
    if (!is_data || !is_data_state_file(name)) names.push_back(std::move(name));
  return names;
}

}  // namespace qorv::core
