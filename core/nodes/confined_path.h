// File names that come from clients or from node names, confined to their base folder: nothing
// they name may lie outside it, nor in the data path's secrets folder.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qorv::core {

// The on-disk path (UTF-8) of `name` (Windows-1252, "\" read as "/") beneath the folder `base`
// (on-disk, with or without its trailing "/"). nullopt for an empty name, an absolute one, a
// drive ("C:"), an empty, "." or ".." component, a control character, and for a name that,
// once its existing links are followed, lies outside base or in the secrets folder.
std::optional<std::string> confined_path(const std::string& base, std::string_view name);

// True for a node comment file name: one plain component "nc_" + node + ".txt" (case ignored)
// whose node part is not empty.
bool is_node_comment_name(std::string_view name);

}  // namespace qorv::core
