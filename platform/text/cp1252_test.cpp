#include "platform/text/cp1252.h"

#include <gtest/gtest.h>

using namespace qorv::platform;

TEST(Cp1252, EveryByteRoundTrips) {
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    const std::string utf8 = cp1252_to_utf8(one);
    EXPECT_EQ(utf8_to_cp1252(utf8), one) << "byte " << b;
    if (b >= 0x80) {
      EXPECT_GE(utf8.size(), 2u) << "byte " << b;  // never passed through raw
    }
  }
}

TEST(Cp1252, KnownCharacters) {
  struct Case {
    const char* cp1252;
    const char* utf8;
  } cases[] = {
      {"\xA4", "\xC2\xA4"},          // the ¤ that joins archive names
      {"\x80", "\xE2\x82\xAC"},      // €
      {"\x8A\x9A", "\xC5\xA0\xC5\xA1"},  // Š š
      {"\x93x\x94", "\xE2\x80\x9Cx\xE2\x80\x9D"},
      {"\x99", "\xE2\x84\xA2"},      // ™
      {"\x9F", "\xC5\xB8"},          // Ÿ
      {"\x81", "\xC2\x81"},          // undefined: its C1 code point
      {"\xE4\xFF", "\xC3\xA4\xC3\xBF"},
      {"audit2026_01_01\xA4" "2026_02_01.txt", "audit2026_01_01\xC2\xA4" "2026_02_01.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cp1252_to_utf8(c.cp1252), c.utf8) << c.utf8;
    EXPECT_EQ(utf8_to_cp1252(c.utf8), c.cp1252) << c.utf8;
  }
}

TEST(Cp1252, Utf8WithoutFormOrMalformed) {
  struct Case {
    std::string utf8;
    std::string want;
  } cases[] = {
      {"a\xE4\xB8\xAD" "b", "a?b"},          // CJK has no form
      {"\xF0\x9F\x98\x80", "?"},             // four-byte sequence
      {"\xC2\x80", "?"},                     // U+0080 has no form (0x80 is the euro sign)
      {"\xFF", "\xFF"},                      // not UTF-8: the byte is kept
      {"\xE2\x82", "\xE2\x82"},              // cut short
      {"\xC0\xAF", "\xC0\xAF"},              // overlong
      {"\xED\xA0\x80", "\xED\xA0\x80"},      // surrogate
      {"\xC3\xA4\xE4", "\xE4\xE4"},          // mixed: UTF-8 ä then a raw Windows-1252 ä
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_to_cp1252(c.utf8), c.want);
}

TEST(Cp1252, CaseMapping) {
  // straße àÿšœž ÷ and their upper forms (ß has none; ÷ and × are not letters).
  const std::string lower = "stra\xDF" "e \xE0\xFF\x9A\x9C\x9E \xF7";
  const std::string upper = "STRA\xDF" "E \xC0\x9F\x8A\x8C\x8E \xF7";
  EXPECT_EQ(upper1252(lower), upper);
  EXPECT_EQ(lower1252(upper), lower);
  EXPECT_EQ(lower1252("\xD7"), "\xD7");
  EXPECT_TRUE(same_text("\xC4rger", "\xE4RGER"));
  EXPECT_TRUE(same_text("Server_1", "SERVER_1"));
  EXPECT_FALSE(same_text("server1", "server2"));
  EXPECT_FALSE(same_text("abc", "abcd"));
  EXPECT_FALSE(same_text("\xF7", "\xD7"));
  for (int c = 0; c < 256; ++c)
    EXPECT_EQ(upper1252_table()[static_cast<size_t>(c)], upper1252_char(static_cast<char>(c))) << c;
}
