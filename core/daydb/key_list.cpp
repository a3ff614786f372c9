// Sorted key list with duplicates: the settled entries in list order, and the newer ones as they
// came, sorted and merged in once the order is needed (a walk, a removal); lookups go through a
// hash index of the upper-cased keys (open addressing, linear probing).
#include "core/daydb/key_list.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <iterator>
#include <stdexcept>

#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

struct Collation {
  std::array<unsigned char, 256> fold{};
  std::array<uint16_t, 256> weight{};
  std::array<uint16_t, 256> folded_weight{};  // weight[fold[c]]

  Collation() {
    const std::array<char, 256>& upper = platform::upper1252_table();
    for (int c = 0; c < 256; ++c) fold[c] = static_cast<unsigned char>(upper[static_cast<size_t>(c)]);
    for (int c = 0; c < 256; ++c) weight[c] = static_cast<uint16_t>(0x100 + c);  // symbols
    for (int c = 0; c < 0x20; ++c) weight[c] = static_cast<uint16_t>(c);
    for (int c : {0x7F, 0x81, 0x8D, 0x8F, 0x90, 0x9D}) weight[c] = static_cast<uint16_t>(c);
    for (int c = '0'; c <= '9'; ++c) weight[c] = static_cast<uint16_t>(0x200 + c);
    auto letter = [this](int c, char base) { weight[c] = static_cast<uint16_t>(0x300 + (base - 'A')); };
    for (int c = 'A'; c <= 'Z'; ++c) letter(c, static_cast<char>(c));
    for (int c = 0xC0; c <= 0xC6; ++c) letter(c, 'A');
    letter(0xC7, 'C');
    for (int c = 0xC8; c <= 0xCB; ++c) letter(c, 'E');
    for (int c = 0xCC; c <= 0xCF; ++c) letter(c, 'I');
    letter(0xD0, 'D');
    letter(0xD1, 'N');
    for (int c = 0xD2; c <= 0xD6; ++c) letter(c, 'O');
    letter(0xD8, 'O');
    for (int c = 0xD9; c <= 0xDC; ++c) letter(c, 'U');
    letter(0xDD, 'Y');
    weight[0xDE] = 0x300 + 26;  // thorn after Z
    letter(0xDF, 'S');
    letter(0x8A, 'S');
    letter(0x8C, 'O');
    letter(0x8E, 'Z');
    letter(0x9F, 'Y');
    letter(0xAA, 'A');
    letter(0xBA, 'O');
    for (int c = 0; c < 256; ++c) folded_weight[c] = weight[fold[c]];
  }
};

const Collation& collation() {
  static const Collation c;
  return c;
}

}  // namespace

int KeyList::compare(std::string_view a, std::string_view b) {
  const Collation& t = collation();
  const size_t n = std::min(a.size(), b.size());
  // Equal bytes weigh and fold alike: both passes start at the first byte that differs (keys of
  // one server share long beginnings).
  size_t same = 0;
  while (same < n && a[same] == b[same]) ++same;
  for (size_t i = same; i < n; ++i) {
    const uint16_t wa = t.folded_weight[static_cast<unsigned char>(a[i])];
    const uint16_t wb = t.folded_weight[static_cast<unsigned char>(b[i])];
    if (wa != wb) return wa < wb ? -1 : 1;
  }
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = same; i < n; ++i) {
    const unsigned char fa = t.fold[static_cast<unsigned char>(a[i])];
    const unsigned char fb = t.fold[static_cast<unsigned char>(b[i])];
    if (fa != fb) return fa < fb ? -1 : 1;
  }
  return 0;
}

bool KeyList::is_free(std::string_view key) {
  // Asked for every key of a collection day: most differ in length or first letter.
  return key.size() == kFreeKey.size() && platform::upper1252_char(key[0]) == 'Q' && platform::same_text(key, kFreeKey);
}

void KeyList::clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  block_used_ = 0;
  text_bytes_ = 0;
  dead_bytes_ = 0;
  sorted_.clear();
  sorted_.shrink_to_fit();
  fresh_.clear();
  free_.clear();
  text_length_ = 0;
  index_.clear();
  index_.shrink_to_fit();
  index_used_ = 0;
  equal_keys_ = 0;
  by_record_.clear();
  by_record_.shrink_to_fit();
}

