/*
 * Pulls the length-prefixed names out of a fixed-layout binary image, passing over free slots.
 */
#include "portals/server_table.h"

#include <algorithm>

namespace qorv::portals {

std::optional<std::vector<std::string>> server_names(std::string_view image) {
  // 31 * 848 is exactly 26288, so every record below is whole.
  if (image.size() != kServerTableSize) return std::nullopt;
  constexpr size_t kNameAt = 87;
  constexpr size_t kNameMax = 80;
  std::vector<std::string> names;
  for (size_t slot = 0; slot < 31; ++slot) {
    const std::string_view rec = image.substr(slot * kServerRecordSize, kServerRecordSize);
    if (rec[0] == 0) continue;
    // A length byte of 200 is cut to 80, keeping the name inside its record.
    const size_t len = std::min<size_t>(static_cast<unsigned char>(rec[kNameAt]), kNameMax);
    std::string name(rec.substr(kNameAt + 1, len));
    if (!name.empty()) names.push_back(std::move(name));
  }
  return names;
}

}  // namespace qorv::portals
