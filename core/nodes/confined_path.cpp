// Confinement of client-given names: a lexical check first (no way up, no absolute path), then
// the resolved path, so that a link inside the folder cannot lead out of it either.
#include "core/nodes/confined_path.h"

#include <filesystem>
#include <system_error>

#include "core/base/service_env.h"
#include "core/text/folders.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace fs = std::filesystem;

namespace {

// True when p is base itself or lies beneath it (both resolved, component by component).
bool within(const fs::path& p, const fs::path& base) {
  auto b = base.begin(), e = base.end();
  auto i = p.begin();
  for (; b != e; ++b, ++i) {
    if (b->empty()) continue;  // the empty last element of a path ending in "/"
    if (i == p.end() || *i != *b) return false;
  }
  return true;
}

fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  return ec ? fs::path() : r;
}

}  // namespace

std::optional<std::string> confined_path(const std::string& base, std::string_view name) {
  std::string rel(name);
  for (char& c : rel) {
    if (c == '\\') c = '/';
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return std::nullopt;
  }
  if (rel.empty() || rel[0] == '/') return std::nullopt;
  if (rel.size() >= 2 && rel[1] == ':') return std::nullopt;
  size_t start = 0;
  while (start <= rel.size()) {
    size_t slash = rel.find('/', start);
    if (slash == std::string::npos) slash = rel.size();
    const std::string_view part = std::string_view(rel).substr(start, slash - start);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    start = slash + 1;
  }
  std::string dir = base;
  if (dir.empty()) return std::nullopt;
  if (dir.back() != '/') dir += '/';
  const std::string path = dir + platform::cp1252_to_utf8(rel);

  const fs::path real_base = resolved(dir);
  const fs::path real = resolved(path);
  if (real_base.empty() || real.empty() || !within(real, real_base) || real == real_base) return std::nullopt;
  if (!env().datapath.empty()) {
    const fs::path secrets = resolved(env().datapath + "secrets");
    if (!secrets.empty() && within(real, secrets)) return std::nullopt;
  }
  return path;
}

bool is_node_comment_name(std::string_view name) {
  if (name.size() <= 7 || !is_safe_path_component(name)) return false;
  const std::string up = platform::upper1252(name);
  return up.compare(0, 3, "NC_") == 0 && up.compare(up.size() - 4, 4, ".TXT") == 0;
}

}  // namespace qorv::core
