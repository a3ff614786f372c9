// The console message page: message numbers, cells, colours, breaks and escaping.
#include "portals/admin_messages.h"

#include <gtest/gtest.h>

namespace qorv::portals {
namespace {

TEST(AdminMessages, CellsAndColoursOfEachLineForm) {
  struct Case {
    std::string line;
    int kind;
    std::string stamp, text;
    char severity, category;
  };
  const Case cases[] = {
      // A server's store: category, stamp, blank, console line.
      {"A12/16/2026 09:00:01 ANR1234E Something failed.", 1, "12/16/2026 09:00:01", " ANR1234E Something failed.", 'E', 0},
      {"A12/16/2026 09:00:02 ANR2017W Warned.", 1, "12/16/2026 09:00:02", " ANR2017W Warned.", 'W', 0},
      {"A12/16/2026 09:00:03 ANR9999S Severe.", 2, "12/16/2026 09:00:03", " ANR9999S Severe.", 'S', 0},
      {"A12/16/2026 09:00:04 ANR0407I Session started.", 1, "12/16/2026 09:00:04", " ANR0407I Session started.", 0, 0},
      // A global line whose server holds "AN": the message number is found, not the name.
      {"BTSMAN1 : 12/16/2026 09:00:05 ANR0984I Process 12 started.", 3, "TSMAN1 : 12/16/2026 09:00:05",
       " ANR0984I Process 12 started.", 0, 'B'},
      {"ETSM1 : 12/16/2026 09:00:06 ANR0987W Process ended.", 3, "TSM1 : 12/16/2026 09:00:06", " ANR0987W Process ended.",
       'W', 'E'},
      // No message number: the whole line in the second cell.
      {"Server is not active", 1, "", "Server is not active", 0, 0},
      {"ANNOUNCE without a number", 3, "", "ANNOUNCE without a number", 0, 0},
      // Kind 1 keeps its row colours whatever the first letter.
      {"B12/16/2026 09:00:07 ANE4987E Client error.", 1, "12/16/2026 09:00:07", " ANE4987E Client error.", 'E', 0},
  };
  for (const auto& c : cases) {
    const MessageRow r = message_row(c.line, c.kind);
    EXPECT_EQ(r.stamp, c.stamp) << c.line;
    EXPECT_EQ(r.text, c.text) << c.line;
    EXPECT_EQ(r.severity, c.severity) << c.line;
    EXPECT_EQ(r.category, c.category) << c.line;
  }
  EXPECT_EQ(message_id_pos("xxAN1234E ANX1234"), std::string::npos);
  // The second cell holds at most 4,000 characters.
  EXPECT_EQ(message_row("A1 ANR0000I " + std::string(5000, 'x'), 1).text.size(), kMessageCellCap);
}

TEST(AdminMessages, BreaksEveryWidthAfterTheFirst) {
  const std::string text(300, 'x');
  const auto p = wrap_pieces(text, kMessageWrap);
  ASSERT_EQ(p.size(), 3u);
  EXPECT_EQ(p[0].size(), 120u);  // before position 121
  EXPECT_EQ(p[1].size(), 121u);
  EXPECT_EQ(p[2].size(), 59u);
  EXPECT_EQ(wrap_pieces(std::string(121, 'x'), 121).size(), 1u);  // no break at the very end
  EXPECT_EQ(wrap_pieces(std::string(122, 'x'), 121).size(), 2u);
  EXPECT_EQ(wrap_pieces(text, 0).size(), 1u);
  EXPECT_EQ(wrap_pieces("", 121).size(), 1u);
}

TEST(AdminMessages, BatchTextAndPage) {
  EXPECT_FALSE(message_lines("no separator here"));
  EXPECT_TRUE(message_lines("12\x07\r\n")->empty());  // five characters or fewer: no lines
  const std::string reply = std::string("42\x07") + "A1 ANR1234E one\r\nA2 <b>two</b>\r\n" + std::string(1, '\0') + "A3 hidden\r\n";
  const auto lines = message_lines(reply);
  ASSERT_TRUE(lines);
  ASSERT_EQ(lines->size(), 2u);
  EXPECT_EQ((*lines)[1], "A2 <b>two</b>");

  // A client's line with markup shows as text, and the breaks are the only markup in the cell.
  const std::string hostile = "A12/16/2026 09:00:08 ANE4991I <script>alert(1)</script>" + std::string(200, 'y');
  const std::string h = render_messages(*message_kind(1), {hostile, "A12/16/2026 09:00:09 ANR1234E red"}, 20);
  EXPECT_EQ(h.find("<script>"), std::string::npos);
  EXPECT_NE(h.find("&lt;script&gt;"), std::string::npos);
  EXPECT_NE(h.find("<br>"), std::string::npos);
  EXPECT_NE(h.find("<tr class=\"msg-even\"><td class=\"msg-stamp\">12/16/2026 09:00:08</td>"), std::string::npos);
  EXPECT_NE(h.find("<tr class=\"msg-odd\"><td class=\"msg-stamp msg-sev-e\">"), std::string::npos);
  EXPECT_NE(h.find(">All messages</h2>"), std::string::npos);
  // An escape is never cut by a break: the pieces are cut first.
  const std::string amp = render_messages(*message_kind(1), {"A1 ANR0000I " + std::string(8, 'a') + "&&&&"}, 20);
  EXPECT_NE(amp.find("&amp;<br>&amp;"), std::string::npos) << amp;
  EXPECT_NE(render_messages(*message_kind(3), {"DTSM1 : 1 ANR0000I x"}).find("msg-cat-d"), std::string::npos);
  EXPECT_FALSE(message_kind(4));
  EXPECT_STREQ(message_kind(2)->letter, "K");
  EXPECT_STREQ(message_kind(3)->header, "Special messages");
}

}  // namespace
}  // namespace qorv::portals
