// The rows parse fed as a reply arrives: in every split and in random pieces it must give what
// the whole reply gives, and the grid's earlier content must come back for a reply without rows
// and for one that failed.
#include "portals/rows_reply.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace qorv::portals {
namespace {

// What a parse leaves: the counts and every cell it can show.
struct Parsed {
  int result, tag, rows, cols;
  std::vector<std::vector<std::string>> cells;
  bool operator==(const Parsed&) const = default;
};

Parsed parsed(int result, const core::WorkTable& g) {
  Parsed p{result, g.tag(), g.row_count(), g.col_count(), {}};
  for (int r = 0; r < g.row_count() + 2; ++r) {
    p.cells.emplace_back();
    for (int c = 0; c < g.col_count() + 2; ++c) p.cells.back().emplace_back(g.cell_view(c, r));
  }
  return p;
}

core::WorkTable with_old_content() {
  core::WorkTable g;
  g.set_cell(0, 0, "old0");
  g.set_cell(1, 2, "old2");
  g.set_object(1, 2, 3);
  g.set_col_count(2);
  g.set_row_count(1);
  return g;
}

using Scan = RowsReplyParser::Scan;
constexpr Scan kScans[] = {Scan::best, Scan::narrow};

// The reply fed into g in the pieces that end at each of `ends`; returns the rows.
int feed(core::WorkTable& g, const std::string& reply, const std::vector<size_t>& ends, size_t got, Scan scan) {
  RowsReplyParser p(g, reply.size(), scan);
  size_t at = 0;
  for (const size_t end : ends) {
    reply.copy(p.data() + at, end - at, at);
    at = end;
    p.arrived(at);
  }
  return p.finish(got);
}

Parsed fed(const std::string& reply, const std::vector<size_t>& ends, size_t got, Scan scan = Scan::best) {
  core::WorkTable g = with_old_content();
  const int rows = feed(g, reply, ends, got, scan);
  return parsed(rows, g);
}

Parsed whole(const std::string& reply) {
  core::WorkTable g = with_old_content();
  const int rows = parse_rows_reply(reply, g);
  return parsed(rows, g);
}

Parsed whole(const std::string& reply, Scan scan) {
  core::WorkTable g = with_old_content();
  RowsReplyParser p(g, reply, scan);
  const int rows = p.finish(reply.size());
  return parsed(rows, g);
}

const std::string kRow = "\x07\x06";

std::vector<std::string> replies() {
  const std::string cut(10001, 'b');
  return {
      "x\x07y" + kRow + "z" + kRow,
      "",
      std::string("OK\0", 3),
      "a\x07" "b" + kRow + "c\x07" "d",                        // the last row without its end
      "p\x07" + cut + "\x07q" + kRow + "r\x07s" + kRow,          // a cut cell in a row
      cut + kRow + std::string(10000, 'a') + kRow + "t" + kRow,  // cut, kept, and after them
      "no\x07row\x07end",                                       // no #6: no rows
      "in\x06side\x07",                                         // a #6 in a cell: one row
      kRow + kRow + "\x07",                                     // empty cells
      "\x07\x07\x06\x06\x07\x06",
      std::string(4104, 'k') + "\x07\x06" + std::string(40, 'm'),  // one row end, past 4,080 bytes
  };
}

TEST(RowsReplyParser, EverySplitGivesTheWholeReplysParse) {
  for (const std::string& reply : replies()) {
    const Parsed want = whole(reply);
    // One split anywhere (every one for the short replies, a stride through the long ones).
    const size_t step = reply.size() > 100 ? 97 : 1;
    for (const Scan scan : kScans) {
      ASSERT_EQ(whole(reply, scan), want);
      for (size_t k = 0; k <= reply.size(); k += step)
        ASSERT_EQ(fed(reply, {k, reply.size()}, reply.size(), scan), want)
            << "split at " << k << " of " << reply.size();
    }
    // Byte by byte, for the short ones.
    if (reply.size() < 100) {
      std::vector<size_t> ends;
      for (size_t k = 1; k <= reply.size(); ++k) ends.push_back(k);
      EXPECT_EQ(fed(reply, ends, reply.size()), want);
    }
  }
}

TEST(RowsReplyParser, RandomPiecesOfALargeReply) {
  std::mt19937 rng(5);
  std::string reply;
  for (int r = 0; r < 3000; ++r) {
    const int cells = 1 + static_cast<int>(rng() % 9);
    for (int c = 0; c < cells; ++c) {
      const size_t len = rng() % 50 == 0 ? 10000 + rng() % 3 : rng() % 20;
      reply += std::string(len, static_cast<char>('a' + rng() % 26)) + "\x07";
    }
    reply += "\x06";
  }
  const Parsed want = whole(reply);
  for (int round = 0; round < 6; ++round) {
    std::vector<size_t> ends;
    for (size_t at = 0; at < reply.size();) ends.push_back(at = std::min(reply.size(), at + 1 + rng() % 70000));
    ASSERT_EQ(fed(reply, ends, reply.size()), want) << "round " << round;
  }
  // Cut short: the rows of what came, as a whole reply of those bytes.
  const size_t got = reply.size() / 3;
  EXPECT_EQ(fed(reply, {got}, got), whole(reply.substr(0, got)));
}

// Cells of every length up to past two blocks of the scan, so that the separators fall on every
// place of a block, read back as they were written.
TEST(RowsReplyParser, CellsEndingAtEveryPlaceOfABlock) {
  std::string reply;
  std::vector<std::vector<std::string>> want;
  for (size_t len = 0; len < 140; ++len) {
    want.push_back({std::string(len, 'a' + static_cast<char>(len % 26)), std::string(len % 7, 'x'), "z"});
    for (const std::string& cell : want.back()) reply += cell + "\x07";
    reply += "\x06";
  }
  core::WorkTable g;
  ASSERT_EQ(parse_rows_reply(reply, g), static_cast<int>(want.size()));
  ASSERT_EQ(g.col_count(), 3);
  for (size_t r = 0; r < want.size(); ++r)
    for (size_t c = 0; c < 3; ++c)
      ASSERT_EQ(g.cell_view(static_cast<int>(c), static_cast<int>(r)), want[r][c]) << r << " " << c;
}

// The rows of a reply worked out the plain way, byte by byte: a cell ends at #7 (one over the
// limit keeps 9,999 bytes), a #6 right after a #7 ends the row, and the text's end ends the last
// cell and row. A reply without a #6 has no rows.
std::vector<std::vector<std::string>> plain_rows(const std::string& t) {
  std::vector<std::vector<std::string>> rows;
  if (t.find('\x06') == std::string::npos) return rows;
  std::vector<std::string> row;
  auto take = [&](size_t from, size_t to) {
    const size_t len = to - from;
    row.push_back(t.substr(from, len > kCellLimit ? kCellLimit - 1 : len));
  };
  size_t c0 = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] != '\x07') continue;
    take(c0, i);
    c0 = i + 1;
    if (i + 1 == t.size() || t[i + 1] == '\x06') {
      rows.push_back(std::move(row));
      row.clear();
      c0 = ++i + 1;
    }
  }
  if (c0 < t.size()) {
    take(c0, t.size());
    rows.push_back(std::move(row));
  }
  return rows;
}

