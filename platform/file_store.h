// Whole-file reads and saves. Every save writes a temporary file beside the target, syncs it and
// renames it over the old one, so a crash or a full disk never leaves a half-written file.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

// Writes `bytes` to `path` atomically with the given mode; false (and errno text in *err) on failure.
bool save_file_atomic(const std::string& path, std::string_view bytes, std::string* err = nullptr,
                      unsigned mode = 0644);
// Reads at most `max_bytes` of a file; nullopt when it cannot be opened or read.
std::optional<std::string> read_file(const std::string& path, size_t max_bytes = static_cast<size_t>(-1),
                                     std::string* err = nullptr);
// True for the name of a save's temporary file: any name followed by ".tmp" and the six letters
// or digits that mkstemp puts there.
bool is_save_temp_name(std::string_view name);
// Removes the temporary files that interrupted saves left in `folder` (regular files only, not
// followed through links, no deeper folders); returns the paths removed. Call it only while no
// save can run on the folder.
std::vector<std::string> remove_save_temps(const std::string& folder);
bool file_exists(const std::string& path);
bool dir_exists(const std::string& path);
// Size in bytes, -1 when missing.
long long file_size(const std::string& path);

}  // namespace qorv::platform
