/*
 * Checks the storage accounting pages with invented nodes, pools, prices and daily records. The
 * fixture puts an accounting source behind the servers and builds a page through a print run of
 * the page model; the assertions then look up the texts recorded by the canvas. Two tests turn to
 * the layout: one compares the recorded text rectangles at several font sizes, the other prints a
 * PDF file and measures its words with pdftotext. Both replace the source and take env from the
 * servers again before they print.
 */
#include "reporting/analysis/accounting_pages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <regex>

#include "reporting/analysis/analysis_test_fixture.h"
#include "testsupport/font_cache_leaks.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;

// Two nodes in one primary pool at 1.50 a GB: 10, 20, 30 GB and 5 GB.
AccountingSource two_nodes(int) {
  AccountingSource in;
  // Gives the same single pool row whatever select is asked.
  in.query = [](const std::string&, core::WorkTable& g) {
    g.set_col_count(2);
    g.set_row_count(1);
    g.set_cell(0, 0, "DISKPOOL");
    g.set_cell(1, 0, "PRIMARY");
    return 1;
  };
  in.nodes = [](const std::string&) {
    return std::vector<std::pair<std::string, std::string>>{{"NODE1", "DOM"}, {"NODE2", "DOM"}};
  };
  in.keys = [](const std::string&) { return std::vector<std::string>{"NS_NODE1#DISKPOOL", "NS_NODE2#DISKPOOL"}; };
  // A key joins node and pool as NS_node#pool. NODE1 gets 10, 20 and 30 for the first three days
  // of December 2026; a different key gets 5 for each of them.
  in.record = [](const std::string& key) {
    core::trec730 r;
    const bool one = key == "NS_NODE1#DISKPOOL";
    for (int i = 0; i < 3; ++i) {
      r.dt[static_cast<size_t>(i)] = platform::encode_date(2026, 12, 1 + i);
      r.dat[static_cast<size_t>(i)] = one ? 10 * (i + 1) : 5;
    }
    return r;
  };
  in.prices = {100, 150, 50};
  in.now = platform::now();
  return in;
}

class AccountingPagesTest : public AnalysisTest {
 protected:
  AccountingPagesTest() { servers.accounting = two_nodes; }
  void page(std::function<void(PageModel&)> f) {
    FnSource src(std::move(f));
    pm.goprint(src);
  }
  AnalysisEnv env = servers.env();
};

TEST_F(AccountingPagesTest, NodePageSumsAndRows) {
  page([&](PageModel& p) { buildandprint10(env, 0, "A,x", "0", p); });
  EXPECT_TRUE(drawn("Period : December 2026"));
  EXPECT_TRUE(drawn("Primary pools, avg. cost=37.50  max. cost=52.50 avg. GB=25.000000  max. GB=35.000000"));
  EXPECT_TRUE(drawn("Active data pools, avg. cost=0.00  max. cost=0.00 avg. GB=0.000000  max. GB=0.000000"));
  EXPECT_TRUE(drawn("Total, avg. cost=37.50  max. cost=52.50"));
  EXPECT_TRUE(drawn("Copy pools"));
  EXPECT_TRUE(drawn("NODE1 - DOM"));
  EXPECT_TRUE(drawn("45.00"));
  EXPECT_TRUE(drawn("7.50"));
}

// Texts of one line that touch or overlap, and texts past the page's right edge.
std::vector<std::string> crowded(const platform::RecordingCanvas& page, int right_edge) {
  // Texts belong to one line when the tops of their rectangles are equal; a difference of one
  // pixel makes two lines, which are not compared.
  std::map<int, std::vector<const platform::DrawOp*>> lines;
  for (const platform::DrawOp& op : page.ops())
    if (op.kind == platform::DrawOp::plain_text) lines[op.rect.top].push_back(&op);
  std::vector<std::string> bad;
  for (auto& [top, ops] : lines) {
    // Neighbours are compared pairwise below, which needs them ordered from left to right and not
    // as they were drawn.
    std::sort(ops.begin(), ops.end(), [](auto* a, auto* b) { return a->rect.left < b->rect.left; });
    for (size_t i = 0; i < ops.size(); ++i) {
      if (ops[i]->rect.right > right_edge) bad.push_back(ops[i]->text + " past the edge");
      // Equal edges count as touching: a text that ends at 100 is reported when the next one
      // starts at 100.
      if (i + 1 < ops.size() && ops[i]->rect.right >= ops[i + 1]->rect.left)
        bad.push_back(ops[i]->text + "|" + ops[i + 1]->text);
    }
  }
  return bad;
}

