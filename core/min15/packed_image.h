// A record image held between uses with its runs of zero words left out: a sample store is
// mostly zero (reserved elements, pool columns no pool uses, samples not yet taken), and 31
// of them held whole came to 39 MB.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/record_codec.h"

namespace qorv::core {

class PackedImage {
 public:
  PackedImage() = default;
  // The image as it is (its size need not be a multiple of 4: the tail is one more word).
  static PackedImage pack(const platform::RecordImage& img);
  // The same bytes again.
  platform::RecordImage unpack() const;
  size_t image_size() const { return size_; }
  // Bytes held.
  size_t packed_size() const { return runs_.size(); }

 private:
  // Runs of 4-byte words: the count of zero words, the count of the words that follow (none
  // zero), then those words' bytes; each count a base-128 number.
  std::vector<uint8_t> runs_;
  size_t size_ = 0;
};

}  // namespace qorv::core
