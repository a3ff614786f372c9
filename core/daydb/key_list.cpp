// Sorted key list with duplicates: binary search on the upper-cased keys.
#include "core/daydb/key_list.h"

#include <algorithm>

#include "platform/text/cp1252.h"

namespace qorv::core {

size_t KeyList::lower_bound(std::string_view fold) const {
  auto it = std::lower_bound(items_.begin(), items_.end(), fold,
                             [](const Entry& e, std::string_view f) { return std::string_view(e.fold) < f; });
  return static_cast<size_t>(it - items_.begin());
}

void KeyList::add(std::string key, int32_t recno) {
  std::string fold = platform::upper1252(key);
  const size_t at = lower_bound(fold);
  items_.insert(items_.begin() + static_cast<long>(at), Entry{std::move(key), std::move(fold), recno});
}

void KeyList::assign(std::vector<std::pair<std::string, int32_t>> pairs) {
  items_.clear();
  items_.reserve(pairs.size());
  // Adding one by one puts a later key before its equals: reverse, then sort stably.
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) {
    std::string fold = platform::upper1252(it->first);
    items_.push_back(Entry{std::move(it->first), std::move(fold), it->second});
  }
  std::stable_sort(items_.begin(), items_.end(),
                   [](const Entry& a, const Entry& b) { return a.fold < b.fold; });
}

void KeyList::assign_in_order(std::vector<std::pair<std::string, int32_t>> pairs) {
  items_.clear();
  items_.reserve(pairs.size());
  for (auto& p : pairs) {
    std::string fold = platform::upper1252(p.first);
    items_.push_back(Entry{std::move(p.first), std::move(fold), p.second});
  }
}

long KeyList::find(std::string_view key) const {
  const std::string fold = platform::upper1252(key);
  const size_t at = lower_bound(fold);
  if (at < items_.size() && items_[at].fold == fold) return static_cast<long>(at);
  return -1;
}

bool KeyList::remove(std::string_view key, int32_t recno) {
  const std::string fold = platform::upper1252(key);
  for (size_t i = lower_bound(fold); i < items_.size() && items_[i].fold == fold; ++i) {
    if (items_[i].recno == recno) {
      erase_at(i);
      return true;
    }
  }
  return false;
}

size_t KeyList::text_length() const {
  size_t n = 0;
  for (const auto& e : items_) n += e.key.size() + 2;
  return n;
}

}  // namespace qorv::core
