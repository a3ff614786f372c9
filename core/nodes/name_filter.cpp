// Name filters: each pattern is one of three forms, compared on upper-cased text so that case
// never decides (the filter files are written by hand).
#include "core/nodes/name_filter.h"

#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

bool fits(std::string_view up_name, std::string_view pattern) {
  const std::string p = platform::upper1252(pattern);
  const size_t star = p.find('*');
  // Any other form ("AB*CD", "*AB*") is a whole name: read as "AB*" it would hide more nodes.
  if (star == std::string::npos || !known_form(p)) return up_name == p;
  if (star == 0) {
    const std::string_view tail = std::string_view(p).substr(1);
    return up_name.size() >= tail.size() && up_name.substr(up_name.size() - tail.size()) == tail;
  }
  const std::string_view head = std::string_view(p).substr(0, star);
  return up_name.substr(0, head.size()) == head;
}

}  // namespace

bool known_form(std::string_view pattern) {
  const size_t star = pattern.find('*');
  if (star == std::string_view::npos) return true;
  if (pattern.find('*', star + 1) != std::string_view::npos) return false;
  return star == 0 || star + 1 == pattern.size();
}

bool matchespattern(std::string_view name, std::string_view pattern) {
  return fits(platform::upper1252(name), pattern);
}

bool matchesfilter(std::string_view name, const std::vector<std::string>& patterns) {
  const std::string up = platform::upper1252(name);
  for (const std::string& p : patterns)
    if (fits(up, p)) return true;
  return false;
}

}  // namespace qorv::core
