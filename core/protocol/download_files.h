// The read of a file that a download hands out (its name checked by the client file rule).
#pragma once
#include <string>

namespace qorv::core {

enum class FileRead { Done, Missing, Failed };

// Reads a regular file, at most max_bytes of it; Missing for a name that does not exist, Failed
// (reason in *why) for a folder, a device or pipe, a hard link to a file no command touches, or
// a read error.
FileRead read_download_file(const std::string& path, size_t max_bytes, std::string& out, std::string* why);

}  // namespace qorv::core
