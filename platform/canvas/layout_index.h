// Where the kept text layouts stand, by their 64-bit key: one flat table, open addressing with
// linear probing, at most half full, so that a lookup mostly reads one slot.
#pragma once
#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qorv::platform {

class LayoutIndex {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // Room for up to n keys at once; drops any key held.
  void reserve(size_t n) {
    slots_.assign(std::bit_ceil(std::max<size_t>(2 * n, 16)), Slot{});
    mask_ = slots_.size() - 1;
  }
  bool empty() const { return slots_.empty(); }
  // The value of key, or kNone.
  uint32_t find(uint64_t key) const {
    if (slots_.empty()) return kNone;
    for (size_t i = key & mask_;; i = (i + 1) & mask_) {
      const Slot& s = slots_[i];
      if (s.value == kNone || s.key == key) return s.value;
    }
  }
  // Sets key's value, in place of the one it had. There must be room (reserve).
  void set(uint64_t key, uint32_t value) {
    size_t i = key & mask_;
    while (slots_[i].value != kNone && slots_[i].key != key) i = (i + 1) & mask_;
    slots_[i] = {key, value};
  }
  // Removes key if its value is value.
  void erase(uint64_t key, uint32_t value) {
    if (slots_.empty()) return;
    size_t i = key & mask_;
    for (;; i = (i + 1) & mask_) {
      if (slots_[i].value == kNone) return;
      if (slots_[i].key == key) break;
    }
    if (slots_[i].value != value) return;
    // Moves back each later key of the run whose place lies at or before the gap, so that no
    // lookup stops at the gap short of its key.
    for (size_t j = (i + 1) & mask_; slots_[j].value != kNone; j = (j + 1) & mask_) {
      const size_t home = slots_[j].key & mask_;
      if (((j - home) & mask_) >= ((j - i) & mask_)) {
        slots_[i] = slots_[j];
        i = j;
      }
    }
    slots_[i] = Slot{};
  }
  // Drops every key and the table's memory.
  void clear() {
    std::vector<Slot>().swap(slots_);
    mask_ = 0;
  }

 private:
  struct Slot {
    uint64_t key = 0;
    uint32_t value = kNone;
  };
  std::vector<Slot> slots_;
  size_t mask_ = 0;
};

}  // namespace qorv::platform