uint32_t KeyList::hash(std::string_view key) {
  const Collation& t = collation();
  uint64_t h = 14695981039346656037ull;  // FNV-1a over the upper-cased bytes
  for (const char c : key) {
    h ^= t.fold[static_cast<unsigned char>(c)];
    h *= 1099511628211ull;
  }
  // A key's home is taken from the high bits, which FNV hardly mixes for the last bytes (keys
  // that differ only there fell into one long run, 2.7x the first day's time): mixed first.
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  return static_cast<uint32_t>(h >> 32);
}

bool KeyList::same(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  const Collation& t = collation();
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i] && t.fold[static_cast<unsigned char>(a[i])] != t.fold[static_cast<unsigned char>(b[i])])
      return false;
  return true;
}

size_t KeyList::home_of(uint32_t hash) const {
  // Scaled to the index's size, which need not be a power of two.
  return static_cast<size_t>((static_cast<uint64_t>(hash) * index_.size()) >> 32);
}

size_t KeyList::longest_run() const {
  size_t longest = 0, run = 0;
  // Twice round, so that a run across the index's end is counted whole.
  for (size_t k = 0; k < 2 * index_.size(); ++k) {
    run = index_[k % index_.size()].count != 0 ? run + 1 : 0;
    longest = std::max(longest, std::min(run, index_.size()));
  }
  return longest;
}

size_t KeyList::slot_of(std::string_view key, uint32_t hash) const {
  const size_t n = index_.size();
  for (size_t i = home_of(hash);; i = i + 1 == n ? 0 : i + 1) {
    const Slot& s = index_[i];
    if (s.count == 0 || (s.hash == hash && s.len == key.size() && same(key_of(s), key))) return i;
  }
}

void KeyList::index_add(const Entry& e, uint32_t hash) {
  if ((index_used_ + 1) * 4 > index_.size() * 3) index_move(slots_for(2 * (index_used_ + 1)));
  if (e.recno >= 0) {
    const auto r = static_cast<size_t>(e.recno);
    if (r >= by_record_.size()) by_record_.resize(r + 1);
    by_record_[r] = Place{e.off, e.len, true};
  }
  Slot& s = index_[slot_of(key_of(e), hash)];
  if (s.count == 0) {
    s = Slot{e.off, e.recno, e.len, 1, hash};
    ++index_used_;
  } else {
    if (s.count == UINT16_MAX) throw std::length_error("the key list is full");
    if (++s.count == 2) ++equal_keys_;  // the first of equal keys is searched for from now on
  }
}

void KeyList::index_remove(std::string_view key) {
  if (index_.empty()) return;
  size_t i = slot_of(key, hash(key));
  Slot& s = index_[i];
  if (s.count == 0) return;
  if (--s.count == 1) {
    --equal_keys_;
    // The one left: its record (its text is the removed entry's until a merge drops removed
    // texts, and the index is made anew then).
    s.recno = search(key);
    return;
  }
  if (s.count > 0) return;
  // Shift the slots of the run after the hole back, each as far as its home allows.
  const size_t n = index_.size();
  for (size_t j = i + 1 == n ? 0 : i + 1; index_[j].count != 0; j = j + 1 == n ? 0 : j + 1) {
    const size_t home = home_of(index_[j].hash);
    const bool stays = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (stays) continue;
    index_[i] = index_[j];
    i = j;
  }
  index_[i] = Slot{};
  --index_used_;
}

size_t KeyList::slots_for(size_t keys) { return std::max<size_t>(16, keys + keys / 3 + 1); }

void KeyList::index_rebuild(size_t slots) {
  // From the entries rather than the old slots: their texts are read in the order they are
  // stored.
  index_.assign(slots, Slot{});
  index_.shrink_to_fit();
  index_used_ = 0;
  equal_keys_ = 0;
  for (const auto* v : {&fresh_, &sorted_})
    for (const Entry& e : *v) index_add(e, hash(key_of(e)));
}

