// No password a TSM command can carry reaches a trace or log line, and nothing else is masked.
#include "core/log/password_mask.h"

#include <gtest/gtest.h>

#include "core/log/password_mask_cases.h"

namespace qorv::core {
namespace {

using Case = MaskCase;

TEST(PasswordMask, CommandFormsLoseTheirPasswords) {
  for (const Case& c : kMaskCases) {
    EXPECT_EQ(mask_passwords(c.in), c.out) << c.in;
    // The stores' quick test never passes over a text that the masking changes.
    if (std::string_view(c.in) != c.out) {
      EXPECT_TRUE(may_hold_password(c.in)) << c.in;
    }
  }
  EXPECT_FALSE(may_hold_password("ANR0406I Session 5 started for node NODE3 (Linux)."));
}

TEST(PasswordMask, AKnownPasswordOnlyWhereItIsAWord) {
  const Case cases[] = {
      {"select system_priv from admins where admin_name='ADMIN'",
       "select system_priv from admins where admin_name='ADMIN'"},
      {"run script uses admin inside", "run script uses xxx inside"},
      {"select * from x where a='admin' or b=admin", "select * from x where a='xxx' or b=xxx"},
      {"adminadmin admin_x xadmin admin9", "adminadmin admin_x xadmin admin9"},
      {"admin", "xxx"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(mask_passwords(c.in, "admin"), c.out) << c.in;
  // A password with other characters at its edges is still found beside letters.
  EXPECT_EQ(mask_passwords("x=#pw! and #pw!y", "#pw!"), "x=xxx and xxxy");
  EXPECT_EQ(mask_passwords("q x", ""), "q x");
}

TEST(OneLogLine, LineEndsBecomeBlanks) {
  EXPECT_EQ(one_log_line("a\r\nb\nc\rd"), "a  b c d");
  EXPECT_EQ(one_log_line("plain"), "plain");
}

}  // namespace
}  // namespace qorv::core
