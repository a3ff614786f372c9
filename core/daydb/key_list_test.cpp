// The key list keeps equal keys, finds without regard to case and lists a later equal key first.
#include "core/daydb/key_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <utility>

#include "platform/text/cp1252.h"

namespace qorv::core {
namespace {

using V = std::vector<std::pair<std::string, int32_t>>;

V entries(KeyList& l) {
  V out;
  l.walk([&](std::string_view k, int32_t r) { out.emplace_back(std::string(k), r); });
  return out;
}

TEST(KeyList, SortedWithoutCaseAndDuplicatesLaterFirst) {
  KeyList l;
  l.add("b_key", 0);
  l.add("A_KEY", 1);
  l.add("B_KEY", 2);
  l.add("qorv_empty", 3);
  l.add("qorv_empty", 4);
  EXPECT_EQ(entries(l), (V{{"A_KEY", 1}, {"B_KEY", 2}, {"b_key", 0}, {"qorv_empty", 4}, {"qorv_empty", 3}}));
  EXPECT_EQ(l.find("b_KEY"), 2);
  EXPECT_EQ(l.find("QORV_EMPTY"), 4);
  EXPECT_EQ(l.find("C"), -1);

  KeyList bulk;
  bulk.assign({{"b_key", 0}, {"A_KEY", 1}, {"B_KEY", 2}, {"qorv_empty", 3}, {"qorv_empty", 4}});
  EXPECT_EQ(entries(bulk), entries(l));
}

TEST(KeyList, RemoveAndTakeTheRightEntry) {
  KeyList l;
  l.add("X", 0);
  l.add("x", 1);
  EXPECT_TRUE(l.remove("X", 0));
  EXPECT_FALSE(l.remove("X", 0));
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(entries(l), (V{{"x", 1}}));
  EXPECT_EQ(l.text_length(), 3u);  // "x" and CR LF

  l.add("qorv_empty", 7);
  l.add("qorv_empty", 8);
  EXPECT_EQ(l.take_first("qorv_empty"), 8);
  EXPECT_EQ(l.take_first("X"), 1);
  EXPECT_EQ(l.take_first("X"), -1);
  EXPECT_EQ(entries(l), (V{{"qorv_empty", 7}}));
  EXPECT_EQ(l.text_length(), 12u);
}

// The order of the list: symbols before digits before letters, case ignored, accented letters
// beside their plain letter. A byte order of the upper-cased text would put "_" after the letters.
TEST(KeyList, CollationOrder) {
  struct Case {
    const char* a;
    const char* b;
    int want;
  };
  const Case cases[] = {
      {"N_TOTAL", "NARCH_X", -1},      // "_" before letters
      {"N_TOTAL", "N4954_X", -1},      // and before digits
      {"N4954_X", "NARCH_X", -1},      // digits before letters
      {"abc", "ABC", 0},               // case ignored
      {"AB", "ABC", -1},               // a prefix first
      {"\xC9T\xC9", "ETF", -1},        // "ÉTÉ" beside "ETE", before "ETF"
      {"ETE", "\xC9T\xC9", -1},        // the plain letter first on a tie
      {"\xE9t\xE9", "\xC9T\xC9", 0},   // accented letters ignore case too
      {"Z", "\xDE", -1},               // thorn after Z
      {"NS_A#POOL", "NS_A POOL", 1},   // "#" after the blank
  };
  for (const auto& c : cases) {
    const int got = KeyList::compare(c.a, c.b);
    EXPECT_EQ((got > 0) - (got < 0), c.want) << c.a << " vs " << c.b;
    const int back = KeyList::compare(c.b, c.a);
    EXPECT_EQ((back > 0) - (back < 0), -c.want) << c.b << " vs " << c.a;
  }
}

// Many single adds (merged in batches) give the list of one bulk assignment, and lookups hold
// before and after each merge; equal keys ordered by record afterwards match a load's order.
TEST(KeyList, SingleAddsMatchBulkAtSize) {
  std::mt19937 rnd(7);
  V pairs;
  for (int i = 0; i < 5000; ++i) {
    std::string k = "NS_NODE" + std::to_string(rnd() % 3000) + "#POOL";
    if (i % 3 == 0) std::transform(k.begin(), k.end(), k.begin(), ::tolower);
    if (i % 97 == 0) k = "qorv_empty";
    pairs.emplace_back(k, i);
  }
  KeyList one;
  for (const auto& [k, r] : pairs) {
    one.add(k, r);
    ASSERT_EQ(one.find(k), r) << k;  // a later equal key stands first
  }
  KeyList bulk;
  bulk.assign(pairs);
  EXPECT_EQ(entries(one), entries(bulk));
  EXPECT_EQ(one.text_length(), bulk.text_length());

  // Re-adding keys in another order, then ordering equals by record, is the load's order.
  KeyList shuffled;
  V mixed = pairs;
  std::shuffle(mixed.begin(), mixed.end(), rnd);
  for (const auto& [k, r] : mixed) shuffled.add(k, r);
  shuffled.order_equals_by_record();
  EXPECT_EQ(entries(shuffled), entries(bulk));
}

// Keys of a collection differ mostly in their last bytes (node and filespace names, numbers): the
// index spreads them all the same, added one by one or loaded at once.
TEST(KeyList, KeysThatDifferOnlyAtTheEndSpreadOverTheIndex) {
  static const char* const family[] = {"N_", "NF_", "NP_", "FBF_", "FBD_", "NS_", "VMBA_"};
  V pairs;
  for (int i = 0; i < 140000; ++i)
    pairs.emplace_back(family[i % 7] + ("NODE" + std::to_string(i / 7)) + (i % 7 == 3 ? "#/HOME" : ""), i);
  KeyList one;
  for (const auto& [k, r] : pairs) one.add(k, r);
  KeyList bulk;
  bulk.assign(pairs);
  for (KeyList* l : {&one, &bulk}) {
    l->compact();
    EXPECT_LT(l->longest_run(), 400u);  // 60-160 here; keys that hash alike, thousands
    EXPECT_EQ(l->find("vmba_node19999"), 139999);
  }
}

// The index finds what the order holds: the first entry equal to the key without regard to case,
// through adds, removals of first and later equal entries, takes, orderings, merges that drop the
// text of removed keys, compactions, and a bulk assignment; a key never added and a removed one find nothing.
TEST(KeyList, LookupsMatchTheOrderThroughEveryChange) {
  std::mt19937 rnd(11);
  // The record of the first entry of each key in list order, by upper-cased key.
  auto firsts = [](KeyList& l) {
    std::map<std::string, int32_t> m;
    l.walk([&](std::string_view k, int32_t r) { m.emplace(platform::upper1252(k), r); });
    return m;
  };
  auto first_of = [](const std::map<std::string, int32_t>& m, const std::string& key) {
    auto it = m.find(platform::upper1252(key));
    return it == m.end() ? -1 : it->second;
  };
  auto has_equals = [](KeyList& l) {
    std::map<std::string, int> n;
    bool any = false;
    l.walk([&](std::string_view k, int32_t) { any = any || ++n[platform::upper1252(k)] > 1; });
    return any;
  };
  auto key_of = [&rnd](int n) {
    std::string k = "FAF_NODE" + std::to_string(rnd() % n) + "#/FS";
    if (rnd() % 4 == 0) std::transform(k.begin(), k.end(), k.begin(), ::tolower);
    return k;
  };
  KeyList l;
  V live;  // what the list holds, for removals of entries that are there
  int32_t next = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    for (int i = 0; i < 2500; ++i) {
      const std::string k = key_of(round % 2 ? 300 : 20000);  // few keys: many equal ones
      l.add(k, next);
      live.emplace_back(k, next++);
    }
    for (int i = 0; i < 1800 && !live.empty(); ++i) {
      const size_t at = rnd() % live.size();
      if (i % 20 == 0) {
        int32_t want = -1;
        l.walk([&](std::string_view k, int32_t r) {
          if (want < 0 && KeyList::compare(k, live[at].first) == 0) want = r;
        });
        ASSERT_EQ(l.take_first(live[at].first), want);
        auto it = std::find_if(live.begin(), live.end(), [want](const auto& p) { return p.second == want; });
        ASSERT_NE(it, live.end());
        std::swap(*it, live.back());
        live.pop_back();
      } else {
        ASSERT_TRUE(l.remove(live[at].first, live[at].second));
        std::swap(live[at], live.back());
        live.pop_back();
      }
    }
    if (round == 3) l.order_equals_by_record();
    if (round % 2 == 0) {  // the room given back: the same entries in the same order
      const V before = entries(l);
      l.compact();
      ASSERT_EQ(entries(l), before);
    }
    if (round == 5) {  // one entry per key: the record answers for its key
      KeyList single;
      for (const auto& [k, r] : entries(l))
        if (single.find(k) < 0) single.add(k, r);
      l = std::move(single);
      live = entries(l);
    }
    if (round == 4) {
      KeyList bulk;
      bulk.assign_in_order(entries(l));
      ASSERT_EQ(entries(bulk), entries(l));
      l = std::move(bulk);
    }
    ASSERT_EQ(l.size(), live.size());
    const std::map<std::string, int32_t> want = firsts(l);
    for (int i = 0; i < 500; ++i) {
      const std::string k = key_of(20000);
      ASSERT_EQ(l.find(k), first_of(want, k)) << k;
    }
    // Known without the index only while no key has equal entries, and then at its record only.
    const bool equals = has_equals(l);
    for (const auto& [k, r] : live) {
      ASSERT_EQ(l.find(k), first_of(want, k)) << k;
      ASSERT_EQ(l.only_entry_at(k, r), !equals && l.find(k) == r) << k;
      ASSERT_FALSE(l.only_entry_at(k, r + 1)) << k;
    }
  }
  EXPECT_EQ(l.find("FAF_NODE#/FS"), -1);
  while (!live.empty()) {
    ASSERT_TRUE(l.remove(live.back().first, live.back().second));
    live.pop_back();
  }
  EXPECT_TRUE(l.empty());
  EXPECT_EQ(l.find("faf_node1#/fs"), -1);
  l.add("", 3);  // an empty key is a key too
  EXPECT_EQ(l.find(""), 3);
}

// Texts are stored in blocks of 64 KB: keys that do not fit where a block ends start the next,
// the longest key fills one, an empty key takes no room, and a longer one is refused.
TEST(KeyList, KeysOfEveryLengthUpToTheLimit) {
  KeyList l;
  const std::string longest(65535, 'L');
  const std::vector<std::string> keys = {"", std::string(40000, 'a'), std::string(40000, 'b'), longest, "z",
                                         std::string(65534, 'c'), "y"};
  for (size_t i = 0; i < keys.size(); ++i) l.add(keys[i], static_cast<int32_t>(i));
  for (size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(l.find(keys[i]), static_cast<int32_t>(i)) << keys[i].size();
  EXPECT_EQ(l.find(std::string(40000, 'A')), 1);
  EXPECT_EQ(l.find(std::string(40001, 'a')), -1);
  EXPECT_THROW(l.add(std::string(65536, 'x'), 9), std::length_error);
  V want;
  for (size_t i = 0; i < keys.size(); ++i) want.emplace_back(keys[i], static_cast<int32_t>(i));
  std::sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return KeyList::compare(a.first, b.first) < 0; });
  EXPECT_EQ(entries(l), want);
  // Removing most of the text makes the next walk store the rest anew.
  for (size_t i = 1; i < 6; ++i) ASSERT_TRUE(l.remove(keys[i], static_cast<int32_t>(i)));
  EXPECT_EQ(entries(l), (V{{"", 0}, {"y", 6}}));
  EXPECT_EQ(l.find("Y"), 6);
  EXPECT_EQ(l.find(longest), -1);
}

