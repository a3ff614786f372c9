// ZIP archives on libzip: entries stored without paths, with the fastest deflate level, no
// encryption and no ZIP64 extensions.
#pragma once
#include <string>
#include <utility>
#include <vector>

namespace qorv::platform {

// Writes a new archive at `path` (an old one is removed first) holding each file of `files`
// (its path on disk, the entry name) in that order. False with *err; no partial archive stays.
bool write_zip(const std::string& path, const std::vector<std::pair<std::string, std::string>>& files,
               std::string* err);

}  // namespace qorv::platform