TEST_F(AccountingPagesTest, EveryHeaderAndValueStandsApartAtTheJobsFontSize) {
  // Long names and costs in the thousands: at 10 points the columns are narrower than their texts.
  servers.accounting = [](int slot) {
    AccountingSource in = two_nodes(slot);
    in.nodes = [](const std::string&) {
      return std::vector<std::pair<std::string, std::string>>{{"FILESERVER-NODE-0001", "STANDARD"},
                                                              {"NODE2", "DOM"}};
    };
    in.keys = [](const std::string&) {
      return std::vector<std::string>{"NS_FILESERVER-NODE-0001#DISKPOOL", "NS_NODE2#DISKPOOL"};
    };
    in.record = [](const std::string&) {
      core::trec730 r;
      for (int i = 0; i < 3; ++i) {
        r.dt[static_cast<size_t>(i)] = platform::encode_date(2026, 12, 1 + i);
        r.dat[static_cast<size_t>(i)] = 10 * (i + 1);
      }
      return r;
    };
    in.prices = {17877, 17877, 17877};
    return in;
  };
  env = servers.env();
  for (int size : {10, 8, 12}) {
    pm.setoption(1, size);
    page([&](PageModel& p) { buildandprint10(env, 0, "A,x", "0", p); });
    const auto& doc = engines.doc();
    ASSERT_EQ(doc.page_count(), 1);
    // The right edge may lie one pixel beyond the page width before a text counts as past it.
    EXPECT_EQ(crowded(doc.page(0), pm.getpixelwidth() + 1), std::vector<std::string>{}) << size << " pt";
    EXPECT_TRUE(drawn("5363.10")) << size;  // 30 GB at 178.77
    EXPECT_TRUE(drawn("FILESERVER-NODE-0001 - STANDARD"));
    // The headers: whole, or wrapped after their "." when the table had to shrink.
    EXPECT_TRUE(drawn("Avg.cost") || (drawn("Avg.") && drawn("cost"))) << size;
    // The table stepped down to 8 points; the page keeps the job's size for what follows.
    for (const platform::DrawOp& op : doc.page(0).ops()) {
      if (op.text == "5363.10") {
        EXPECT_EQ(op.font.size_pt, 8) << size;
      }
    }
    EXPECT_EQ(pm.fontsize(), size);
  }
}

TEST_F(AccountingPagesTest, NodePageInThePdfAtTenPointsShowsEveryWordApart) {
  if (!have_tool("pdftotext") || !have_tool("pdftoppm")) GTEST_SKIP() << "no PDF tools";
  servers.accounting = [](int slot) {
    AccountingSource in = two_nodes(slot);
    in.nodes = [](const std::string&) {
      return std::vector<std::pair<std::string, std::string>>{{"FILESERVER01", "STANDARD"}, {"NODE2", "DOM"}};
    };
    in.keys = [](const std::string&) { return std::vector<std::string>{"NS_FILESERVER01#DISKPOOL", "NS_NODE2#DISKPOOL"}; };
    in.record = [](const std::string&) {
      core::trec730 r;
      for (int i = 0; i < 3; ++i) {
        r.dt[static_cast<size_t>(i)] = platform::encode_date(2026, 12, 1 + i);
        r.dat[static_cast<size_t>(i)] = 10 * (i + 1);
      }
      return r;
    };
    in.prices = {8938, 8938, 8938};  // 30 GB: 2681.40
    return in;
  };
  env = servers.env();
  // This page model is separate from the fixture's pm and writes a real file into the test
  // directory, which the PDF tools can read.
  PageModel real;
  real.report_dir = dir.str();
  real.printhead = "srv1 : Node accounting";
  real.setoption(1, 10);
  FnSource src([&](PageModel& p) { buildandprint10(env, 0, "A,x", "0", p); });
  const std::string pdf = real.goprint(src);
  ASSERT_FALSE(pdf.empty()) << real.failure();
  // The words of each line, left to right: none touches the next.
  const std::string html = run_tool("pdftotext -bbox '" + pdf + "' -");
  // Captures xMin, yMin, xMax and the text of a word; what follows xMax inside the tag is matched
  // but not kept.
  static const std::regex word(R"re(<word xMin="([0-9.]+)" yMin="([0-9.]+)" xMax="([0-9.]+)"[^>]*>([^<]*)</word>)re");
  struct Span {
    double from, to;
    std::string text;
  };
  std::map<long, std::vector<Span>> lines;
  for (auto it = std::sregex_iterator(html.begin(), html.end(), word); it != std::sregex_iterator(); ++it)
    lines[std::lround(std::stod((*it)[2].str()))].push_back(
        {std::stod((*it)[1].str()), std::stod((*it)[3].str()), (*it)[4].str()});
  int values = 0;
  for (auto& [y, spans] : lines) {
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    // Not overlapping is too little here: the gap between two words must be larger than 1.0.
    for (size_t i = 0; i + 1 < spans.size(); ++i)
      EXPECT_LT(spans[i].to + 1.0, spans[i + 1].from) << spans[i].text << " touches " << spans[i + 1].text;
    for (const Span& s : spans) values += s.text == "2681.40";
  }
  EXPECT_GE(values, 4);  // cost and total of the first node, apart
  // Leaves the PDF and a picture of its first page in the build directory to look at; nothing is
  // asserted about them.
  fs::path look = testing::build_dir() / "report-pages-look";
  fs::create_directories(look);
  fs::copy_file(pdf, look / "node-accounting.pdf", fs::copy_options::overwrite_existing);
  run_tool("pdftoppm -r 90 -png -f 1 -l 1 '" + pdf + "' '" + (look / "node-accounting").string() + "'");
}

// The month argument "1" selects November 2026, while the records are dated 1 to 3 December. No
// record falls into the period, so averages and maxima are zero.
TEST_F(AccountingPagesTest, ServerSummaryLines) {
  page([&](PageModel& p) {
    SummarySheet sheet;
    buildandprint11(env, 1, "1", p, sheet, true);
  });
  EXPECT_TRUE(drawn("Period : November 2026"));
  EXPECT_TRUE(drawn("Server : SRVB"));
  EXPECT_TRUE(drawn("Primary pools, avg. cost=0.00, max. cost=0.00 avg. GB=0.000000, max. GB=0.000000"));
  EXPECT_TRUE(drawn("Total, avg. cost=0.00, max. cost=0.00"));
  EXPECT_TRUE(drawn(std::string(90, '-')));
}

}  // namespace
}  // namespace qorv::reporting
