// The key buffer: each key's text and record as added, whatever the sizes, reordered or reused.
#include "core/daydb/key_records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace qorv::core {
namespace {

using V = std::vector<std::pair<std::string, int32_t>>;

V listed(const KeyRecords& k) {
  V out;
  for (size_t i = 0; i < k.size(); ++i) out.emplace_back(std::string(k.key(i)), k.record(i));
  return out;
}

TEST(KeyRecords, KeysOfEverySizeKeepTheirTextAndRecord) {
  const V keys = {{"", 0}, {"A", -1}, {"NS_NODE#POOL", 7}, {std::string(150, 'k'), 2147483647},
                  {std::string(65535, 'x') + "y", 3}, {std::string("A\0B", 3), 4}, {"", 5}};
  KeyRecords k;
  EXPECT_TRUE(k.empty());
  for (const auto& [key, r] : keys) k.add(key, r);
  EXPECT_EQ(listed(k), keys);
  // Many keys: the buffer grows past its first room and earlier keys stay readable.
  V many;
  for (int i = 0; i < 20000; ++i) many.emplace_back("NS_NODE" + std::to_string(i) + "#POOL", i);
  for (const auto& [key, r] : many) k.add(key, r);
  V all = keys;
  all.insert(all.end(), many.begin(), many.end());
  EXPECT_EQ(listed(k), all);
}

TEST(KeyRecords, ReorderedEntriesAndReuseAfterClear) {
  KeyRecords k;
  k.reserve(1, 1);  // less room than needed
  for (const auto& [key, r] : V{{"C", 1}, {"A", 2}, {"B", 3}}) k.add(key, r);
  std::sort(k.entries().begin(), k.entries().end(),
            [&k](const KeyRecords::Entry& a, const KeyRecords::Entry& b) { return k.key(a) < k.key(b); });
  EXPECT_EQ(listed(k), (V{{"A", 2}, {"B", 3}, {"C", 1}}));
  k.clear();
  EXPECT_TRUE(k.empty());
  EXPECT_EQ(k.size(), 0u);
  k.add("D", 9);
  EXPECT_EQ(listed(k), (V{{"D", 9}}));
}

}  // namespace
}  // namespace qorv::core
