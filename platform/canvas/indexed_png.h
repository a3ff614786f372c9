// A chart's picture as a PNG with a palette: a byte a pixel, compressed as tightly as zlib can,
// where cairo writes three. Charts are flat colours; beyond the 256 most used (the smoothed edges
// of lines and glyphs) a colour takes the nearest of those.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

namespace qorv::platform {

// The pixels of a cairo RGB24 image (stride in bytes) as palette PNG bytes; nullopt when
// encoding failed.
std::optional<std::string> indexed_png(const unsigned char* data, int width, int height, int stride);

}  // namespace qorv::platform