// Random replies of cells whose lengths come from `lens`, with #6 inside cells now and then,
// checked against the plain parse whole and fed in random pieces.
TEST(RowsReplyParser, RandomRepliesReadAsThePlainParseGivesThem) {
  struct Shape {
    const char* name;
    std::vector<size_t> lens;  // a cell's length is one of these
    bool ends_open;            // the last row without its #7 #6
    int most_cells = 12;       // cells in a row, from 1
  };
  const Shape shapes[] = {
      {"short cells", {0, 1, 2, 3, 5, 8, 13, 26}, false},
      {"cells about a block", {62, 63, 64, 65, 127, 128, 129}, false},
      {"cells about the limit", {0, 9998, 9999, 10000, 10001, 10002, 25000}, false},
      {"few long among short", {1, 7, 12, 1, 7, 12, 1, 7, 12, 10001}, true},
      {"long then short", {70000, 0, 3}, true},
      {"empty cells", {0, 0, 0, 1}, false},
      {"cells of a few bytes", {0, 1, 2, 3}, false},
      {"rows of one short cell, 14 to 30 in 64 bytes", {0, 1, 2, 3}, false, 1},
  };
  std::mt19937 rng(11);
  for (const Shape& shape : shapes) {
    std::string reply;
    for (int r = 0; reply.size() < 120000; ++r) {
      const int cells = 1 + static_cast<int>(rng() % static_cast<unsigned>(shape.most_cells));
      for (int c = 0; c < cells; ++c) {
        std::string cell(shape.lens[rng() % shape.lens.size()], 'a');
        for (char& ch : cell) ch = rng() % 40 == 0 ? '\x06' : static_cast<char>('a' + rng() % 26);
        reply += cell + "\x07";
      }
      reply += "\x06";
    }
    if (shape.ends_open) reply += "tail\x07" "cell";
    const auto want = plain_rows(reply);
    size_t widest = 1;
    for (const auto& row : want) widest = std::max(widest, row.size());
    // The counts first: cells are read only within what the plain parse has.
    auto check = [&](const core::WorkTable& g, int rows, const char* how) {
      ASSERT_EQ(rows, static_cast<int>(want.size())) << shape.name << how;
      ASSERT_EQ(g.col_count(), static_cast<int>(widest)) << shape.name << how;
      for (size_t r = 0; r < want.size(); ++r)
        for (size_t c = 0; c <= widest; ++c)
          ASSERT_EQ(g.cell_view(static_cast<int>(c), static_cast<int>(r)), c < want[r].size() ? want[r][c] : "")
              << shape.name << how << " " << r << " " << c;
    };
    std::vector<size_t> ends;
    for (size_t at = 0; at < reply.size();) ends.push_back(at = std::min(reply.size(), at + 1 + rng() % 30000));
    for (const Scan scan : kScans) {
      const char* how = scan == Scan::best ? " best" : " narrow";
      core::WorkTable a, b;
      RowsReplyParser p(a, reply, scan);
      const int rows = p.finish(reply.size());
      check(a, rows, how);
      check(b, feed(b, reply, ends, reply.size(), scan), how);
    }
  }
}

