// The layouts' index against a map doing the same: keys that share a place and runs that wrap
// past the table's end, removals from the middle of a run, values replaced, a key removed only
// with its own value, and the empty and cleared table.
#include "platform/canvas/layout_index.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <unordered_map>
#include <vector>

namespace qorv::platform {
namespace {

void li_expect_like(const LayoutIndex& index, const std::unordered_map<uint64_t, uint32_t>& model,
                    const std::vector<uint64_t>& keys) {
  for (uint64_t k : keys) {
    auto it = model.find(k);
    EXPECT_EQ(index.find(k), it == model.end() ? LayoutIndex::kNone : it->second) << "key " << k;
  }
}

TEST(LayoutIndex, FindsWhatAMapFinds) {
  // Room for 8 keys: 16 places. The keys crowd a few places, the last ones by the table's end.
  struct Case {
    const char* what;
    std::vector<uint64_t> keys;
  };
  const Case cases[] = {
      {"one place", {3, 19, 35, 51, 67, 83, 99, 115, 131}},
      {"wrapping past the end", {14, 15, 30, 31, 46, 47, 62, 63, 0, 1, 16}},
      {"spread", {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, ~0ull, ~0ull - 16}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    LayoutIndex index;
    EXPECT_TRUE(index.empty());
    EXPECT_EQ(index.find(c.keys[0]), LayoutIndex::kNone);
    index.erase(c.keys[0], 0);  // nothing to remove
    index.reserve(8);
    std::unordered_map<uint64_t, uint32_t> model;
    std::mt19937 rng(7);
    for (int step = 0; step < 4000; ++step) {
      const uint64_t k = c.keys[rng() % c.keys.size()];
      const uint32_t v = rng() % 5;
      auto it = model.find(k);
      if (rng() % 2 && (it != model.end() || model.size() < 8)) {
        index.set(k, v);
        model[k] = v;
      } else {
        // Only with its own value, as a layout taken over removes its key.
        index.erase(k, v);
        if (it != model.end() && it->second == v) model.erase(it);
      }
      li_expect_like(index, model, c.keys);
    }
    index.clear();
    EXPECT_TRUE(index.empty());
    li_expect_like(index, {}, c.keys);
  }
}

TEST(LayoutIndex, HoldsAsManyKeysAsReservedForWhateverKeys) {
  LayoutIndex index;
  const size_t n = 8192;
  index.reserve(n);
  std::mt19937_64 rng(11);
  std::vector<uint64_t> keys;
  for (size_t i = 0; i < n; ++i) {
    keys.push_back(rng());
    index.set(keys.back(), static_cast<uint32_t>(i));
  }
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(index.find(keys[i]), i);
  // Every other one removed, the rest still found.
  for (size_t i = 0; i < n; i += 2) index.erase(keys[i], static_cast<uint32_t>(i));
  for (size_t i = 0; i < n; ++i) EXPECT_EQ(index.find(keys[i]), i % 2 ? i : LayoutIndex::kNone);
}

}  // namespace
}  // namespace qorv::platform
