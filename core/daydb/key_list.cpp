// Sorted key list with duplicates: binary search in the settled entries and in a small sorted
// batch of newer ones, merged when the batch outgrows the square root of the list.
#include "core/daydb/key_list.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <stdexcept>

#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

struct Collation {
  std::array<unsigned char, 256> fold{};
  std::array<uint16_t, 256> weight{};
  std::array<uint16_t, 256> folded_weight{};  // weight[fold[c]]

  Collation() {
    for (int c = 0; c < 256; ++c) {
      const std::string one(1, static_cast<char>(c));
      fold[c] = static_cast<unsigned char>(platform::upper1252(one)[0]);
    }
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

bool KeyList::is_free(std::string_view key) { return platform::same_text(key, kFreeKey); }

void KeyList::clear() {
  keys_.clear();
  keys_.shrink_to_fit();
  dead_bytes_ = 0;
  sorted_.clear();
  sorted_.shrink_to_fit();
  fresh_.clear();
  free_.clear();
  text_length_ = 0;
}

KeyList::Entry KeyList::store(std::string_view key, int32_t recno) {
  if (key.size() > UINT16_MAX || keys_.size() + key.size() > UINT32_MAX)
    throw std::length_error("the key list is full");
  Entry e;
  e.off = static_cast<uint32_t>(keys_.size());
  e.len = static_cast<uint16_t>(key.size());
  e.recno = recno;
  keys_.append(key);
  return e;
}

void KeyList::forget(const Entry& e) {
  dead_bytes_ += e.len;
  text_length_ -= e.len + 2u;
}

size_t KeyList::lower_bound(const std::vector<Entry>& v, std::string_view key) const {
  auto it = std::lower_bound(v.begin(), v.end(), key,
                             [this](const Entry& e, std::string_view k) { return compare(key_of(e), k) < 0; });
  return static_cast<size_t>(it - v.begin());
}

void KeyList::add(std::string_view key, int32_t recno) {
  text_length_ += key.size() + 2;
  if (is_free(key)) {
    free_.push_front(recno);
    return;
  }
  const Entry e = store(key, recno);
  fresh_.insert(fresh_.begin() + static_cast<long>(lower_bound(fresh_, key)), e);
  const size_t batch = std::max<size_t>(256, 2 * static_cast<size_t>(std::sqrt(static_cast<double>(sorted_.size()))));
  if (fresh_.size() > batch) settle();
}

void KeyList::settle() {
  if (!fresh_.empty()) {
    // In place from the back: each batch entry finds its place by binary search and the settled
    // entries after it move up in one block, so a merge compares only the batch. Of equal keys
    // the newer stand first: a batch entry goes before the settled ones equal to it.
    const size_t m = fresh_.size();
    size_t hi = sorted_.size();  // sorted_[0, hi) has not moved yet
    sorted_.resize(hi + m);
    for (size_t i = m; i-- > 0;) {
      const std::string_view k = key_of(fresh_[i]);
      const auto first = sorted_.begin();
      auto before = [this](const Entry& e, std::string_view key) { return compare(key_of(e), key) < 0; };
      const auto at = std::lower_bound(first, first + static_cast<long>(hi), k, before);
      const size_t pos = static_cast<size_t>(at - first);
      std::move_backward(at, first + static_cast<long>(hi), first + static_cast<long>(hi + i + 1));
      sorted_[pos + i] = fresh_[i];
      hi = pos;
    }
    fresh_.clear();
  }
  if (dead_bytes_ > keys_.size() / 2 && dead_bytes_ > 4096) {
    std::string keys;
    keys.reserve(keys_.size() - dead_bytes_);
    for (Entry& e : sorted_) {
      const std::string_view k = key_of(e);
      e.off = static_cast<uint32_t>(keys.size());
      keys.append(k);
    }
    keys_.swap(keys);
    dead_bytes_ = 0;
  }
}

void KeyList::assign(const std::vector<std::pair<std::string, int32_t>>& pairs) {
  clear();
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
}

void KeyList::assign_in_order(const std::vector<std::pair<std::string, int32_t>>& pairs) {
  clear();
  for (const auto& [key, recno] : pairs) {
    text_length_ += key.size() + 2;
    if (is_free(key))
      free_.push_back(recno);
    else
      sorted_.push_back(store(key, recno));
  }
}

int32_t KeyList::find(std::string_view key) const {
  if (is_free(key)) return free_.empty() ? -1 : free_.front();
  for (const auto* v : {&fresh_, &sorted_}) {
    const size_t at = lower_bound(*v, key);
    if (at < v->size() && compare(key_of((*v)[at]), key) == 0) return (*v)[at].recno;
  }
  return -1;
}

int32_t KeyList::take_first(std::string_view key) {
  if (is_free(key)) {
    if (free_.empty()) return -1;
    const int32_t r = free_.front();
    free_.pop_front();
    text_length_ -= kFreeKey.size() + 2;
    return r;
  }
  for (auto* v : {&fresh_, &sorted_}) {
    const size_t at = lower_bound(*v, key);
    if (at < v->size() && compare(key_of((*v)[at]), key) == 0) {
      const Entry e = (*v)[at];
      v->erase(v->begin() + static_cast<long>(at));
      forget(e);
      return e.recno;
    }
  }
  return -1;
}

bool KeyList::remove(std::string_view key, int32_t recno) {
  if (is_free(key)) {
    auto it = std::find(free_.begin(), free_.end(), recno);
    if (it == free_.end()) return false;
    free_.erase(it);
    text_length_ -= kFreeKey.size() + 2;
    return true;
  }
  for (auto* v : {&fresh_, &sorted_}) {
    for (size_t i = lower_bound(*v, key); i < v->size() && compare(key_of((*v)[i]), key) == 0; ++i) {
      if ((*v)[i].recno == recno) {
        const Entry e = (*v)[i];
        v->erase(v->begin() + static_cast<long>(i));
        forget(e);
        return true;
      }
    }
  }
  return false;
}

void KeyList::order_equals_by_record() {
  settle();
  auto later_first = [](const Entry& a, const Entry& b) { return a.recno > b.recno; };
  for (size_t i = 0; i < sorted_.size();) {
    size_t j = i + 1;
    while (j < sorted_.size() && compare(key_of(sorted_[i]), key_of(sorted_[j])) == 0) ++j;
    if (j - i > 1)
      std::sort(sorted_.begin() + static_cast<long>(i), sorted_.begin() + static_cast<long>(j), later_first);
    i = j;
  }
  std::sort(free_.begin(), free_.end(), std::greater<int32_t>());
}

}  // namespace qorv::core
