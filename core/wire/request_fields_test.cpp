// The field split of request texts and the credential coding.
#include "core/wire/request_fields.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

TEST(RequestFields, SplitFillsMissingFieldsAndKeepsExtraSeparatorsInTheLast) {
  RequestFields r = split_request("C\asrv1\aq st");
  EXPECT_EQ(r.cmd(), "C");
  EXPECT_EQ(r.serv(), "srv1");
  EXPECT_EQ(r.p(1), "q st");
  // Two separators reach F2 at most; the rest keep the empty strings they were built with.
  for (int i = 3; i < 8; ++i) EXPECT_EQ(r.f[static_cast<size_t>(i)], "") << i;

  r = split_request("A\a\a\a\a\a\a\ax\ay\a");
  EXPECT_EQ(r.f[6], "");
  EXPECT_EQ(r.f[7], "x\ay\a");
  EXPECT_EQ(split_request("Q").cmd(), "Q");
  EXPECT_EQ(split_request("").cmd(), "");
  EXPECT_EQ(split_request("O\a").serv(), "");

  RequestFields j;
  // Splitting gives the same fields back because none of them holds a separator. The lone blank in
  // F1 must survive untrimmed.
  j.f = {"S", " ", "select 1", "", "", "", "zqj", "zqj"};
  EXPECT_EQ(join_request(j), "S\a \aselect 1\a\a\a\azqj\azqj");
  EXPECT_EQ(split_request(join_request(j)).f, j.f);
}

TEST(RequestFields, CredentialCodingWraps) {
  EXPECT_EQ(code_credential("abc"), "bdf");
  EXPECT_EQ(uncode_credential("bdf"), "abc");
  // The length is given because the text starts with a NUL. 0x00 - 1 and 0x01 - 2 both wrap to
  // 0xff.
  EXPECT_EQ(uncode_credential(std::string("\x00\x01", 2)), std::string("\xff\xff", 2));
  // 'a' is 97, so the sum first wraps at the 159th character; 300 also passes the shift of 256.
  std::string long_text(300, 'a');
  EXPECT_EQ(uncode_credential(code_credential(long_text)), long_text);
}

}  // namespace
}  // namespace qorv::core
