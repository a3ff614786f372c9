// Known answers of the shared scrambler: the portals' tests use the same vectors, so the two
// ends cannot drift apart.
#include "core/wire/scrambler.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

struct Known {
  std::string text;  // internal text (Windows-1252)
  uint16_t key;
  std::string hex;
};

// Worked out apart from this code from the rule c = b ^ (K >> 8), K = (K + c) * CKEY1 + CKEY2.
const Known kKnown[] = {
    {"select * from status", 5, "733AE98B1816536541E09B65AA40C34848D468DC"},
    {"\x07srv1\x07q st", 99, "07CB776EF0E3811223CC"},
    {"\xa4\xe9", 1, "C21D1894"},  // UTF-8 C2 A4 C3 A9 underneath
    {"abc", 127, "61C45F"},
    {"x\xa4\xe9", 42, "78961D6EAC"},
};

TEST(Scrambler, KnownAnswersBothWays) {
  EXPECT_EQ(CKEY1, 40503);
  EXPECT_EQ(CKEY2, 13849);
  for (const auto& k : kKnown) {
    EXPECT_EQ(EncryptStr(k.text, k.key), k.hex) << k.text;
    EXPECT_EQ(DecryptStr(k.hex, k.key), k.text) << k.hex;
  }
}

TEST(Scrambler, FirstByteUnchangedAndKeysDiffer) {
  const std::string a = EncryptStr("select 1", 5), b = EncryptStr("select 1", 6);
  EXPECT_EQ(a.substr(0, 2), "73");
  EXPECT_EQ(b.substr(0, 2), "73");
  EXPECT_NE(a.substr(2), b.substr(2));
}

TEST(Scrambler, RoundTripsEveryByteAndKey) {
  std::string all;
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  for (uint16_t key : {1, 5, 99, 127})
    EXPECT_EQ(DecryptStr(EncryptStr(all, key), key), all) << key;
}

TEST(Scrambler, LowerCaseOddDigitAndBadPairs) {
  EXPECT_EQ(DecryptStr("61c45f", 127), "abc");
  EXPECT_EQ(DecryptStr("61C45F7", 127), "abc");  // an odd last digit is ignored
  EXPECT_EQ(DecryptStr("61CG5F", 127), "");       // a pair that is not hex empties the text
  EXPECT_EQ(DecryptStr("", 9), "");
  EXPECT_FALSE(unscramble_bytes("zz", 1).has_value());
  EXPECT_EQ(unscramble_bytes("", 1), std::string());
}

}  // namespace
}  // namespace qorv::core
