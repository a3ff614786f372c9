/*
 * Packs a record image by leaving out its runs of zero words, and rebuilds the same bytes from the
 * result. Packing alternates between skipping zero words and copying the others, with two counts
 * ahead of each copied run. Unpacking reads the counts in that same order and relies on a new
 * image being zero, so it only writes the copied runs.
 */
#include "core/min15/packed_image.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace qorv::core {

namespace {

constexpr size_t kWord = 4;

bool zero_word(const uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// Low seven bits go first, and the high bit marks that more follow: 300 becomes 0xAC 0x02.
void put_count(std::vector<uint8_t>& out, size_t n) {
  while (n >= 0x80) {
    out.push_back(static_cast<uint8_t>(n | 0x80));
    n >>= 7;
  }
  out.push_back(static_cast<uint8_t>(n));
}

size_t get_count(const std::vector<uint8_t>& in, size_t& at) {
  size_t n = 0;
  for (unsigned shift = 0;; shift += 7) {
    if (at >= in.size() || shift > 63) throw std::logic_error("packed image cut short");
    const uint8_t b = in[at++];
    n |= static_cast<size_t>(b & 0x7f) << shift;
    if ((b & 0x80) == 0) return n;
  }
}

}  // namespace

PackedImage PackedImage::pack(const platform::RecordImage& img) {
  PackedImage p;
  p.size_ = img.size();
  const uint8_t* d = img.data();
  const size_t words = (p.size_ + kWord - 1) / kWord;
  // The last word may be short: an image of 5 bytes has words of 4 and 1.
  auto width = [&](size_t w) { return std::min(kWord, p.size_ - w * kWord); };
  size_t w = 0;
  while (w < words) {
    const size_t zero_from = w;
    while (w < words && zero_word(d + w * kWord, width(w))) ++w;
    const size_t lit_from = w;
    while (w < words && !zero_word(d + w * kWord, width(w))) ++w;
    put_count(p.runs_, lit_from - zero_from);
    put_count(p.runs_, w - lit_from);
    // Both ends are cut to the size, as a short last word would otherwise reach past the data.
    const size_t from = std::min(lit_from * kWord, p.size_), to = std::min(w * kWord, p.size_);
    p.runs_.insert(p.runs_.end(), d + from, d + to);
  }
  p.runs_.shrink_to_fit();
  return p;
}

platform::RecordImage PackedImage::unpack() const {
  platform::RecordImage img(size_);
  uint8_t* d = img.data();
  size_t at = 0, pos = 0;
  while (at < runs_.size()) {
    // The last word of an image whose size is no multiple of a word is cut to the size.
    pos = std::min(pos + get_count(runs_, at) * kWord, size_);
    // The two counts are read in separate statements because get_count advances at, and their
    // order matters.
    const size_t bytes = std::min(get_count(runs_, at) * kWord, size_ - pos);
    if (at + bytes > runs_.size()) throw std::logic_error("packed image overruns");
    std::memcpy(d + pos, runs_.data() + at, bytes);
    at += bytes;
    pos += bytes;
  }
  return img;
}

}  // namespace qorv::core
