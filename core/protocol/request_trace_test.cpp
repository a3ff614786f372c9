// No password reaches the request trace.
#include "core/protocol/request_trace.h"

#include <gtest/gtest.h>

namespace qorv::core {
namespace {

// Checks the trace line built from a request's fields, comparing whole strings so that a lost
// separator or field label fails as well. The first test passes a null row, which selects password
// masking, and runs command texts and line breaks through it. The second splits raw requests first
// and also covers a row that traces only lengths.
TEST(RequestTrace, CommandTextsLoseTheirPasswordsAndLineBreaks) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"q st", "q st"},
      {"update admin joe N3wPass", "update admin joe ***"},
      {"UPD ADM joe N3wPass forcepw=yes", "UPD ADM joe *** forcepw=yes"},
      {"reg node n1 S3cret domain=D1", "reg node n1 *** domain=D1"},
      {"register n n1 S3cret", "register n n1 ***"},
      {"update node n1 contact=x", "update node n1 contact=x"},
      {"set serverpassword Abc123", "set serverpassword ***"},
      {"set ldappassword Abc123", "set ldappassword ***"},
      {"def server s3 ldappa=Q1 -serverpassword=Q2 pa=Q3", "def server s3 ldappa=*** -serverpassword=*** pa=***"},
      {"define server s2 serverpa=Xy hla=1.2.3.4", "define server s2 serverpa=*** hla=1.2.3.4"},
      {"SRV2: upd admin joe P1", "SRV2: upd admin joe ***"},
      {"q st\nupd admin joe P1\r\nq db", "q st upd admin joe ***  q db"},
      {"run script uses Secr3tPw inside", "run script uses xxx inside"},
      {"select * from admins where admin_name='Secr3tPwx'", "select * from admins where admin_name='Secr3tPwx'"},
  };
  for (const auto& c : cases) {
    RequestFields r;
    r.f[0] = "C";
    r.f[2] = c.in;
    EXPECT_EQ(received_text_line(r, nullptr, "Secr3tPw"),
              std::string(" received text : 0:C 1: 2:") + c.out + " 3: 4: 5:")
        << c.in;
  }
  // No field can start a line of its own.
  RequestFields r;
  // Each CR and each LF turns into one space, so the CR LF pair after C leaves two spaces and the
  // forged date stays inside field 0.
  r.f[0] = "C\r\n01/01/2026  12:00:00  forged";
  r.f[1] = "SRV\n";
  r.f[5] = "x\ry";
  EXPECT_EQ(received_text_line(r, nullptr, ""),
            " received text : 0:C  01/01/2026  12:00:00  forged 1:SRV  2: 3: 4: 5:x y");
}

TEST(RequestTrace, ReceivedTextLine) {
  RequestFields r = split_request("C\aSRV\aupd admin a Pw1\ap2\a\a\aADMIN\aPw1");
  EXPECT_EQ(received_text_line(r, nullptr, "Pw1"), " received text : 0:C 1:SRV 2:upd admin a *** 3:p2 4: 5:");
  CommandRow secret_row;
  secret_row.trace = TraceParams::Lengths;
  // The literals are split because a hex escape would take the following digit as its own. The
  // third field counts 3 + 4 + 5 + 5 = 17 characters, separators included.
  r = split_request("P\a\aB\ajoe\xa4" "1pw\xa4" "2SRV\xa4" "3DOM");
  EXPECT_EQ(received_text_line(r, &secret_row, ""),
            " received text : 0:P 1: 2:(1 characters) 3:(17 characters) 4:(0 characters) 5:(0 characters)");
}

}  // namespace
}  // namespace qorv::core
