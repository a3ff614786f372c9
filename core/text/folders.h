// The folders of a server under the data path: its server folder and its vault folder, made
// when missing. A server name is used only when it is one safe path component.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qorv::core {

// True for a non-empty name other than "." and "..", without "/", "\", NUL or other control
// characters, of at most 255 bytes on disk.
bool is_safe_path_component(std::string_view name);

// env().datapath + name + "/" (the name, Windows-1252, as UTF-8 on disk); the folder is made
// when missing (one level). nullopt, with an error-log line, when the name is not one safe
// path component.
std::optional<std::string> servdir(std::string_view name);
// env().datapath + name + "/vault/"; only the vault folder itself is made when missing, its
// parent must exist. nullopt, with an error-log line, for an unsafe name.
std::optional<std::string> vaultdir(std::string_view name);

}  // namespace qorv::core
