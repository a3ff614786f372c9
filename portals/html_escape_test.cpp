// The escaping of data for pages: every byte in every place of short and long texts against
// the plain reading (UTF-8 first, then the five entities), within the room it claims.
#include "portals/html_escape.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/text/cp1252.h"

namespace qorv::portals {
namespace {

std::string plain_escape(std::string_view text1252) {
  std::string out;
  for (const char c : platform::cp1252_to_utf8(text1252)) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Written into a buffer of exactly the claimed room, with guard bytes after it.
std::string written(std::string_view text) {
  const size_t room = html_escaped_room(text.size());
  std::string buf(room + 16, '\x55');
  const char* end = write_html_escaped(buf.data(), text);
  EXPECT_LE(static_cast<size_t>(end - buf.data()), room);
  EXPECT_EQ(buf.substr(room), std::string(16, '\x55')) << "wrote past its room";
  return buf.substr(0, static_cast<size_t>(end - buf.data()));
}

TEST(HtmlEscape, EveryByteInEveryPlace) {
  for (size_t len = 1; len <= 24; ++len) {
    for (size_t at = 0; at < len; ++at) {
      for (int b = 0; b < 256; ++b) {
        std::string t(len, 'a');
        t[at] = static_cast<char>(b);
        ASSERT_EQ(written(t), plain_escape(t)) << "length " << len << " byte " << b << " at " << at;
      }
    }
  }
  // Several to change in one word, next to each other and at its ends.
  for (const char* t : {"<>", "a<>b", "&&&&&&&&", "<bcdefg>", "\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9\xE9", "'a'b'c'd'e'", "x\"\"y"})
    EXPECT_EQ(written(t), plain_escape(t)) << t;
  EXPECT_EQ(written(""), "");
  EXPECT_EQ(html_escape("<a href='x'>&\"\xA4\x80"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;\xC2\xA4\xE2\x82\xAC");
}

TEST(HtmlEscape, RandomTextsAndLongOnes) {
  std::mt19937 rng(3);
  const char some[] = "ab<>&\"' \xA4\x80\xFF\x9D";
  for (int i = 0; i < 3000; ++i) {
    std::string t(rng() % 40, ' ');
    for (char& c : t) c = rng() % 3 == 0 ? some[rng() % (sizeof some - 1)] : static_cast<char>('a' + rng() % 26);
    ASSERT_EQ(written(t), plain_escape(t)) << t;
  }
  // Longer than append_html_escaped's pieces, with specials across their bounds.
  std::string big;
  for (int i = 0; i < 3000; ++i) big += "x<\xE9&";
  EXPECT_EQ(html_escape(big), plain_escape(big));
  std::string out = "kept ";
  append_html_escaped(out, big);
  EXPECT_EQ(out, "kept " + plain_escape(big));
}

}  // namespace
}  // namespace qorv::portals