TEST(RowsReplyParser, TheGridStaysAsItWasWithoutRowsOrOnAFailure) {
  core::WorkTable g = with_old_content();
  EXPECT_EQ(parse_rows_reply("a\x07" "b", g), 0);
  EXPECT_EQ(g.row_count(), 1);
  EXPECT_EQ(g.tag(), 0);
  EXPECT_EQ(g.cell_view(0, 0), "");      // row 0 cleared
  EXPECT_EQ(g.cell_view(1, 2), "old2");  // the rest as it was
  EXPECT_EQ(g.object(1, 2), 3);

  core::WorkTable f = with_old_content();
  {
    RowsReplyParser p(f, 9);
    std::string("x\x07\x06y\x07\x06z").copy(p.data(), 9);
    p.arrived(9);
    p.abandon();
  }
  EXPECT_EQ(f.cell_view(0, 0), "old0");
  EXPECT_EQ(f.cell_view(1, 2), "old2");
  core::WorkTable d = with_old_content();
  { RowsReplyParser p(d, 100); }  // gone without an end: a failure
  EXPECT_EQ(d.cell_view(0, 0), "old0");

  core::WorkTable ok = with_old_content();
  EXPECT_EQ(parse_rows_reply("n\x07\x06", ok), 1);
  EXPECT_EQ(ok.cell_view(1, 2), "");  // a reply with rows replaces everything
  EXPECT_EQ(ok.object(1, 2), 0);
}

}  // namespace
}  // namespace qorv::portals
