// The key list keeps equal keys, finds without regard to case and lists a later equal key first.
#include "core/daydb/key_list.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

std::vector<std::pair<std::string, int32_t>> entries(const KeyList& l) {
  std::vector<std::pair<std::string, int32_t>> out;
  for (const auto& e : l) out.emplace_back(e.key, e.recno);
  return out;
}

TEST(KeyList, SortedWithoutCaseAndDuplicatesLaterFirst) {
  KeyList l;
  l.add("b_key", 0);
  l.add("A_KEY", 1);
  l.add("B_KEY", 2);
  l.add("qorv_empty", 3);
  l.add("qorv_empty", 4);
  using V = std::vector<std::pair<std::string, int32_t>>;
  EXPECT_EQ(entries(l), (V{{"A_KEY", 1}, {"B_KEY", 2}, {"b_key", 0}, {"qorv_empty", 4}, {"qorv_empty", 3}}));
  EXPECT_EQ(l.find("b_KEY"), 1);
  EXPECT_EQ(l.find("QORV_EMPTY"), 3);
  EXPECT_EQ(l.find("C"), -1);

  KeyList bulk;
  bulk.assign({{"b_key", 0}, {"A_KEY", 1}, {"B_KEY", 2}, {"qorv_empty", 3}, {"qorv_empty", 4}});
  EXPECT_EQ(entries(bulk), entries(l));
}

TEST(KeyList, RemoveTakesTheEntryOfThatRecord) {
  KeyList l;
  l.add("X", 0);
  l.add("x", 1);
  EXPECT_TRUE(l.remove("X", 0));
  EXPECT_FALSE(l.remove("X", 0));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].recno, 1);
  EXPECT_EQ(l.text_length(), 3u);  // "x" and CR LF
}

}  // namespace
}  // namespace qorv::core
