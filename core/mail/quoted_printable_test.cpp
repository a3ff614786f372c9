/*
 * Compares the encoder's output with fixed expectations and then checks the folding of a long
 * line. The folding test takes the encoded text apart line by line, removes the soft breaks and
 * compares the rest, still in its escaped form, with the expected escapes.
 */
#include "core/mail/quoted_printable.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qorv::core {
namespace {

TEST(QuotedPrintable, EncodesWhatMustBeEncodedAndNothingElse) {
  struct Case {
    const char* name;
    std::string in, out;
  };
  const Case cases[] = {
      {"plain text and its line ends", "a <b>c</b>\r\nd\r\n", "a <b>c</b>\r\nd\r\n"},
      {"the equals sign", "1=2\r\n", "1=3D2\r\n"},
      {"8-bit Windows-1252", "caf\xE9 \x80\r\n", "caf=E9 =80\r\n"},
      {"a blank or tab that ends a line", "a \r\nb\t\r\nc ", "a=20\r\nb=09\r\nc=20"},
      {"blanks inside a line", "a  b\r\n", "a  b\r\n"},
      {"a CR or LF on its own", "a\rb\nc\r\n", "a=0Db=0Ac\r\n"},
      {"control characters", std::string("a\x01\x7f", 3) + "\r\n", "a=01=7F\r\n"},
      {"an empty text", "", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(quoted_printable(c.in), c.out) << c.name;
}

TEST(QuotedPrintable, LongLinesAreBrokenSoftlyWithinSeventySixCharacters) {
  // Encoded this is 200 + 30 * 3 + 3 = 293 characters. With at most 75 and a "=" per line it fills
  // four lines, and "next" makes the fifth, hence more than 4 below.
  const std::string line = std::string(200, 'x') + std::string(30, '\xE4') + "=";
  const std::string enc = quoted_printable(line + "\r\nnext\r\n");
  std::istringstream in(enc);
  std::string l, joined;
  size_t lines = 0;
  while (std::getline(in, l)) {
    ASSERT_FALSE(l.empty());
    ASSERT_EQ(l.back(), '\r');
    l.pop_back();
    EXPECT_LE(l.size(), 76u) << l;
    ++lines;
    // An escape is never cut by a soft break.
    const size_t eq = l.rfind('=');
    // A "=" at the very end is the soft break itself; any other needs two characters after it.
    if (eq != std::string::npos && eq + 1 < l.size()) {
      EXPECT_GE(l.size() - eq, 3u) << l;
    }
    if (!l.empty() && l.back() == '=' && (l.size() < 3 || l[l.size() - 3] != '=')) {
      l.pop_back();  // a soft break joins this line to the next
      joined += l;
    } else {
      joined += l + "\n";
    }
  }
  EXPECT_GT(lines, 4u);
  EXPECT_EQ(joined, std::string(200, 'x') + [] {
    std::string s;
    for (int i = 0; i < 30; ++i) s += "=E4";
    return s;
  }() + "=3D\nnext\n");
}

}  // namespace
}  // namespace qorv::core
