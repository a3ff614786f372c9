// Joining a work list for the reply kinds.
#include "core/protocol/command_context.h"

namespace qorv::core {

std::string lines_with_crlf(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

std::string lines_joined(const std::vector<std::string>& lines) {
  size_t n = 0;
  for (const auto& l : lines) n += l.size();
  std::string out;
  out.reserve(n);
  for (const auto& l : lines) out += l;
  return out;
}

}  // namespace qorv::core
