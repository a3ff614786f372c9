// The message store: its length rule, the ring's wrap, the file round trip with the unalerted
// count, the walks with their limits and the server filter, the alert read and getnode.
#include "console/msg_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/log/password_mask_cases.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "testsupport/temp_dir.h"

namespace qorv::console {
namespace {

std::string line_of(int n) { return "line number " + std::to_string(n); }

class MsgStore : public ::testing::Test {
 protected:
  MsgStore() : saved_(core::env()) { core::env().datapath = dir.str(); }
  ~MsgStore() override { core::env() = saved_; }
  std::vector<std::string> all(const tmsglist& s, int lastid = 0) const {
    std::vector<std::string> out;
    s.getuntil(lastid, 100000, out);
    return out;
  }
  core::ServiceEnv saved_;
  testing::TempDir dir;
};

TEST_F(MsgStore, OnlyTextsOfTenTo1600CharactersAreStored) {
  tmsglist s;
  for (size_t n : {size_t{9}, size_t{1601}, size_t{0}}) EXPECT_FALSE(s.add(std::string(n, 'x'))) << n;
  EXPECT_EQ(s.newest(), 1);
  for (size_t n : {size_t{10}, size_t{1600}}) EXPECT_TRUE(s.add(std::string(n, 'x'))) << n;
  EXPECT_EQ(s.status(), "newest=3 nextentry=2 lastalert=0");  // the first line got id 2
}

// A text given in parts counts and reads as the whole, also in a slot that held a longer one.
TEST_F(MsgStore, ATextInPartsIsTheWholeText) {
  tmsglist s;
  EXPECT_FALSE(s.add_joined({"X", "1234", " ", "567"}));  // 9 characters
  EXPECT_FALSE(s.add_joined({"X", std::string(1599, 'y'), "z"}));
  EXPECT_TRUE(s.add_joined({"X", std::string(1598, 'y'), "z"}));
  EXPECT_TRUE(s.add_joined({"J", "2026-12-16 06:00:00", " ", "ANR2507I done"}));
  EXPECT_EQ(all(s, 0), (std::vector<std::string>{"X" + std::string(1598, 'y') + "z",
                                                 "J2026-12-16 06:00:00 ANR2507I done"}));
}

// A console line in either form reads back as its parts joined, for parts of every length that
// is copied in a way of its own, and the length rule counts the whole text.
TEST_F(MsgStore, ConsoleLinesInBothFormsAreTheirPartsJoined) {
  auto piece = [](size_t n, char from) {
    std::string p;
    for (size_t i = 0; i < n; ++i) p += static_cast<char>(from + i % 26);
    return p;
  };
  tmsglist s;
  std::vector<std::string> want;
  for (const size_t n : std::vector<size_t>{0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 100}) {
    const std::string server = piece(n, 'a'), stamp = piece(n, 'A'), line = piece(n + 9, '0');
    ASSERT_TRUE(s.add_line('K', stamp, line)) << n;
    want.push_back("K" + stamp + " " + line);
    ASSERT_TRUE(s.add_line('E', server, stamp, line)) << n;
    want.push_back("E" + server + " : " + stamp + " " + line);
  }
  EXPECT_EQ(all(s), want);
  EXPECT_FALSE(s.add_line('X', "", "1234567"));  // 9 characters
  EXPECT_TRUE(s.add_line('X', "", "12345678"));
  EXPECT_FALSE(s.add_line('X', "S", "", std::string(1595, 'y')));  // 1,601
  EXPECT_TRUE(s.add_line('X', "S", "", std::string(1594, 'y')));
  EXPECT_EQ(s.newest(), 1 + static_cast<int>(want.size()) + 2);
}

TEST_F(MsgStore, TheRingWrapsAfter1501AndReadsBackAtMost1500) {
  tmsglist s;
  for (int i = 1; i <= kStoreSlots; ++i) s.add(line_of(i));
  EXPECT_EQ(s.nextentry(), 0);
  std::vector<std::string> got = all(s);
  ASSERT_EQ(got.size(), 1500u);  // the oldest line of a full ring is never read back
  EXPECT_EQ(got.front(), line_of(2));
  EXPECT_EQ(got.back(), line_of(kStoreSlots));
  s.add(line_of(kStoreSlots + 1));  // overwrites line 1
  got = all(s);
  EXPECT_EQ(got.front(), line_of(3));
  EXPECT_EQ(got.back(), line_of(kStoreSlots + 1));
  EXPECT_EQ(s.newest(), kStoreSlots + 2);
}

// Texts of every length in turns of short lines and runs of long ones, many times round the
// ring: each read gives back the newest texts to the byte, however they lie in the store's
// memory, and a store that held long lines still holds short ones after them.
TEST_F(MsgStore, TextsOfMixedLengthsReadBackExactlyRoundAfterRound) {
  tmsglist s;
  std::vector<std::string> added;
  uint32_t seed = 12345;
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int i = 0; i < 6 * kStoreSlots; ++i) {
    const bool long_run = (i / 700) % 3 == 1;
    const size_t len = long_run ? 1200 + next() % 401 : kStoreMinText + next() % 120;
    std::string t = std::to_string(i) + ":";
    while (t.size() < len) t.push_back(static_cast<char>('a' + next() % 26));
    ASSERT_TRUE(s.add(t));
    added.push_back(std::move(t));
    if (i % 997 == 0 || i + 1 == 6 * kStoreSlots) {
      const std::vector<std::string> got = all(s);
      const size_t want = std::min<size_t>(added.size(), kStoreWalk);
      ASSERT_EQ(got.size(), want) << i;
      for (size_t k = 0; k < want; ++k) ASSERT_EQ(got[k], added[added.size() - want + k]) << i << " " << k;
    }
  }
  s.init();
  EXPECT_TRUE(all(s).empty());
  ASSERT_TRUE(s.add(line_of(1)));
  EXPECT_EQ(all(s), std::vector<std::string>{line_of(1)});
}

TEST_F(MsgStore, WalksStopAtTheLastIdAndTheCountAndAddToTheTopOfTheList) {
  tmsglist s;
  for (int i = 1; i <= 5; ++i) s.add(line_of(i));  // ids 2..6
  std::vector<std::string> out;
  EXPECT_EQ(s.getuntil(6, 10, out), 6);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(s.getuntil(0, 0, out), 6);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(s.getuntil(3, 2, out), 6);  // the two newest
  EXPECT_EQ(out, (std::vector<std::string>{line_of(4), line_of(5)}));
  out = {"kept"};
  s.getuntil(4, 10, out);
  EXPECT_EQ(out, (std::vector<std::string>{line_of(4), line_of(5), "kept"}));
}

TEST_F(MsgStore, TheServerFilterComparesTheWholeNameBeforeTheSeparator) {
  tmsglist s;
  const std::vector<std::string> names = {"SRV", std::string(22, 'A'), std::string(23, 'B'), std::string(24, 'C'),
                                          std::string(25, 'D'), std::string(40, 'E')};
  for (const std::string& n : names) s.add("B" + n + " : 2026-12-16 10:00:00 ANR0984I Process 1 for X started");
  s.add("Bsrvx : no separator before here");
  for (const std::string& n : names) {
    std::vector<std::string> out;
    s.getuntil(0, 100, out, n);
    ASSERT_EQ(out.size(), 1u) << n.size();
    EXPECT_EQ(out[0].substr(1, n.size()), n);
  }
  std::vector<std::string> out;
  s.getuntil(0, 100, out, "SR");  // a prefix of a name is not the name
  EXPECT_TRUE(out.empty());
  s.getuntil(0, 100, out);
  EXPECT_EQ(out.size(), names.size() + 1);
  EXPECT_EQ(store_text_server("Bsrv1 : 2026 x"), "SRV1");
}

TEST_F(MsgStore, SaveAndLoadKeepTheOrderRenumberAndCarryTheUnalertedCount) {
  const std::string file = dir.str() + "bufnorm.txt";
  {
    tmsglist s;
    s.load(file);  // missing: empty
    for (int i = 1; i <= kStoreSlots; ++i) s.add(line_of(i));
    s.set_lastalert(s.newest() - 3);
    ASSERT_TRUE(s.save());
  }
  const std::string text = testing::read_all(file);
  EXPECT_EQ(text.substr(0, 3 + line_of(kStoreSlots).size() + 2), "3\r\n" + line_of(kStoreSlots) + "\r\n");
  tmsglist s;
  s.load(file);
  EXPECT_EQ(s.newest(), 1501);  // 1,500 lines, ids 2..1501
  const std::vector<std::string> got = all(s);
  ASSERT_EQ(got.size(), 1500u);
  EXPECT_EQ(got.front(), line_of(2));
  EXPECT_EQ(got.back(), line_of(kStoreSlots));
  EXPECT_EQ(s.take_unalerted(), (std::vector<std::string>{line_of(1499), line_of(1500), line_of(1501)}));
  EXPECT_TRUE(s.take_unalerted().empty());

  struct Case {
    const char* first;
    int lastalert;  // with 2 lines: newest 3
  } cases[] = {{"x1", 3}, {"", 3}, {"0", 3}, {"2", 1}, {"5", 0}, {"-1600", 0}, {" 1 ", 2}};
  for (const auto& c : cases) {
    testing::write_all(file, std::string(c.first) + "\r\nsecond line here\nfirst line here\r\n");
    tmsglist t;
    t.load(file);
    EXPECT_EQ(t.lastalert(), c.lastalert) << c.first;
    EXPECT_EQ(all(t), (std::vector<std::string>{"first line here", "second line here"}));
  }
}

// A server's echo of a command keeps no password in a store, its file or a batch: every form
// that the trace masks, in each way a text reaches a store (and from a file of an older version).
TEST_F(MsgStore, EchoedPasswordsAreStoredMasked) {
  const std::string file = dir.str() + "bufnorm.txt";
  const std::string stamp = "2026-12-16 05:59:00";
  std::string old_file = "0\r\n";
  std::vector<std::string> want, want_loaded;
  tmsglist s;
  s.load(file);
  for (const core::MaskCase& c : core::kMaskCases) {
    const std::string in = c.in, out = c.out;
    if (in.find('\n') != std::string::npos) continue;  // a console line is one line
    const std::string echo = "ANR2017I Administrator ADMIN issued command: ";
    ASSERT_TRUE(s.add_line('X', stamp, echo + in));
    want.push_back("X" + stamp + " " + echo + out);
    ASSERT_TRUE(s.add_line('C', "SRV1", stamp, in));
    want.push_back("CSRV1 : " + stamp + " " + out);
    ASSERT_TRUE(s.add_joined({"K", stamp, " ", in}));
    want.push_back("K" + stamp + " " + out);
    old_file.insert(3, "A" + stamp + " " + in + "\r\n");  // newest first
    want_loaded.push_back("A" + stamp + " " + out);
  }
  EXPECT_EQ(all(s), want);
  ASSERT_TRUE(s.save());
  for (const char* secret : {"N3wPass", "S3cret", "Abc123", "Q1", "Q2", "Q3", "Xy", "P1", "two words", "9=z!"})
    EXPECT_EQ(testing::read_all(file).find(secret), std::string::npos) << secret;
  testing::write_all(file, old_file);
  tmsglist t;
  t.load(file);
  EXPECT_EQ(all(t), want_loaded);
}

TEST_F(MsgStore, AStoreThatCannotBeSavedKeepsTheFileAndSaysSo) {
  tmsglist s;
  s.load(dir.str() + "nosuchdir/buferr.txt");
  s.add(line_of(1));
  EXPECT_FALSE(s.save());
}

TEST_F(MsgStore, GetnodeLooksAtTheLast100SlotsAndTakesTwentyTexts) {
  tmsglist s;
  s.add("HSRV1 ANE4952I Node: NODE1 total objects inspected: 1");
  for (int i = 0; i < 100; ++i) s.add(line_of(i));
  std::vector<std::string> st;
  s.getnode("NODE1", st);
  EXPECT_TRUE(st.empty());  // 101 slots back
  for (int i = 0; i < 25; ++i) s.add("HSRV1 " + std::to_string(i) + " ANE4954I Node: NODE1 objects backed up");
  s.add("HSRV1 no event number Node: NODE1 here");
  s.add("HSRV1 ANE4954I Node: node1 other case");
  s.getnode("NODE1", st);
  ASSERT_EQ(st.size(), 19u);  // the text without "ANE" counts among the 20 and adds nothing
  EXPECT_EQ(st.front(), "ANE4954I Node: NODE1 objects backed up");
}

}  // namespace
}  // namespace qorv::console