void KeyList::index_move(size_t slots) {
  // By the kept hashes: a first day grows the index some twenty times, and each growth read and
  // hashed every text again.
  std::vector<Slot> old(slots);
  old.swap(index_);
  const size_t n = index_.size();
  for (const Slot& s : old) {
    if (s.count == 0) continue;
    size_t i = home_of(s.hash);
    while (index_[i].count != 0) i = i + 1 == n ? 0 : i + 1;
    index_[i] = s;
  }
}

void KeyList::compact() {
  // The day's new keys stay in their batch until a walk needs the order: sorting a first day's
  // million keys here cost the collector some 0.4 s of the estate's 1.5 s.
  fresh_.shrink_to_fit();
  sorted_.shrink_to_fit();
  by_record_.shrink_to_fit();
  blocks_.shrink_to_fit();
  // An index that grew by doubling is three eighths full at first: made anew three fifths full,
  // it still takes a day's new keys without growing.
  if (index_used_ * 2 < index_.size()) index_move(std::max<size_t>(16, index_used_ + index_used_ * 2 / 3 + 1));
}

KeyList::Entry KeyList::store(std::string_view key, int32_t recno) {
  if (key.size() > UINT16_MAX) throw std::length_error("the key list is full");
  Entry e;
  e.len = static_cast<uint16_t>(key.size());
  e.recno = recno;
  if (key.empty()) return e;
  if (blocks_.empty() || block_used_ + key.size() > kBlockMask + 1) {
    if (blocks_.size() > (UINT32_MAX >> kBlockBits)) throw std::length_error("the key list is full");
    blocks_.emplace_back(new char[kBlockMask + 1]);  // not cleared: only stored texts are read
    block_used_ = 0;
  }
  e.off = static_cast<uint32_t>(((blocks_.size() - 1) << kBlockBits) | block_used_);
  std::memcpy(blocks_.back().get() + block_used_, key.data(), key.size());
  block_used_ += key.size();
  text_bytes_ += key.size();
  return e;
}

void KeyList::forget(const Entry& e) {
  const auto r = static_cast<size_t>(e.recno);
  if (e.recno >= 0 && r < by_record_.size()) by_record_[r].set = false;
  dead_bytes_ += e.len;
  text_length_ -= e.len + 2u;
}

size_t KeyList::lower_bound(const std::vector<Entry>& v, std::string_view key) const {
  auto it = std::lower_bound(v.begin(), v.end(), key,
                             [this](const Entry& e, std::string_view k) { return compare(key_of(e), k) < 0; });
  return static_cast<size_t>(it - v.begin());
}

void KeyList::add(std::string_view key, int32_t recno, uint32_t hash) {
  text_length_ += key.size() + 2;
  if (is_free(key)) {
    free_.push_front(recno);
    return;
  }
  const Entry e = store(key, recno);
  index_add(e, hash);
  fresh_.push_back(e);
}

void KeyList::settle() {
  if (!fresh_.empty()) {
    // Of equal keys the newer stand first: the newer entries sorted with the later added first,
    // then merged before the settled ones equal to them.
    auto less = [this](const Entry& a, const Entry& b) { return compare(key_of(a), key_of(b)) < 0; };
    std::reverse(fresh_.begin(), fresh_.end());
    std::stable_sort(fresh_.begin(), fresh_.end(), less);
    if (sorted_.empty()) {
      sorted_.swap(fresh_);
    } else {
      std::vector<Entry> merged;
      merged.reserve(sorted_.size() + fresh_.size());
      std::merge(fresh_.begin(), fresh_.end(), sorted_.begin(), sorted_.end(), std::back_inserter(merged), less);
      sorted_.swap(merged);
    }
    fresh_.clear();
    fresh_.shrink_to_fit();
  }
  if (dead_bytes_ > text_bytes_ / 2 && dead_bytes_ > 4096) {
    std::vector<std::unique_ptr<char[]>> old;
    old.swap(blocks_);
    block_used_ = text_bytes_ = dead_bytes_ = 0;
    for (Entry& e : sorted_) {
      const auto* text = e.len == 0 ? nullptr : old[e.off >> kBlockBits].get() + (e.off & kBlockMask);
      e = store(std::string_view(text, e.len), e.recno);
    }
    index_rebuild(slots_for(sorted_.size()));
  }
}

