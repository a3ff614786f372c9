// A raw reader of the first bytes of any file, for the commands that hand files out whole.
// Bytes are read as they are on disk, without any conversion.
#pragma once
#include <cstddef>
#include <string>

namespace qorv::core {

// Reads at most `size` bytes from the start of the file (an on-disk path) into buffer and
// returns the count; 0 when the file does not exist or cannot be read (error-log line).
size_t readanyfile(const std::string& filename, char* buffer, size_t size);

}  // namespace qorv::core
