/*
 * Checks how address lists are split, which single addresses are accepted, and how header texts
 * and body line ends are written. The address cases run from a list item to either the bare
 * address or a refusal with a reason. The header and body cases cover the functions of the mail
 * message as well, because both depend on control characters and line ends being handled the same
 * way.
 */
#include "core/mail/mail_address.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/mail/mail_message.h"

namespace qorv::core {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(MailAddressTest, RecipientListsSplitAtCommasOnly) {
  EXPECT_THAT(split_recipients(" a@x.test , b@y.test,,c d@z.test "), ElementsAre("a@x.test", "b@y.test", "c d@z.test"));
  EXPECT_THAT(split_recipients("  "), IsEmpty());
}

TEST(MailAddressTest, AlertListsSplitAtCommasAndBlanksKeepingQuotedParts) {
  EXPECT_THAT(split_alert_list("a@x.test, b@y.test  c@z.test,\"Ops Team <ops@x.test>\""),
              ElementsAre("a@x.test", "b@y.test", "c@z.test", "Ops Team <ops@x.test>"));
  EXPECT_THAT(split_alert_list(""), IsEmpty());
}

TEST(MailAddressTest, OnlyPlainAddressesPass) {
  struct Case {
    const char* item;
    const char* address;  // nullptr: refused
  };
  // The item with an embedded line break contains "<" but does not end with ">", so it is not
  // unwrapped and its own ">" refuses it.
  const Case cases[] = {
      {"ops@site.test", "ops@site.test"},
      {" Ops Team <ops@site.test> ", "ops@site.test"},
      {"first.last+tag@sub.site.test", "first.last+tag@sub.site.test"},
      {"no-at-sign", nullptr},
      {"two@@site.test", nullptr},
      {"a@b@site.test", nullptr},
      {"@site.test", nullptr},
      {"ops@", nullptr},
      {"ops@site.test>\r\nRCPT TO:<x@y.test", nullptr},
      {"ops @site.test", nullptr},
      {"ops@site.test\n", "ops@site.test"},  // trailing white space is trimmed
      {"\"quoted\"@site.test", nullptr},
      {"j\xF6rg@site.test", nullptr},
      {"", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.item);
    std::string why;
    const std::optional<std::string> a = mail_address_of(c.item, &why);
    if (c.address) {
      ASSERT_TRUE(a.has_value()) << why;
      EXPECT_EQ(*a, c.address);
    } else {
      EXPECT_FALSE(a.has_value());
      EXPECT_FALSE(why.empty());
    }
  }
}

TEST(MailAddressTest, HeaderTextsLoseTheirLineBreaks) {
  // CR and LF become one blank each, hence two blanks before "Bcc".
  EXPECT_EQ(header_safe("a\r\nBcc: x\t1"), "a  Bcc: x 1");
  EXPECT_EQ(encode_header_text("plain ASCII subject"), "plain ASCII subject");
  EXPECT_EQ(encode_header_text("x\r\ny"), "x  y");
  // The literal is cut after \xDF because the following "e" would be read as another hex digit.
  EXPECT_EQ(encode_header_text("Gr\xF6\xDF" "e 1"), "=?windows-1252?Q?Gr=F6=DFe_1?=");
  // A plain text that looks like an encoded word is encoded, so that it reads back as it was.
  EXPECT_EQ(encode_header_text("=?x?"), "=?windows-1252?Q?=3D=3Fx=3F?=");
}

TEST(MailMessageTest, BodyLinesEndWithCrLf) {
  // The empty last entry still adds its own CR LF, while the one inside "a\r\nb" is not doubled.
  EXPECT_EQ(join_body({"<html>\n<head>", "a\r\nb", ""}), "<html>\r\n<head>\r\na\r\nb\r\n\r\n");
  EXPECT_EQ(crlf_lines("a\nb\r\nc"), "a\r\nb\r\nc");
}

}  // namespace
}  // namespace qorv::core
