#include "reporting/analysis/accounting_pages.h"

#include <gtest/gtest.h>

#include "reporting/analysis/analysis_test_fixture.h"

namespace qorv::reporting {
namespace {

// Two nodes in one primary pool at 1.50 a GB: 10, 20, 30 GB and 5 GB.
AccountingSource two_nodes(int) {
  AccountingSource in;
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
