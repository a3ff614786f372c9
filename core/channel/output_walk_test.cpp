// Tests of the output cleaning: lines, the expired-password watch, head stripping and the walk
// with its line limits.
#include "core/channel/output_walk.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace qorv::core {
namespace {

// Lets a braced list be passed where a vector of views is wanted. Only the views are copied, so a
// std::string put in the list must outlive the result.
std::vector<std::string_view> L(std::initializer_list<std::string_view> l) { return l; }

TEST(SplitClientLines, LfWithOptionalCr) {
  // One table drives both functions, because text_shape must count exactly the lines that
  // split_client_lines cuts. For "a\r\nb" that is one LF plus an unterminated tail, so 2.
  struct Case {
    std::string text;
    std::vector<std::string> lines;
  } cases[] = {
      {"", {}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb", {"a", "b"}},
      {"a\n\n\nb\n", {"a", "", "", "b"}},
      {"a\rb\n", {"a\rb"}},     // a lone CR stays in its line
      {"a\r\r\n", {"a\r"}},     // only the CR just before the LF goes
      {"\n", {""}},
  };
  for (const auto& c : cases) {
    auto got = split_client_lines(c.text);
    EXPECT_EQ(std::vector<std::string>(got.begin(), got.end()), c.lines) << c.text;
    EXPECT_EQ(text_shape(c.text).lines, c.lines.size()) << c.text;
    EXPECT_FALSE(text_shape(c.text).high) << c.text;
    // With a limit of 1 only the first line comes back, and an empty text still gives none, hence
    // the min.
    auto first = split_client_lines(c.text, 1);
    EXPECT_EQ(first.size(), std::min<size_t>(1, c.lines.size())) << c.text;
    if (!first.empty()) {
      EXPECT_EQ(first[0], c.lines[0]) << c.text;
    }
  }
}

// The one-pass count over texts longer than its blocks, the high bit anywhere in them.
TEST(TextShape, LinesAndHighBytesOfLongTexts) {
  for (size_t n : {15u, 16u, 17u, 4079u, 4080u, 4081u, 100000u}) {
    std::string text;
    // An LF stands at index 3, 10, 17 and so on. None of the sizes ends on one, so the
    // unterminated last line must be counted as well: 17 bytes hold LFs at 3 and 10 and make 3
    // lines.
    for (size_t i = 0; i < n; ++i) text += i % 7 == 3 ? '\n' : 'x';
    const auto lines = split_client_lines(text).size();
    EXPECT_EQ(text_shape(text).lines, lines) << n;
    EXPECT_FALSE(text_shape(text).high) << n;
    for (size_t at : {size_t{0}, n / 2, n - 1}) {
      std::string marked = text;
      // The marked byte may overwrite an LF and change the line count, so only the high bit is
      // checked here.
      marked[at] = '\xe9';
      EXPECT_TRUE(text_shape(marked).high) << n << " at " << at;
    }
  }
}

TEST(PasswordExpired, OnlyTheFirstTenLinesCount) {
  std::vector<std::string_view> lines(12, "x");
  // Index 9 is the tenth line, the last one searched; index 10 below is already outside.
  lines[9] = "ANS1234E Your password has expired.";
  EXPECT_TRUE(password_expired(lines));
  lines[9] = "x";
  lines[10] = "ANS1234E Your password has expired.";
  EXPECT_FALSE(password_expired(lines));
}

TEST(ExpiredWatch, SeesTheTextSplitAcrossChunksWithinTenLines) {
  ExpiredWatch w;
  std::string all = "banner\nsecond\nYour pass";
  EXPECT_FALSE(w.feed(all, 0));
  size_t from = all.size();
  all += "word has expired\nEnter new password:";
  // The first feed finished two lines and stopped at byte 14, where the incomplete third line
  // begins. This one searches again from there, not from the new bytes, so the two halves of the
  // text are seen joined.
  EXPECT_TRUE(w.feed(all, from));

  ExpiredWatch late;
  std::string many;
  for (int i = 0; i < 10; ++i) many += "line\n";
  EXPECT_FALSE(late.feed(many, 0));
  many += "Your password has expired\n";
  // Ten complete lines use up the watch, and later feeds return without looking at the new text.
  EXPECT_FALSE(late.feed(many, 50));
}

TEST(EchoSearchText, WholeLineUpTo200ElseThe200BeforeTheLast) {
  EXPECT_EQ(echo_search_text("short"), "short");
  std::string l200(200, 'a');
  EXPECT_EQ(echo_search_text(l200), l200);
  // Of 300 characters the search text starts at 300 - 201 = 99 and takes 200, which leaves out the
  // 99 x in front and the closing quote.
  std::string l300 = std::string(99, 'x') + std::string(200, 'b') + "'";
  EXPECT_EQ(echo_search_text(l300), std::string(200, 'b'));
}

// Eight lines, with the date line at index 6. An interactive head therefore counts 7 lines, and
// whatever with_banner appends begins at index 8.
const std::vector<std::string_view> kBanner = {
    "IBM Spectrum Protect",
    "Command Line Administrative Interface - Version 8, Release 1, Level 10.0",
    "(c) Copyright by IBM Corporation and other(s) 1990, 2020. All Rights Reserved.",
    "",
    "Session established with server SERVER1: Linux/x86_64",
    "  Server Version 8, Release 1, Level 10.000",
    "  Server date/time: 12/16/2026 03:24:05  Last access: 12/16/2026 02:10:44",
    "",
};

std::vector<std::string_view> with_banner(std::initializer_list<std::string_view> rest) {
  std::vector<std::string_view> v = kBanner;
  v.insert(v.end(), rest);
  return v;
}

// find_head over the lines as a text, with LF and with CR LF line ends (and without the last
// line end): the same head, and the rest begins with the line after it.
void expect_head_of_text(const std::vector<std::string_view>& lines, bool interactive, const std::string& cmdline,
                         size_t head, const char* what) {
  for (const char* end : {"\n", "\r\n"}) {
    for (bool last_end : {true, false}) {
      std::string text, rest;
      for (size_t i = 0; i < lines.size(); ++i) {
        const std::string line = std::string(lines[i]) + (last_end || i + 1 < lines.size() ? end : "");
        text += line;
        // The expected rest is built from the lines themselves, so the byte offset in body is
        // checked by content whatever the line ends are.
        if (i >= head) rest += line;
      }
      const OutputHead h = find_head(text, interactive, cmdline);
      EXPECT_EQ(h.lines, head) << what;
      // substr throws when its start lies past the end, so the offset is checked first. An offset
      // equal to the size is valid and means that nothing follows the head.
      ASSERT_LE(h.body, text.size()) << what;
      EXPECT_EQ(text.substr(h.body), rest) << what;
    }
  }
}

TEST(HeadLines, TheRules) {
  struct Case {
    const char* what;
    std::vector<std::string_view> lines;
    bool interactive;
    std::string cmdline;
    size_t head;
  } cases[] = {
      {"echo with period", with_banner({"ANS8000I Server command: 'q status'.", "row"}), false, "x q status", 9},
      {"echo without period", with_banner({"ANS8000I Server command: 'q status'", "row"}), false, "x q status", 9},
      {"routed", with_banner({"ANS8000I Server command: 'S2: q st'.", "ANR1699I Resolved S2 to 1 server(s).",
                              "ANR1687I Output for command 'q st' issued against server S2 follows:", "row"}),
       false, "x S2: q st", 11},
      {"interactive", with_banner({"Protect: SERVER1>", "row"}), true, "", 7},
      {"interactive without date line", L({"a", "b"}), true, "", 0},
      {"no echo, command found", L({"a", "b", "x -id=a select 1", "row"}), false, "x -id=a select 1", 3},
      {"nothing found, ANR1687I only", L({"a", "ANR1687I Output follows:", "row"}), false, "not in output", 2},
      {"nothing at all", L({"a", "b"}), false, "not in output", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(head_lines(c.lines, c.interactive, c.cmdline), c.head) << c.what;
    expect_head_of_text(c.lines, c.interactive, c.cmdline, c.head, c.what);
  }

  // The head searches look at sixteen lines only; the echo search looks everywhere.
  std::vector<std::string_view> late(20, "filler");
  // Index 16 is the first line past the searched range 0..15.
  late[16] = "ANS8000I Server command: 'q status'";
  EXPECT_EQ(head_lines(late, false, "no match"), 0u);
  expect_head_of_text(late, false, "no match", 0, "late, no match");
  // The search for 8000I still misses this line, but the fallback search for the command text has
  // no limit and finds "q status" in it, so 17 lines go.
  EXPECT_EQ(head_lines(late, false, "q status"), 17u);
  expect_head_of_text(late, false, "q status", 17, "late echo");
  late[16] = "Server date/time: x";
  EXPECT_EQ(head_lines(late, true, ""), 0u);
  expect_head_of_text(late, true, "", 0, "late date line");
  // The whole output is head: nothing follows it.
  expect_head_of_text(L({"a", "ANS8000I Server command: 'q status'"}), false, "", 2, "all head");
}

TEST(TabLineToRow, CellsEndWith7AndTheRowWith6) {
  // Each TAB ends a cell and the row end closes one more, so a trailing TAB leaves an empty third
  // cell.
  EXPECT_EQ(tab_line_to_row("a\tb\t"), "a\x07" "b\x07\x07\x06");
  EXPECT_EQ(tab_line_to_row("one"), "one\x07\x06");
  EXPECT_EQ(tab_line_to_row("x\x07y"), "x y\x07\x06");  // a stray delimiter cannot split a cell
}

TEST(WalkOutput, TabModeRowsDataEndAndErrors) {
  std::vector<std::string> res;
  // Empty lines give no rows, and the line after ANS8002I is dropped because the data part has
  // ended.
  auto lines = L({"NODE01\tSTANDARD", "", "NODE02\tSTANDARD\t", "", "ANS8002I Highest return code was 0.", "late\tline"});
  auto w = walk_output(lines, 0, true, kBatchWalk, res);
  EXPECT_EQ(w.end, WalkEnd::Complete);
  EXPECT_EQ(res, (std::vector<std::string>{"NODE01\x07STANDARD\x07\x06", "NODE02\x07STANDARD\x07\x07\x06"}));

  for (const char* err : {"ANR2034E SELECT: No match found using this criteria.", "ANR2624E x", "ANS1033E x",
                          "ANS8023E Unable to establish session with server."}) {
    // The old entry shows that an error line empties the whole list, including what the caller had
    // in it before the walk, and not just the row gathered from "ROW\t1".
    res = {"stale"};
    auto lines2 = L({"ROW\t1", err, "ANS8001I Return code 11."});
    EXPECT_EQ(walk_output(lines2, 0, true, kBatchWalk, res).end, WalkEnd::NoData) << err;
    EXPECT_TRUE(res.empty());
  }
  // ANR1688I ends routed data; "from" skips the head.
  res.clear();
  auto routed = L({"head", "r1", "ANR1688I Output for command completed.", "r2"});
  walk_output(routed, 1, true, kBatchWalk, res);
  EXPECT_EQ(res, (std::vector<std::string>{"r1\x07\x06"}));
}

TEST(WalkOutput, LineLimits) {
  struct Case {
    WalkRules rules;
  } cases[] = {{kBatchWalk}, {kInteractiveWalk}};
  for (const auto& c : cases) {
    std::vector<std::string> res;
    // One character over the limit is cut, not refused: 4001 becomes 3950 in batch mode and 2001
    // becomes 1950 in interactive mode.
    std::string longer(c.rules.buffer + 1, 'x');
    auto lines = L({"first", longer});
    EXPECT_EQ(walk_output(lines, 0, true, c.rules, res).end, WalkEnd::Complete);
    ASSERT_EQ(res.size(), 2u);
    EXPECT_EQ(res[1], std::string(c.rules.cut, 'x') + "\x07\x06");

    res.clear();
    // A line of exactly 4000 or 2000 characters ends the walk instead. The row before it stays,
    // the line itself is handed back in the outcome, and "after" is not reached.
    std::string exact(c.rules.buffer, 'y');
    auto stop = L({"first", exact, "after"});
    auto w = walk_output(stop, 0, true, c.rules, res);
    EXPECT_EQ(w.end, WalkEnd::BufferFull);
    EXPECT_EQ(w.line, exact);
    EXPECT_EQ(res, (std::vector<std::string>{"first\x07\x06"}));
  }
}

TEST(WalkOutput, PlainModeKeepsLinesButEchoAndEnd) {
  std::vector<std::string> res;
  // In plain mode ANR2034E is ordinary text and ANS8002I does not end the data, so the line after
  // it is kept. Only the lines holding 8000I or 8002I are left out, and the empty line becomes one
  // blank.
  auto lines = L({"Server Name: SERVER1", "", "ANS8000I Server command: 'q x'", "ANR2034E nothing",
                  "ANS8002I Highest return code was 11.", "after end"});
  EXPECT_EQ(walk_output(lines, 0, false, kBatchWalk, res).end, WalkEnd::Complete);
  EXPECT_EQ(res, (std::vector<std::string>{"Server Name: SERVER1", " ", "ANR2034E nothing", "after end"}));
  std::string huge(5000, 'p');  // no line limit in plain mode
  res.clear();
  auto big = L({huge});
  walk_output(big, 0, false, kBatchWalk, res);
  EXPECT_EQ(res, (std::vector<std::string>{huge}));
}

}  // namespace
}  // namespace qorv::core
