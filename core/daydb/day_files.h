// File names of the day-series database and the small text helpers its parts share.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qorv::core {

constexpr const char* kDa4File = "qorv_data.da4";
constexpr const char* kDa3File = "qorv_data.da3";
constexpr const char* kDa1File = "qorv_data.da1";
constexpr const char* kDaxFile = "qorv_data.dax";

// A decimal Integer with an optional sign and blanks around it; nullopt for anything else.
std::optional<int32_t> parse_int32(std::string_view text);

}  // namespace qorv::core
