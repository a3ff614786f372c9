// Keys with the record each is stored in, their texts held one after another in one buffer: a
// reader that lists thousands of keys makes one allocation for their text, not one per key.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

class KeyRecords {
 public:
  struct Entry {
    size_t off = 0;  // of the key's text in the buffer
    uint32_t len = 0;
    int32_t record = 0;
  };

  // Empties the list; the room stays for the next use.
  void clear();
  // Room for keys entries of text bytes in all, so that adding them moves nothing.
  void reserve(size_t keys, size_t text);
  void add(std::string_view key, int32_t record);

  size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  std::string_view key(const Entry& e) const { return std::string_view(text_).substr(e.off, e.len); }
  std::string_view key(size_t i) const { return key(entries_[i]); }
  int32_t record(size_t i) const { return entries_[i].record; }
  // In the order added; a reader may reorder them (the texts stay where they are).
  std::vector<Entry>& entries() { return entries_; }
  const std::vector<Entry>& entries() const { return entries_; }

 private:
  std::string text_;
  std::vector<Entry> entries_;
};

}  // namespace qorv::core
