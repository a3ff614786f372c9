// The pipe reader's lines: LF with or without CR, the banner passed over even when it comes in
// pieces, a line cut by a read carried over, and a line that never ends bounded.
#include "console/pipe_lines.h"

#include <gtest/gtest.h>

namespace qorv::console {
namespace {

using Lines = std::vector<std::string>;

TEST(PipeLines, SplitsAtLfWithOptionalCrAfterTheBanner) {
  PipeLines p(2, 100);
  EXPECT_EQ(p.feed("banner one\nbanner two\r\nANR0406I a\nANR0407I b\r\n\nANR2017I c\r"),
            (Lines{"ANR0406I a", "ANR0407I b", ""}));
  EXPECT_EQ(p.skipped(), 2);
  // The CR before the LF that the next read brings is still taken off.
  EXPECT_EQ(p.feed("\nANR2018I d"), (Lines{"ANR2017I c"}));
  EXPECT_EQ(p.rest(), "ANR2018I d");
  EXPECT_EQ(p.rest(), "");
  // A lone CR inside a line is text (the client's lines end with LF).
  EXPECT_EQ(p.feed("x\ry\n"), (Lines{"x\ry"}));
}

TEST(PipeLines, BannerAndLinesSplitAcrossReadsAndAnEndlessLineIsBounded) {
  PipeLines p(9, 100);
  Lines got;
  const std::string out =
      "IBM Spectrum Protect\nCommand Line Administrative Interface - Version 8\n(c) Copyright\n\nSession established\n"
      "  Server Version 8\n  Server date/time: 12/16/2026\n\nConsole mode session: messages follow.\nANR0984I one\n"
      "ANR0985I two\n";
  for (char c : out)
    for (auto& l : p.feed(std::string(1, c))) got.push_back(l);
  EXPECT_EQ(got, (Lines{"ANR0984I one", "ANR0985I two"}));
  EXPECT_TRUE(p.feed(std::string(60, 'z')).empty());
  EXPECT_EQ(p.feed(std::string(60, 'z')), (Lines{std::string(120, 'z')}));
  EXPECT_EQ(p.rest(), "");
  // A child that ends inside its banner gives nothing.
  PipeLines q(9, 20);
  EXPECT_TRUE(q.feed("only\ntwo lines").empty());
  EXPECT_EQ(q.rest(), "");
}

}  // namespace
}  // namespace qorv::console
