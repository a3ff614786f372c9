#include "reporting/storage_accounting.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "core/base/row_text.h"
#include "core/log/trace.h"
#include "reporting/reporting_test_fixture.h"

namespace qorv::reporting {
namespace {

using platform::encode_date;

// One server's pools, nodes and occupancy series, answered as the accounting asks for them.
struct AccountingFixture {
  std::vector<std::pair<std::string, std::string>> pools = {
      {"ACTPOOL", "ACTIVEDATA"}, {"DISKPOOL", "PRIMARY"}, {"TAPEPOOL", "PRIMARY"}, {"COPYPOOL", "COPY"},
      {"CONT", "COPYCONTAINER"}};
  std::vector<std::pair<std::string, std::string>> nodes = {{"ABC", "STANDARD"}};
  std::map<std::string, core::trec730> series;
  bool pools_fail = false;
  bool flat = false;  // the keys in one buffer, reads that say whether they kept the ring
  std::vector<std::string> reads;  // the flat reads' keys and records, in their order

  // Values by date from the 1st of December 2026 on.
  void put(const std::string& key, std::initializer_list<std::pair<int, int32_t>> day_values) {
    core::trec730& r = series[key];
    int slot = 0;
    for (auto [day, v] : day_values) {
      r.dt[static_cast<size_t>(slot)] = encode_date(2026, 12, 1) + day - 1;
      r.dat[static_cast<size_t>(slot)] = v;
      ++slot;
    }
  }