void KeyList::assign(const std::vector<std::pair<std::string, int32_t>>& pairs) {
  clear();
  sorted_.reserve(pairs.size());
  // Adding one by one puts a later key before its equals: reverse, then sort stably.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    text_length_ += it->first.size() + 2;
    if (is_free(it->first))
      free_.push_back(it->second);
    else
      sorted_.push_back(store(it->first, it->second));
  }
  std::stable_sort(sorted_.begin(), sorted_.end(),
                   [this](const Entry& a, const Entry& b) { return compare(key_of(a), key_of(b)) < 0; });
  index_rebuild(slots_for(sorted_.size()));
}

void KeyList::assign_in_order(const std::vector<std::pair<std::string, int32_t>>& pairs) {
  clear();
  sorted_.reserve(pairs.size());
  for (const auto& [key, recno] : pairs) {
    text_length_ += key.size() + 2;
    if (is_free(key))
      free_.push_back(recno);
    else
      sorted_.push_back(store(key, recno));
  }
  index_rebuild(slots_for(sorted_.size()));
}

int32_t KeyList::find(std::string_view key, uint32_t hash) const {
  if (is_free(key)) return first_free();
  if (index_.empty()) return -1;
  const Slot& s = index_[slot_of(key, hash)];
  if (s.count == 0) return -1;
  return s.count == 1 ? s.recno : search(key);
}

bool KeyList::only_entry_at(std::string_view key, int32_t recno) const {
  if (equal_keys_ != 0 || recno < 0 || static_cast<size_t>(recno) >= by_record_.size()) return false;
  const Place& p = by_record_[static_cast<size_t>(recno)];
  return p.set && p.len == key.size() && same(text_of(p.off, p.len), key);
}

int32_t KeyList::search(std::string_view key) const {
  for (size_t i = fresh_.size(); i-- > 0;)  // the newest first
    if (same(key_of(fresh_[i]), key)) return fresh_[i].recno;
  const size_t at = lower_bound(sorted_, key);
  return at < sorted_.size() && compare(key_of(sorted_[at]), key) == 0 ? sorted_[at].recno : -1;
}

int32_t KeyList::take_free() {
  if (free_.empty()) return -1;
  const int32_t r = free_.front();
  free_.pop_front();
  text_length_ -= kFreeKey.size() + 2;
  return r;
}

int32_t KeyList::take_first(std::string_view key) {
  if (is_free(key)) return take_free();
  if (find(key) < 0) return -1;
  settle();
  const size_t at = lower_bound(sorted_, key);
  const Entry e = sorted_[at];
  sorted_.erase(sorted_.begin() + static_cast<long>(at));
  forget(e);
  index_remove(key);
  return e.recno;
}

bool KeyList::remove(std::string_view key, int32_t recno) {
  if (is_free(key)) {
    auto it = std::find(free_.begin(), free_.end(), recno);
    if (it == free_.end()) return false;
    free_.erase(it);
    text_length_ -= kFreeKey.size() + 2;
    return true;
  }
  if (find(key) < 0) return false;
  settle();
  for (size_t i = lower_bound(sorted_, key); i < sorted_.size() && compare(key_of(sorted_[i]), key) == 0; ++i) {
    if (sorted_[i].recno == recno) {
      const Entry e = sorted_[i];
      sorted_.erase(sorted_.begin() + static_cast<long>(i));
      forget(e);
      index_remove(key);
      return true;
    }
  }
  return false;
}

void KeyList::order_equals_by_record() {
  std::sort(free_.begin(), free_.end(), std::greater<int32_t>());
  if (equal_keys_ == 0) return;  // nothing to order, and the newer entries may wait unsorted
  settle();
  auto later_first = [](const Entry& a, const Entry& b) { return a.recno > b.recno; };
  for (size_t i = 0; i < sorted_.size();) {
    size_t j = i + 1;
    while (j < sorted_.size() && compare(key_of(sorted_[i]), key_of(sorted_[j])) == 0) ++j;
    if (j - i > 1)
      std::sort(sorted_.begin() + static_cast<long>(i), sorted_.begin() + static_cast<long>(j), later_first);
    i = j;
  }
}

}  // namespace qorv::core
