// The database's key list: every record's key with its record number, sorted without regard
// to case, equal keys kept (a key added later stands before the equal ones already there).
// Each key is held once, in one buffer; the free records ("qorv_empty") are kept apart as a
// queue, since they are all equal and only ever taken from the front.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qorv::core {

class KeyList {
 public:
  // The list's order: Windows-1252 text without regard to case; symbols and punctuation
  // before digits, digits before letters, an accented letter with its plain letter (and after
  // it when the texts are otherwise equal). Zero exactly when the upper-cased texts are equal.
  static int compare(std::string_view a, std::string_view b);

  void clear();
  size_t size() const { return sorted_.size() + fresh_.size() + free_.size(); }
  bool empty() const { return size() == 0; }

  void add(std::string_view key, int32_t recno);
  // The same order as adding the pairs one by one, in one sort.
  void assign(const std::vector<std::pair<std::string, int32_t>>& pairs);
  // Takes entries that are already in list order, as they are.
  void assign_in_order(const std::vector<std::pair<std::string, int32_t>>& pairs);
  // Record of the first entry equal to key without regard to case, -1 when there is none.
  int32_t find(std::string_view key) const;
  // Removes the first entry equal to key and gives its record, -1 when there is none.
  int32_t take_first(std::string_view key);
  // Removes the entry of record recno listed under key; false when there is none.
  bool remove(std::string_view key, int32_t recno);
  // Orders equal keys as a load from the file lists them: the later record first.
  void order_equals_by_record();
  // Length of the list as one text, every key followed by CR LF.
  size_t text_length() const { return text_length_; }

  // Calls f(key, recno) for every entry in list order.
  template <class F>
  void walk(F&& f) {
    settle();
    bool free_done = false;
    for (const Entry& e : sorted_) {
      const std::string_view k = key_of(e);
      if (!free_done && compare(k, kFreeKey) > 0) {
        walk_free(f);
        free_done = true;
      }
      f(k, e.recno);
    }
    if (!free_done) walk_free(f);
  }

 private:
  static constexpr std::string_view kFreeKey = "qorv_empty";
  struct Entry {
    uint32_t off = 0;  // in keys_
    uint16_t len = 0;
    int32_t recno = 0;
  };

  std::string_view key_of(const Entry& e) const { return std::string_view(keys_).substr(e.off, e.len); }
  Entry store(std::string_view key, int32_t recno);
  static bool is_free(std::string_view key);
  // First entry of v not less than key.
  size_t lower_bound(const std::vector<Entry>& v, std::string_view key) const;
  // Merges the newer entries into the sorted ones, and drops the text of removed keys.
  void settle();
  void forget(const Entry& e);
  template <class F>
  void walk_free(F& f) const {
    for (int32_t r : free_) f(kFreeKey, r);
  }

  std::string keys_;            // the text of every key, once
  size_t dead_bytes_ = 0;       // text of removed keys still in keys_
  std::vector<Entry> sorted_;   // in list order
  std::vector<Entry> fresh_;    // in list order, all newer than sorted_; merged when it grows
  std::deque<int32_t> free_;    // the free records, first first
  size_t text_length_ = 0;
};

}  // namespace qorv::core
