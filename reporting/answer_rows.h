// Test helper: answer rows of a fake query written with tabs between the cells.
#pragma once
#include <algorithm>
#include <string>
#include <vector>

#include "core/text/row_text.h"

namespace qorv::reporting {

inline std::vector<std::string> tabbed(const std::vector<std::string>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) {
    std::string line = r;
    std::replace(line.begin(), line.end(), '\t', '\a');
    out.push_back(line + core::row_line({""}));
  }
  return out;
}

}  // namespace qorv::reporting
