// The administrator portal's copy of the collector's server table (`servarr`).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::portals {

constexpr size_t kServerTableSize = 26288;  // 31 records of 848 bytes; the version overlays the last
constexpr size_t kServerRecordSize = 848;

// The names of the slots in use (name() of each), in slot order; nullopt for an image that is
// not exactly the table's size.
std::optional<std::vector<std::string>> server_names(std::string_view image);

}  // namespace qorv::portals