  AccountingSource source() {
    AccountingSource in;
    in.query = [this](const std::string& sql, core::WorkTable& g) {
      EXPECT_EQ(sql, "select stgpool_name,pooltype from stgpools");
      if (pools_fail) return 0;
      g.set_col_count(2);
      g.set_row_count(static_cast<int>(pools.size()));
      for (size_t i = 0; i < pools.size(); ++i) {
        g.set_cell(0, static_cast<int>(i), pools[i].first);
        g.set_cell(1, static_cast<int>(i), pools[i].second);
      }
      return static_cast<int>(pools.size());
    };
    in.nodes = [this](const std::string&) { return nodes; };
    in.keys = [this](const std::string& prefix) {
      std::vector<std::string> k;
      for (const auto& [key, r] : series)
        if (key.starts_with(prefix)) k.push_back(key);
      return k;
    };
    in.record = [this](const std::string& key) { return series.at(key); };
    if (flat) {
      in.key_list = [this](std::string_view prefix, core::KeyRecords& out) {
        out.clear();
        int32_t at = 0;
        for (auto k = series.rbegin(); k != series.rend(); ++k)  // not in the keys' order
          if (k->first.starts_with(prefix)) out.add(k->first, at++);
      };
      in.series_into = [this](std::string_view key, int32_t record, core::trec730& out) {
        reads.push_back(std::string(key) + ":" + std::to_string(record));
        const core::trec730& s = series.at(std::string(key));
        const bool kept = out.nextfree == s.nextfree && std::memcmp(out.dt.data(), s.dt.data(), sizeof s.dt) == 0;
        out = s;
        return kept;
      };
    }
    in.prices = {100, 150, 50};
    in.now = encode_date(2026, 12, 17) + 0.5;
    return in;
  }
};

TEST(StorageAccounting, MeanAndMaximumOfTheMonthPriced) {
  AccountingFixture f;
  f.put("NS_ABC#DISKPOOL", {{3, 10}, {4, 20}, {5, 30}});
  const auto lines = account_nodes(f.source(), "A,dummy", "0");
  ASSERT_EQ(lines.size(), 1u);
  const auto cells = lines[0].cells('.');
  ASSERT_EQ(cells.size(), 16u);
  EXPECT_EQ(cells[0], "ABC");
  EXPECT_EQ(cells[1], "STANDARD");
  EXPECT_EQ(cells[6], "20");
  EXPECT_EQ(cells[7], "30.00");
  EXPECT_EQ(cells[8], "30");
  EXPECT_EQ(cells[9], "45.00");
  EXPECT_EQ(cells[14], "30.00");
  EXPECT_EQ(cells[15], "45.00");
  EXPECT_EQ(lines[0].cells(',')[9], "45,00");
  EXPECT_EQ(lines[0].row('.'), "ABC\aSTANDARD\a0\a0.00\a0\a0.00\a20\a30.00\a30\a45.00\a0\a0.00\a0\a0.00\a30.00\a45.00\a\x06");
}

TEST(StorageAccounting, MaximaAddUpPerPoolAndZerosCount) {
  AccountingFixture f;
  f.put("NS_ABC#DISKPOOL", {{1, 30}, {2, 0}, {3, -1}});
  f.put("NS_ABC#TAPEPOOL", {{2, 40}});
  f.put("NS_ABC#COPYPOOL", {{2, 7}});
  f.put("NS_ABC#ACTPOOL", {{2, 3}});
  f.put("NS_ABC#CONT", {{2, 1000}});     // a type that is not charged
  f.put("NS_ABC#GONEPOOL", {{2, 1000}});  // no longer a pool
  f.put("NS_ABCD#DISKPOOL", {{2, 1000}}); // another node sharing the name's start
  const auto l = account_nodes(f.source(), "A,dummy", "0").at(0);
  EXPECT_EQ(l.mean_gb[1], 15 + 40);  // (30 + 0) / 2, the -1 not counted
  EXPECT_EQ(l.max_gb[1], 70);
  EXPECT_EQ(l.mean_gb[0], 3);
  EXPECT_EQ(l.mean_gb[2], 7);
  EXPECT_EQ(l.mean_cost[1], 55 * 150);
  EXPECT_EQ(l.total_max_cost, 3 * 100 + 70 * 150 + 7 * 50);
}

TEST(StorageAccounting, EverySlotOfTheRingCountsWhicheverWayTheSeriesAreRead) {
  // Days of the month at both ends of the ring and around the places the scan passes over days
  // in groups, the rest before or after the month; a date that is no number counts, as it did.
  AccountingFixture f;
  core::trec730& r = f.series["NS_ABC#DISKPOOL"];
  int64_t count = 0, sum = 0, max = 0;
  for (size_t i = 0; i < r.dt.size(); ++i) {
    const bool in = i == 0 || i == 3 || i == 4 || i == 7 || i == 500 || i >= 727;
    r.dt[i] = in ? encode_date(2026, 12, 1) + static_cast<double>(i % 31) : encode_date(2024, 1, 1) + static_cast<double>(i);
    r.dat[i] = static_cast<int32_t>(i + 1);
    if (i == 500) r.dt[i] = std::nan("");
    if (i == 4) r.dat[i] = -5;  // below 0: left out
    if (in && r.dat[i] >= 0) {
      ++count;
      sum += r.dat[i];
      max = std::max<int64_t>(max, r.dat[i]);
    }
  }
  f.put("NS_ABC#TAPEPOOL", {{2, 40}});
  for (const bool flat : {false, true}) {
    f.flat = flat;
    const auto l = account_nodes(f.source(), "A,dummy", "0").at(0);
    EXPECT_EQ(l.mean_gb[1], sum / count + 40) << flat;
    EXPECT_EQ(l.max_gb[1], max + 40) << flat;
  }
}

// Both ways of reading keys and series give the same lines: nodes whose names share a start
// or hold characters that sort apart in the database's order, series on rings of their own
// (the month's days looked for again) and on the same ring, a node listed twice, one without keys.
TEST(StorageAccounting, EveryWayOfReadingGivesTheSameLines) {
  AccountingFixture f;
  f.nodes = {{"ABC", "STANDARD"}, {"ABCD", "D2"}, {"A_B", "D3"}, {"A1", ""}, {"abc", "LOWER"},
             {"NOKEYS", ""}, {"ABC", "AGAIN"}, {"A#B", "D4"}};
  f.put("NS_ABC#DISKPOOL", {{3, 10}, {4, 20}});
  f.put("NS_ABC#TAPEPOOL", {{3, 5}, {4, 7}});
  f.put("NS_ABC#COPYPOOL", {{1, 9}, {30, 11}, {31, 13}});
  f.put("NS_ABC#ACTPOOL", {{2, 4}});
  f.put("NS_ABC#GONEPOOL", {{2, 1000}});
  f.put("NS_ABCD#DISKPOOL", {{5, 50}});
  f.put("NS_A_B#DISKPOOL", {{6, 60}, {7, 62}});
  f.put("NS_A1#TAPEPOOL", {{8, 80}});
  f.put("NS_A#B#DISKPOOL", {{9, 90}});
  f.put("NS_A#DISKPOOL", {{9, 1}});
  // DISKPOOL and TAPEPOOL on one ring (read one after the other), the COPYPOOL read before on another.
  for (const char* k : {"NS_ABC#DISKPOOL", "NS_ABC#TAPEPOOL"}) f.series[k].dt[700] = encode_date(2026, 12, 20);
  f.series["NS_ABC#DISKPOOL"].dat[700] = 30;
  f.series["NS_ABC#TAPEPOOL"].dat[700] = 9;
  auto lines = [&f](bool flat) {
    f.flat = flat;
    std::vector<std::string> rows;
    for (const auto& l : account_nodes(f.source(), "A,x", "0")) rows.push_back(l.row('.'));
    return rows;
  };
  const auto plain = lines(false);
  ASSERT_EQ(plain.size(), f.nodes.size());
  const std::string abc = "\a4\a4.00\a4\a4.00\a27\a40.50\a39\a58.50\a11\a5.50\a13\a6.50\a50.00\a69.00\a\x06";
  EXPECT_EQ(plain[0], "ABC\aSTANDARD" + abc);
  EXPECT_EQ(plain[4], "abc\aLOWER" + abc);  // keys are looked for by the upper-cased name
  EXPECT_EQ(plain[6], "ABC\aAGAIN" + abc);
  EXPECT_EQ(plain[2], "A_B\aD3\a0\a0.00\a0\a0.00\a61\a91.50\a62\a93.00\a0\a0.00\a0\a0.00\a91.50\a93.00\a\x06");
  EXPECT_EQ(plain[7].substr(0, 24), "A#B\aD4\a0\a0.00\a0\a0.00\a90\a");
  EXPECT_EQ(lines(true), plain);
}

// Traced, a node's series are read in the order of their keys, as their lines come; else in the
// order of their records (here the reverse). The lines are the same.
TEST(StorageAccounting, SeriesReadByRecordUnlessTraced) {
  AccountingFixture f;
  f.nodes = {{"ABC", "STANDARD"}, {"B", "X"}};
  f.put("NS_ABC#COPYPOOL", {{2, 7}});
  f.put("NS_ABC#DISKPOOL", {{3, 10}});
  f.put("NS_ABC#GONEPOOL", {{3, 10}});
  f.put("NS_ABC#TAPEPOOL", {{4, 20}});
  f.put("NS_B#DISKPOOL", {{5, 30}});
  f.flat = true;
  auto run = [&f](bool traced) {
    f.reads.clear();
    core::set_tracing(traced);
    std::vector<std::string> rows;
    for (const auto& l : account_nodes(f.source(), "A,x", "0")) rows.push_back(l.row('.'));
    core::set_tracing(false);
    return rows;
  };
  const auto untraced = run(false);
  EXPECT_EQ(f.reads, (std::vector<std::string>{"NS_ABC#TAPEPOOL:1", "NS_ABC#DISKPOOL:3", "NS_ABC#COPYPOOL:4",
                                               "NS_B#DISKPOOL:0"}));
  EXPECT_EQ(run(true), untraced);
  EXPECT_EQ(f.reads, (std::vector<std::string>{"NS_ABC#COPYPOOL:4", "NS_ABC#DISKPOOL:3", "NS_ABC#TAPEPOOL:1",
                                               "NS_B#DISKPOOL:0"}));
  EXPECT_EQ(untraced[0], "ABC\aSTANDARD\a0\a0.00\a0\a0.00\a30\a45.00\a30\a45.00\a7\a3.50\a7\a3.50\a48.50\a48.50\a\x06");
}

using StorageAccountingTraced = ReportTest;

// The trace of a run: its lines in key order, whichever way the keys and series are read.
TEST_F(StorageAccountingTraced, LinesOfEveryKeyInKeyOrder) {
  AccountingFixture f;
  f.nodes = {{"ABC", "STANDARD"}, {"NOKEYS", ""}};
  f.put("NS_ABC#TAPEPOOL", {{4, 20}});
  f.put("NS_ABC#GONEPOOL", {{3, 10}});
  f.put("NS_ABC#DISKPOOL", {{3, 10}, {5, 30}});
  core::set_tracing(true);
  std::vector<std::string> traces;
  for (const bool flat : {false, true}) {
    f.flat = flat;
    const size_t from = tracefile().size();
    account_nodes(f.source(), "A,x", "0");
    std::string lines;
    const std::string t = tracefile().substr(from);
    for (size_t at = 0, nl; (nl = t.find("\r\n", at)) != std::string::npos; at = nl + 2) {
      const std::string line = t.substr(at, nl - at);
      const size_t text = line.find(" ID ") != std::string::npos ? line.find(" ID ") : line.find(" Extract");
      if (text != std::string::npos) lines += line.substr(text + 1) + "\n";
    }
    traces.push_back(lines);
  }
  EXPECT_EQ(traces[0],
            "ID buildaccountingdata started, psel=A,x pmon=0\n"
            "ID buildaccountingdata poolcount=5\n"
            "ID buildaccountingdata dbhits.count=3\n"
            "ID buildaccountingdata poolname=DISKPOOL\n"
            "ID buildaccountingdata gigpoi=1\n"
            "Extract result for ABC\aSTANDARD-NS_ABC#DISKPOOL avg=20 tot=30\n"
            "Extract result for ABC\aSTANDARD-NS_ABC#DISKPOOL gigpoi=1 gigavg=20\n"
            "ID buildaccountingdata poolname=GONEPOOL\n"
            "ID buildaccountingdata poolname=TAPEPOOL\n"
            "ID buildaccountingdata gigpoi=1\n"
            "Extract result for ABC\aSTANDARD-NS_ABC#TAPEPOOL avg=20 tot=20\n"
            "Extract result for ABC\aSTANDARD-NS_ABC#TAPEPOOL gigpoi=1 gigavg=40\n"
            "ID buildaccountingdata dbhits.count=0\n"
            "ID buildaccountingdata ended\n");
  EXPECT_EQ(traces[1], traces[0]);
}

TEST(StorageAccounting, MonthOffsets) {
  AccountingFixture f;
  core::trec730& r = f.series["NS_ABC#DISKPOOL"];
  r.dt[0] = encode_date(2026, 11, 1);  // the whole previous month
  r.dat[0] = 8;
  r.dt[1] = encode_date(2026, 11, 30) + 0.99;
  r.dat[1] = 12;
  r.dt[2] = encode_date(2026, 12, 1);
  r.dat[2] = 100;
  r.dt[3] = encode_date(2026, 10, 31);
  r.dat[3] = 1000;
  EXPECT_EQ(account_nodes(f.source(), "A,x", "1").at(0).mean_gb[1], 10);
  EXPECT_EQ(account_nodes(f.source(), "A,x", "0").at(0).mean_gb[1], 100);
  EXPECT_EQ(account_nodes(f.source(), "A,x", "x").at(0).mean_gb[1], 100);  // not a number: this month
  const MonthRange jan = accounting_month(encode_date(2027, 1, 5), 1);
  EXPECT_EQ(jan.first, encode_date(2026, 12, 1));
  EXPECT_NEAR(jan.last, encode_date(2026, 12, 31) + 1, 1e-7);
  EXPECT_EQ(accounting_month(encode_date(2027, 3, 31), 13).first, encode_date(2026, 2, 1));
}

TEST(StorageAccounting, NodesWithoutValuesAndFailedPoolSelectGiveZeros) {
  AccountingFixture f;
  f.nodes = {{"ABC", "STANDARD"}, {"NOKEYS", ""}};
  f.put("NS_ABC#DISKPOOL", {{3, 10}});
  f.pools_fail = true;
  const auto lines = account_nodes(f.source(), "S,ABC,NOKEYS", "0");
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& l : lines) {
    const auto c = l.cells('.');
    ASSERT_EQ(c.size(), 16u);  // a named list keeps its empty domain cell
    for (size_t i = 2; i < 16; ++i) EXPECT_TRUE(c[i] == "0" || c[i] == "0.00") << i << " " << c[i];
  }
}

TEST(StorageAccounting, TotalsAndTexts) {
  AccountingLine a, b;
  a.mean_cost = {1, 2, 3};
  a.total_max_cost = 250;
  b.mean_cost = {99, 0, 0};
  b.max_gb = {0, 7, 0};
  b.total_max_cost = 1;
  AccountingTotals t;
  t.add(a);
  t.add(b);
  EXPECT_EQ(t.mean_cost[0], 100);
  EXPECT_EQ(t.max_gb[1], 7);
  EXPECT_EQ(money_text(t.total_max_cost, '.'), "2.51");
  EXPECT_EQ(money_text(5, ','), "0,05");
  EXPECT_EQ(money_text(-150, '.'), "-1.50");
  EXPECT_EQ(gb_text(20, '.'), "20.000000");
}

}  // namespace
}  // namespace qorv::reporting
