// The database's key list: every record's key with its record number, sorted without regard
// to case, equal keys kept (a key added later stands before the equal ones already there).
// Each key is held once, in one buffer; the free records ("qorv_empty") are kept apart as a
// queue, since they are all equal and only ever taken from the front. An index by the key's
// upper-cased text finds a key without searching the order: a collection day looks up every
// key, and each search compared long equal beginnings some twenty times.
#pragma once
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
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
  // Whether key is the mark of free records ("qorv_empty", without regard to case).
  static bool is_free(std::string_view key);

  void clear();
  size_t size() const { return sorted_.size() + fresh_.size() + free_.size(); }
  bool empty() const { return size() == 0; }

  void add(std::string_view key, int32_t recno) { add(key, recno, hash(key)); }
  // The key's hash for the index, reckoned once for a lookup and the add after it (each new key
  // of a collection day is looked up, then added).
  static uint32_t hash(std::string_view key);
  void add(std::string_view key, int32_t recno, uint32_t hash);
  // The same order as adding the pairs one by one, in one sort.
  void assign(const std::vector<std::pair<std::string, int32_t>>& pairs);
  // Takes entries that are already in list order, as they are.
  void assign_in_order(const std::vector<std::pair<std::string, int32_t>>& pairs);
  // Record of the first entry equal to key without regard to case, -1 when there is none.
  int32_t find(std::string_view key) const { return find(key, hash(key)); }
  int32_t find(std::string_view key, uint32_t hash) const;
  // Whether find(key) is recno, known without the index when no key has equal entries: the
  // record's own entry holds key (a collection day adds its keys in the order of their records,
  // so the caller can guess the record).
  bool only_entry_at(std::string_view key, int32_t recno) const;
  // Removes the first entry equal to key and gives its record, -1 when there is none.
  int32_t take_first(std::string_view key);
  // find and take_first of the free records' mark, without comparing it: each new key of a
  // collection day asks for a free record twice.
  int32_t first_free() const { return free_.empty() ? -1 : free_.front(); }
  int32_t take_free();
  // Removes the entry of record recno listed under key; false when there is none.
  bool remove(std::string_view key, int32_t recno);
  // Orders equal keys as a load from the file lists them: the later record first.
  void order_equals_by_record();
  // Gives back the room that growing left unused (the order, the record table, the index), once
  // a large change such as a load or a collection day is over; lookups and order are unchanged.
  void compact();
  // The longest run of taken slots in the index: the most a lookup can probe.
  size_t longest_run() const;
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
    uint32_t off = 0;  // of its text (text_of)
    uint16_t len = 0;
    int32_t recno = 0;
  };

  // One slot of the index per distinct key (without regard to case): the place of its text, how
  // many entries the list has under it, and the record of the only one (with more,
  // the first is found in the order, as equal keys are few). The key's hash is kept (4 bytes a
  // slot): a probe compares the texts of equal hashes only, and the index grows without reading a
  // text (the list's part of a 5,000-node server's first day about a quarter smaller, by perf).
  struct Slot {
    uint32_t off = 0;
    int32_t recno = 0;
    uint16_t len = 0;
    uint16_t count = 0;  // 0: an empty slot
    uint32_t hash = 0;
  };

  std::string_view text_of(uint32_t off, uint16_t len) const {
    return len == 0 ? std::string_view() : std::string_view(blocks_[off >> kBlockBits].get() + (off & kBlockMask), len);
  }
  std::string_view key_of(const Entry& e) const { return text_of(e.off, e.len); }
  std::string_view key_of(const Slot& s) const { return text_of(s.off, s.len); }
  Entry store(std::string_view key, int32_t recno);
  // The first entry equal to key in list order, by search: the batch of newer entries first.
  int32_t search(std::string_view key) const;
  // The slot where the search for a key of this hash begins.
  size_t home_of(uint32_t hash) const;
  static bool same(std::string_view a, std::string_view b);
  // The slot of key, or the empty slot where it would go.
  size_t slot_of(std::string_view key, uint32_t hash) const;
  void index_add(const Entry& e, uint32_t hash);
  // An entry under key left the list (the others keep theirs).
  void index_remove(std::string_view key);
  // Index size that is three quarters full at `keys` distinct keys.
  static size_t slots_for(size_t keys);
  // The index made anew from the entries, with this many slots.
  void index_rebuild(size_t slots);
  // The same slots moved into an index of this many.
  void index_move(size_t slots);

  // First entry of v not less than key.
  size_t lower_bound(const std::vector<Entry>& v, std::string_view key) const;
  // Merges the newer entries into the sorted ones, and drops the text of removed keys.
  void settle();
  void forget(const Entry& e);
  template <class F>
  void walk_free(F& f) const {
    for (int32_t r : free_) f(kFreeKey, r);
  }

  // The text of every key, once, in blocks that never move: one buffer for a million keys grew by
  // copying itself into new memory each time. A key of up to 65,535 bytes fits in one block.
  static constexpr unsigned kBlockBits = 16;
  static constexpr uint32_t kBlockMask = (1u << kBlockBits) - 1;
  std::vector<std::unique_ptr<char[]>> blocks_;
  size_t block_used_ = 0;       // bytes used in the last block
  size_t text_bytes_ = 0;       // bytes of key text stored
  size_t dead_bytes_ = 0;       // text of removed keys still stored
  std::vector<Entry> sorted_;   // in list order
  std::vector<Entry> fresh_;    // in the order they were added, all newer than sorted_
  std::deque<int32_t> free_;    // the free records, first first
  size_t text_length_ = 0;
  std::vector<Slot> index_;     // at most three quarters used
  // The text of each record's entry, when it has one (set by index_add, cleared by forget).
  struct Place {
    uint32_t off = 0;
    uint16_t len = 0;
    bool set = false;
  };
  std::vector<Place> by_record_;
  size_t index_used_ = 0;
  size_t equal_keys_ = 0;  // keys with more than one entry
};

}  // namespace qorv::core