// A collection day's pattern (find, then add with the same hash when the key is missing) mixed
// with equal keys, removals and walks, against a plain multimap of the upper-cased keys whose
// equal entries stand newest first. The index grows many times on the way, is compacted, and is
// made anew when a walk drops removed texts.
TEST(KeyList, RandomChangesMatchAMultimap) {
  std::mt19937 rnd(55);
  std::multimap<std::string, int32_t> model;
  auto first_in = [&model](const std::string& k) {
    auto it = model.find(platform::upper1252(k));
    return it == model.end() ? -1 : model.lower_bound(it->first)->second;
  };
  auto key_of = [&rnd](int n) {
    if (rnd() % 50 == 0) return std::string(rnd() % 2 ? "qorv_empty" : "QORV_EMPTY");
    std::string k = "OCC_SERVER01_NODE" + std::to_string(rnd() % n) + (rnd() % 3 ? "#BACKUPPOOL" : "");
    if (rnd() % 3 == 0) std::transform(k.begin(), k.end(), k.begin(), ::tolower);
    return k;
  };
  KeyList l;
  std::vector<std::pair<std::string, int32_t>> live;  // the model's entries, to pick from
  int32_t next = 0;
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    const int keys = round % 3 == 2 ? 200 : 40000;
    for (int i = 0; i < 6000; ++i) {
      const std::string k = key_of(keys);
      const uint32_t h = KeyList::hash(k);
      const int32_t found = l.find(k, h);
      ASSERT_EQ(found, first_in(k)) << k;
      if (found < 0 || rnd() % 4 == 0) {
        const std::string u = platform::upper1252(k);
        model.emplace_hint(model.lower_bound(u), u, next);
        live.emplace_back(u, next);
        l.add(k, next++, h);
      }
    }
    for (int i = 0; i < (round % 2 ? 5000 : 1500) && !live.empty(); ++i) {
      const size_t at = rnd() % live.size();
      const std::string k = live[at].first;
      int32_t gone = live[at].second;
      if (i % 3 == 0) {
        gone = model.lower_bound(k)->second;
        ASSERT_EQ(l.take_first(k), gone) << k;
      } else {
        ASSERT_TRUE(l.remove(k, gone)) << k;
      }
      ASSERT_FALSE(l.remove(k, next)) << k;
      auto [b, e] = model.equal_range(k);
      model.erase(std::find_if(b, e, [gone](const auto& p) { return p.second == gone; }));
      auto it = std::find_if(live.begin(), live.end(), [gone](const auto& p) { return p.second == gone; });
      std::swap(*it, live.back());
      live.pop_back();
    }
    ASSERT_EQ(l.size(), model.size());
    if (round % 2) {  // the walk lists each key's entries in the model's order
      std::map<std::string, std::vector<int32_t>> walked, want;
      l.walk([&](std::string_view k, int32_t r) { walked[platform::upper1252(k)].push_back(r); });
      for (const auto& [k, r] : model) want[k].push_back(r);
      ASSERT_EQ(walked, want);
    }
    if (round % 4 == 3) l.compact();
    for (int i = 0; i < 2000; ++i) {
      const std::string k = key_of(keys);
      ASSERT_EQ(l.find(k), first_in(k)) << k;
    }
  }
}

}  // namespace
}  // namespace qorv::core
