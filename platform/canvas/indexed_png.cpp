/*
 * Encodes 32-bit pixels as a palette PNG in two passes over the picture: the first counts the
 * colours, the second writes each pixel as its palette index. Between the two, the colour map is
 * given an index for each colour counted, so the second pass only looks up. The rows are packed as
 * one block and the chunks joined in memory.
 */
#include "platform/canvas/indexed_png.h"

#include <zlib.h>

#include <algorithm>
#include <unordered_map>
#include <vector>

namespace qorv::platform {

namespace {

// Highest byte first, as PNG stores its numbers, whatever the machine's own order.
void put32(std::string& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out += static_cast<char>((v >> s) & 0xFF);
}

// The checksum covers the type and the data but not the length, hence the position taken after the
// length is written.
void chunk(std::string& out, const char* type, const std::string& data) {
  put32(out, static_cast<uint32_t>(data.size()));
  const size_t at = out.size();
  out.append(type, 4);
  out += data;
  uLong crc = crc32(0L, Z_NULL, 0);
  crc = crc32(crc, reinterpret_cast<const Bytef*>(out.data() + at), static_cast<uInt>(out.size() - at));
  put32(out, static_cast<uint32_t>(crc));
}

}  // namespace

std::optional<std::string> indexed_png(const unsigned char* data, int width, int height, int stride) {
  if (width <= 0 || height <= 0) return std::nullopt;
  auto pixel = [&](int x, int y) {
    // Rows are found by the stride, which may exceed width x 4 bytes; the mask drops the unused
    // top byte, so that it cannot split one colour into two.
    return reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(y) * static_cast<size_t>(stride))[x] & 0xFFFFFF;
  };
  // The colours by how often they occur.
  std::unordered_map<uint32_t, size_t> count;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) ++count[pixel(x, y)];
  std::vector<std::pair<size_t, uint32_t>> by_use;
  by_use.reserve(count.size());
  for (const auto& [c, n] : count) by_use.push_back({n, c});
  std::sort(by_use.begin(), by_use.end(), [](const auto& a, const auto& b) {
    // Equal counts are ordered by colour value; without that the palette would follow the hash
    // map's order.
    return a.first != b.first ? a.first > b.first : a.second < b.second;
  });
  // The 256 most used are the palette; a rarer one (the edge of a smoothed line or glyph) takes
  // the nearest of them.
  std::vector<uint32_t> palette;
  std::unordered_map<uint32_t, uint8_t> index;
  for (size_t i = 0; i < by_use.size() && i < 256; ++i) {
    index[by_use[i].second] = static_cast<uint8_t>(i);
    palette.push_back(by_use[i].second);
  }
  auto channel = [](uint32_t c, int s) { return static_cast<int>((c >> s) & 0xFF); };
  for (size_t i = 256; i < by_use.size(); ++i) {
    const uint32_t c = by_use[i].second;
    int best = 0;
    // Below zero means no entry compared yet. As only a smaller distance replaces the best, a tie
    // stays with the earlier, more used entry.
    long best_d = -1;
    for (size_t k = 0; k < palette.size(); ++k) {
      long d = 0;
      for (int s : {0, 8, 16}) {
        const long v = channel(c, s) - channel(palette[k], s);
        d += v * v;
      }
      if (best_d < 0 || d < best_d) {
        best_d = d;
        best = static_cast<int>(k);
      }
    }
    index[c] = static_cast<uint8_t>(best);
  }
  // Each row: filter byte 0, then an index a pixel.
  std::string raw;
  raw.reserve(static_cast<size_t>(width + 1) * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    raw += '\0';
    for (int x = 0; x < width; ++x) raw += static_cast<char>(index[pixel(x, y)]);
  }
  // The bound is the most the packed data can take; compress2 then sets size to the bytes really
  // written, and the buffer is cut to that.
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  std::string packed(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(raw.data()),
                static_cast<uLong>(raw.size()), Z_BEST_COMPRESSION) != Z_OK)
    return std::nullopt;
  packed.resize(size);
  // The length is given because the signature is raw bytes, not text.
  std::string png("\x89PNG\r\n\x1a\n", 8);
  std::string head;
  put32(head, static_cast<uint32_t>(width));
  put32(head, static_cast<uint32_t>(height));
  head += '\x08';  // bit depth
  head += '\x03';  // palette
  head.append(3, '\0');  // compression, filter, interlace
  chunk(png, "IHDR", head);
  std::string plte;
  for (uint32_t c : palette) {
    plte += static_cast<char>((c >> 16) & 0xFF);
    plte += static_cast<char>((c >> 8) & 0xFF);
    plte += static_cast<char>(c & 0xFF);
  }
  chunk(png, "PLTE", plte);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

}  // namespace qorv::platform
