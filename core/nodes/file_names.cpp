// The file-name lister: one folder read, names matched on Windows-1252 upper case, sorted so that
// every listing comes out in the same order whatever the file system's own order is.
#include "core/nodes/file_names.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/nodes/confined_path.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace fs = std::filesystem;

namespace {

// After a mismatch the match goes back to the last star and lets it take one more character. For
// A*B against AXBYB the first B fits too early, Y then fails, and the star grows until the last B
// ends the name. The comparison is byte by byte, so both sides must come in the same encoding and
// case.
bool glob(std::string_view p, std::string_view n) {
  size_t pi = 0, ni = 0;
  size_t star = std::string_view::npos, mark = 0;
  while (ni < n.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == n[ni])) {
      ++pi;
      ++ni;
    } else if (pi < p.size() && p[pi] == '*') {
      star = pi++;
      mark = ni;
    } else if (star != std::string_view::npos) {
      pi = star + 1;
      ni = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  return pi == p.size();
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  const std::string p = platform::upper1252(pattern);
  const std::string n = platform::upper1252(name);
  if (glob(p, n)) return true;
  const std::string_view pv(p);
  // A final ".*" may also stand for no extension at all: README.* takes README, and *.* takes
  // names without a dot.
  if (pv.size() >= 2 && pv.substr(pv.size() - 2) == ".*" && n.find('.') == std::string::npos)
    return glob(pv.substr(0, pv.size() - 2), n);
  return false;
}

std::vector<std::string> list_matching_files(const std::string& pattern) {
  const size_t slash = pattern.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : pattern.substr(0, slash + 1);
  const std::string mask = platform::utf8_to_cp1252(slash == std::string::npos ? pattern : pattern.substr(slash + 1));
  std::vector<std::pair<std::string, std::string>> found;  // upper-cased, as listed
  std::error_code ec;
  // A missing or unreadable folder gives an empty list, and an error midway ends it with the names
  // found so far; the caller is not told.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code sec;
    // symlink_status does not follow links, so a link is left out even when it points to a regular
    // file.
    if (!fs::is_regular_file(it->symlink_status(sec))) continue;
    const std::string name = platform::utf8_to_cp1252(it->path().filename().string());
    if (!wildcard_match(mask, name)) continue;
    // The upper-case name sorts first, and the name as listed decides between a.txt and A.TXT.
    found.emplace_back(platform::upper1252(name), name);
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  names.reserve(found.size());
  for (auto& f : found) names.push_back(std::move(f.second));
  return names;
}

void getfilenames(const std::string& pattern, std::vector<std::string>& list) {
  for (const std::string& name : list_matching_files(pattern)) {
    const size_t dot = name.find('.');
    // The cut is at the first dot, so plan.old.txt gives plan. A name without a dot gives an empty
    // entry, so the list grows by one for each match.
    list.push_back(dot == std::string::npos ? std::string() : name.substr(0, dot));
  }
}

bool getfilenames_in(const std::string& base, std::string_view pattern, std::vector<std::string>& list) {
  std::string rel(pattern);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const size_t slash = rel.rfind('/');
  const std::string mask = slash == std::string::npos ? rel : rel.substr(slash + 1);
  if (mask.empty()) return false;
  // Only the folder part goes through confined_path, so the mask has its control characters
  // checked here.
  for (char c : mask) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
  }
  std::string folder = base;
  if (!folder.empty() && folder.back() != '/') folder += '/';
  if (slash != std::string::npos) {
    auto sub = confined_path(base, rel.substr(0, slash));
    if (!sub) return false;
    folder = *sub + "/";
  } else if (!confined_path(base, "x")) {
    return false;  // the base itself is not usable (missing, or the secrets folder)
  }
  // The mask is turned into UTF-8 because list_matching_files takes an on-disk pattern and
  // converts it back itself. The result is true once the pattern is accepted, even when no file
  // matched.
  getfilenames(folder + platform::cp1252_to_utf8(mask), list);
  return true;
}

}  // namespace qorv::core
