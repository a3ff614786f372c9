// The database's key list: every record's key with its record number, sorted without regard
// to case, equal keys kept (a key added later stands before the equal ones already there).
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorv::core {

class KeyList {
 public:
  struct Entry {
    std::string key;
    std::string fold;  // the key upper-cased, the sort order
    int32_t recno = 0;
  };

  void clear() { items_.clear(); }
  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  const Entry& operator[](size_t i) const { return items_[i]; }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

  void add(std::string key, int32_t recno);
  // The same order as adding the pairs one by one, in one sort.
  void assign(std::vector<std::pair<std::string, int32_t>> pairs);
  // Takes entries that are already in list order, as they are.
  void assign_in_order(std::vector<std::pair<std::string, int32_t>> pairs);
  // Position of the first entry equal to key without regard to case, -1 when there is none.
  long find(std::string_view key) const;
  // Removes the entry of record recno listed under key; false when there is none.
  bool remove(std::string_view key, int32_t recno);
  void erase_at(size_t i) { items_.erase(items_.begin() + static_cast<long>(i)); }
  // Length of the list as one text, every key followed by CR LF.
  size_t text_length() const;

 private:
  size_t lower_bound(std::string_view fold) const;
  std::vector<Entry> items_;
};

}  // namespace qorv::core
