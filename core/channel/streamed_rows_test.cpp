// Tests of the walk into a work table while the output arrives: whatever pieces the output comes
// in, the table, the outcome, the line count, the head and the first lines are those of the
// whole text's walk into rows, parsed into a table.
#include "core/channel/streamed_rows.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/channel/batch_command.h"
#include "core/channel/output_walk.h"
#include "core/text/row_text.h"

namespace qorv::core {
namespace {

constexpr const char* kStreamCmd = "/opt/client/dsmadmc -se=S -id=a -pa=p -tab select a from t";

const std::string kStreamBanner =
    "IBM Spectrum Protect\n"
    "Command Line Administrative Interface - Version 8, Release 1, Level 10.0\n"
    "\n"
    "Session established with server SERVER1: Linux/x86_64\n"
    "  Server date/time: 12/16/2026 03:24:05  Last access: 12/16/2026 02:10:44\n"
    "\n";

std::string with_stream_echo(const std::string& body) {
  return kStreamBanner + "ANS8000I Server command: 'select a from t'.\n" + body + "\nANS8002I Highest return code was 0.\n\n";
}

struct StreamWalked {
  WorkTable grid;
  WalkOutcome w;
  std::string line;  // the outcome's line, copied
  int rows = 0;
  size_t lines = 0, head = 0;
  std::vector<std::string> first;
};

void expect_same(const StreamWalked& want, const StreamWalked& got, const std::string& where) {
  SCOPED_TRACE(where);
  EXPECT_EQ(got.rows, want.rows);
  EXPECT_EQ(got.w.end, want.w.end);
  if (want.w.end == WalkEnd::BufferFull) {
    EXPECT_EQ(got.line, want.line);
  }
  EXPECT_EQ(got.lines, want.lines);
  EXPECT_EQ(got.head, want.head);
  EXPECT_EQ(got.first, want.first);
  ASSERT_EQ(got.grid.row_count(), want.grid.row_count());
  ASSERT_EQ(got.grid.col_count(), want.grid.col_count());
  // Every cell a row has: the column count is the last row's.
  for (int r = 0; r <= want.grid.row_count(); ++r)
    for (int c = 0; c < 10; ++c)
      ASSERT_EQ(got.grid.cell_view(c, r), want.grid.cell_view(c, r)) << c << "," << r;
}

void whole(const std::string& text, bool interactive, StreamWalked& out) {
  BatchOutput o;
  clean_output(text, interactive, kStreamCmd, o);
  out.lines = o.line_count;
  out.head = o.head;
  out.first.assign(o.first.begin(), o.first.end());
  std::vector<std::string> rows;
  out.w = walk_output(o.body_lines(), 0, true, kBatchWalk, rows);
  out.line = std::string(out.w.line);
  out.rows = strlisttogrid(rows, out.grid);
}

// The text in pieces cut at the given offsets (ascending).
void streamed(const std::string& text, bool interactive, const std::vector<size_t>& cuts, StreamWalked& out) {
  StreamedRows s(out.grid, kBatchWalk, interactive, kStreamCmd);
  s.reset();  // a table used before
  size_t at = 0;
  for (size_t c : cuts) {
    EXPECT_TRUE(s.feed(std::string_view(text).substr(at, c - at)));
    at = c;
  }
  EXPECT_TRUE(s.feed(std::string_view(text).substr(at)));
  s.finish();
  out.lines = s.line_count();
  out.head = s.head();
  out.first.assign(s.first().begin(), s.first().end());
  out.w = s.outcome();
  out.line = std::string(out.w.line);
  out.rows = s.rows();
}

TEST(StreamedRows, AnyCutOfTheOutputGivesTheWholeTextsWalk) {
  const std::string full(4000, 'f'), cut(4100, 'c');
  // 3999 bytes and one two-byte character: 4000 once made Windows-1252, the full line.
  const std::string full_high = std::string(3999, 'h') + "\xc3\xa9";
  struct Case {
    const char* what;
    std::string text;
    bool interactive = false;
  } cases[] = {
      {"plain rows", with_stream_echo("NODE01\tSTANDARD\tLinux\nNODE02\t\t\n")},
      {"separators in the data", with_stream_echo("a\x07" "b\tc\x06\x07\x06\n\x06\n")},
      {"high bytes in rows and head", "Caf\xc3\xa9 banner\n" + with_stream_echo("caf\xc3\xa9\tna\xc3\xafve\n\xff\xfe\tx\n")},
      {"a cut line", with_stream_echo("x\t" + cut + "\ty\nlast\n")},
      {"a full line", with_stream_echo("before\tit\n" + full + "\nafter\n")},
      {"a full line once converted", with_stream_echo("before\tit\n" + full_high + "\nafter\n")},
      {"no match", with_stream_echo("ANR2034E SELECT: No match found using this criteria.")},
      {"rows then no match", with_stream_echo("1\tx\n2\ty\nANS8023E Unable to establish session with server.\nmore\n")},
      {"CR LF line ends", with_stream_echo("a\tb\r\nc\td\r\n\r\n")},
      {"no last line end", kStreamBanner + "ANS8000I Server command: 'select a from t'.\n1\t2\n3\t4\r"},
      {"a wide first row", with_stream_echo("1\t2\t3\t4\t5\t6\t7\t8\nx\ny\n")},
      {"no rows", with_stream_echo("")},
      {"nothing", ""},
      {"no echo: the command line found late", "a\nb\nc\n" + std::string(kStreamCmd) + "\nr1\tr2\n"},
      {"neither echo nor command line", kStreamBanner + "r1\tr2\nr3\n"},
      {"routed", kStreamBanner + "ANS8000I Server command: 'S2: q st'.\nANR1699I Resolved S2.\n"
                           "ANR1687I Output for command 'q st' follows:\nrow\t1\n"},
      {"interactive", kStreamBanner + "Protect: SERVER1>\nrow\t1\n", true},
  };
  for (const Case& c : cases) {
    StreamWalked want;
    whole(c.text, c.interactive, want);
    // One cut at every offset, and the text a byte at a time.
    for (size_t at = 0; at <= c.text.size(); ++at) {
      StreamWalked got;
      streamed(c.text, c.interactive, {at}, got);
      expect_same(want, got, fmt::format("{}, cut at {}", c.what, at));
      if (HasFatalFailure()) return;
    }
    std::vector<size_t> bytes;
    for (size_t at = 1; at < c.text.size(); ++at) bytes.push_back(at);
    StreamWalked got;
    streamed(c.text, c.interactive, bytes, got);
    expect_same(want, got, fmt::format("{}, a byte at a time", c.what));
  }
}

// An output of several blocks: lines cut where a block ends move whole into the next one.
TEST(StreamedRows, ManyBlocksInPiecesOfAnySize) {
  std::string body;
  for (int i = 0; i < 60000; ++i) body += fmt::format("NODE{:06}\t{}\tcaf\xc3\xa9\t{}\n", i, i * 7, std::string(i % 97, 'x'));
  body += std::string(5000, 'L') + "\n";  // longer than the cut, across a block's end somewhere
  const std::string text = with_stream_echo(body);
  StreamWalked want;
  whole(text, false, want);
  ASSERT_GT(want.rows, 60000);
  for (size_t piece : {size_t{1} << 16, size_t{4093}, size_t{1000003}, size_t{77}}) {
    std::vector<size_t> cuts;
    for (size_t at = piece; at < text.size(); at += piece) cuts.push_back(at);
    StreamWalked got;
    streamed(text, false, cuts, got);
    expect_same(want, got, fmt::format("pieces of {}", piece));
  }
}

// The expired-password text in the first ten lines, complete or not, ends the feed at once.
TEST(StreamedRows, ExpiredPasswordInTheFirstTenLines) {
  for (const std::string& text : {std::string("a\nb\nANS1023E Your password has expired.\nmore\n"),
                                 std::string("banner\nPlease enter: Your password has expired")}) {
    for (size_t at = 0; at <= text.size(); ++at) {
      WorkTable grid;
      StreamedRows s(grid, kBatchWalk, false, kStreamCmd);
      const bool first = s.feed(std::string_view(text).substr(0, at));
      const bool second = first && s.feed(std::string_view(text).substr(at));
      EXPECT_FALSE(second) << at;
    }
  }
  WorkTable grid;
  StreamedRows s(grid, kBatchWalk, false, kStreamCmd);
  EXPECT_TRUE(s.feed("1\n2\n3\n4\n5\n6\n7\n8\n9\n10\nYour password has expired\n"));  // the eleventh line
}

}  // namespace
}  // namespace qorv::core
