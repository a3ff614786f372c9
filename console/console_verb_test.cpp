// Console verb bodies as the relay reader parses them: the announced length, a terminator up to
// four bytes beyond it, a zero byte, the limits, and bodies that do not hold what they announce.
#include "console/console_verb.h"

#include <gtest/gtest.h>

namespace qorv::console {
namespace {

// A body: 13 bytes, N big-endian, then the bytes given.
std::string body(int n, const std::string& rest) {
  // These 13 filler bytes put N at bytes 13 and 14, where the parser reads it, and the text at
  // byte 15.
  std::string b(13, 'h');
  // The high byte goes first: 1602 becomes 6 and 66, as 6 * 256 + 66 = 1602.
  b += static_cast<char>((n >> 8) & 0xff);
  b += static_cast<char>(n & 0xff);
  return b + rest;
}

// Each case changes the announced length, the terminator or the bytes that follow, so that one
// rule of the parser decides the expected text.
TEST(ConsoleVerb, TextLengthFollowsTheAnnouncedLengthAndANearbyTerminator) {
  struct Case {
    const char* what;
    std::string body;
    bool ebcdic;
    VerbText::Kind kind;
    std::string text;
  };
  const std::string msg = "ANR2017I Administrator ADMIN issued command: QUERY STATUS";  // 57 bytes
  // N is 58 for the 57 bytes of text. The cases lower N while the terminator stays at offset 57: n
  // - 4 announces 53 bytes, which leaves it 4 beyond and still taken, and n - 5 announces 52,
  // which leaves it 5 beyond and ignored.
  const int n = static_cast<int>(msg.size()) + 1;
  // Strings with a zero byte inside are built with an explicit length, as a plain literal would
  // end at the zero.
  const Case cases[] = {
      {"the usual verb", body(n, msg + "~"), false, VerbText::Kind::Message, msg},
      {"terminator 1 beyond", body(n - 1, msg + "~"), false, VerbText::Kind::Message, msg},
      {"terminator 4 beyond", body(n - 4, msg + "~"), false, VerbText::Kind::Message, msg},
      {"terminator 5 beyond is not taken", body(n - 5, msg + "~"), false, VerbText::Kind::Message,
       msg.substr(0, msg.size() - 5)},
      {"terminator inside does not shorten", body(n, "ANR0001I a~b" + msg.substr(12) + "~"), false,
       VerbText::Kind::Message, "ANR0001I a~b" + msg.substr(12)},
      {"zero byte cuts", body(n, std::string("ANR0002I cut\0rest", 17) + msg.substr(17) + "~"), false,
       VerbText::Kind::Message, "ANR0002I cut"},
      {"EBCDIC terminator", body(n - 2, msg + "\xA1"), true, VerbText::Kind::Message, msg},
      {"tilde is text for EBCDIC", body(n, msg + "~"), true, VerbText::Kind::Message, msg},
      {"N beyond the bytes received", body(500, "ANR0003I short"), false, VerbText::Kind::Message,
       "ANR0003I short"},
      {"no terminator", body(n, msg + "xxxx"), false, VerbText::Kind::Message, msg},
      {"text of 1,600 is taken", body(1601, std::string(1600, 'a') + "~"), false, VerbText::Kind::Message,
       std::string(1600, 'a')},
      {"text above 1,600 is skipped", body(1602, std::string(1601, 'a') + "~"), false, VerbText::Kind::TooLong, ""},
      {"no text", body(0, "~"), false, VerbText::Kind::Empty, ""},
      {"text that is a zero byte", body(5, std::string("\0abc~", 5)), false, VerbText::Kind::Empty, ""},
      {"body shorter than the layout", std::string(14, 'x'), false, VerbText::Kind::TooShort, ""},
      {"empty body", std::string(), false, VerbText::Kind::TooShort, ""},
  };
  for (const Case& c : cases) {
    // Names the case in a failure message, since the checks below are shared by the whole table.
    SCOPED_TRACE(c.what);
    const VerbText v = parse_console_verb(c.body, c.ebcdic);
    EXPECT_EQ(v.kind, c.kind);
    EXPECT_EQ(v.text, c.text);
  }
  // For a skipped verb the length tells why: here it is the announced 1601, although a single text
  // byte was received.
  EXPECT_EQ(parse_console_verb(body(1602, "x"), false).length, 1601);
  // For a body that is too short it is the size of the body itself.
  EXPECT_EQ(parse_console_verb(std::string(9, 'x'), false).length, 9);
}

// The same two bytes can give different values: 0xff 0xff is -1 when signed and 65535 when
// unsigned.
TEST(ConsoleVerb, LengthFieldsAreSignedOnTheSignOnAndUnsignedOnTheStream) {
  EXPECT_EQ(signed_verb_length(0x00, 0x02), 2);
  EXPECT_EQ(signed_verb_length(0x7f, 0xff), 32767);
  // The smallest signed value, reached as soon as only the top bit is set.
  EXPECT_EQ(signed_verb_length(0x80, 0x00), -32768);
  EXPECT_EQ(signed_verb_length(0xff, 0xff), -1);
  EXPECT_EQ(unsigned_verb_length(0xff, 0xff), 65535);
  // 0x13 * 256 + 0x8b is 4864 + 139.
  EXPECT_EQ(unsigned_verb_length(0x13, 0x8b), 5003);
}

}  // namespace
}  // namespace qorv::console
