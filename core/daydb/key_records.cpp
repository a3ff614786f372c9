/*
 * Packs key texts end to end in one string, located by offsets that survive its reallocation.
 */
#include "core/daydb/key_records.h"

#include <limits>
#include <stdexcept>

namespace qorv::core {

void KeyRecords::clear() {
  text_.clear();
  entries_.clear();
}

void KeyRecords::reserve(size_t keys, size_t text) {
  entries_.reserve(keys);
  text_.reserve(text);
}

void KeyRecords::add(std::string_view key, int32_t record) {
  if (key.size() > std::numeric_limits<uint32_t>::max()) throw std::length_error("key too long for the key list");
  // Comes before the append, since the old size is this key's start: 2 after "AB".
  entries_.push_back(Entry{text_.size(), static_cast<uint32_t>(key.size()), record});
  text_.append(key);
}

}  // namespace qorv::core
