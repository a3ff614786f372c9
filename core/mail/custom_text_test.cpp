/*
 * Writes custom text files through the mail fixture and checks which lines addcusttext adds to a
 * list, with and without breaks.
 */
#include "core/mail/custom_text.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/mail/mail_test_fixture.h"

namespace qorv::core {
namespace {

using ::testing::ElementsAre;
using CustomTextTest = MailTest;

// The doubled CR LF gives one empty line and the final LF gives none; "head" shows that lines
// already there stay in front.
TEST_F(CustomTextTest, FileLinesGoInAsTheyAreWithOrWithoutBreaks) {
  write("custtext12.txt", "Call <b>Ops</b> at 555\r\n\r\nthen page \"duty\"\n");
  std::vector<std::string> text = {"head"}, html;
  addcusttext(12, text, false);
  addcusttext(12, html, true);
  EXPECT_THAT(text, ElementsAre("head", "<br><DIV class=parahead>Special instructions :</DIV>", "<DIV class=tabwarn>",
                                "Call <b>Ops</b> at 555", "", "then page \"duty\"", "</DIV>"));
  EXPECT_THAT(html, ElementsAre("<br><DIV class=parahead>Special instructions :</DIV>", "<DIV class=tabwarn>",
                                "Call <b>Ops</b> at 555<br>", "<br>", "then page \"duty\"<br>", "</DIV>"));
}

// File 1 exists while 12 is asked for, so the number alone decides which file is read.
TEST_F(CustomTextTest, WithoutTheFileNothingIsAppended) {
  write("custtext1.txt", "for definition 2");
  std::vector<std::string> lines = {"a"};
  addcusttext(12, lines, true);
  EXPECT_THAT(lines, ElementsAre("a"));
}

}  // namespace
}  // namespace qorv::core
