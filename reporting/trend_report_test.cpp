/*
 * Runs TrendReport against hooks that answer from maps in memory, so reports are built without
 * servers or a database. A test fills the maps, makes a ReportJob from KEY=value lines, calls
 * buildreport and then checks the rows, outputs, failure text or bytes of the files written. The
 * hooks also log the statements, series reads, mails and attachments they are given, which lets
 * tests check order as well as content. Hooks are set before the TrendReport is constructed, and
 * the tracing switch, which lies outside both, is put back by the tests that turn it off.
 */
#include "reporting/trend_report.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "core/text/formatting.h"
#include "core/text/html_cells.h"
#include "reporting/reporting_test_fixture.h"
#include "reporting/trend_items.h"
#include "testsupport/child_process.h"
#include "testsupport/font_cache_leaks.h"

namespace qorv::reporting {
namespace {

using platform::encode_date;

// A ring with one value a day from `first`, the value of day i given by f(i).
core::trec730 days(platform::TDateTime first, int n, const std::function<int32_t(int)>& f) {
  // Day i sits in slot i and nextfree is 0 whatever n is. Slots from n on keep what the default
  // constructor gives them.
  core::trec730 t;
  t.nextfree = 0;
  // Days beyond kDaySlots are dropped, not wrapped over the first ones, so a large n cannot write
  // outside the ring.
  for (int i = 0; i < n && i < core::kDaySlots; ++i) {
    // Values are stamped 08:00, a third of a day after midnight, while a job's DATE1 and DATE2 are
    // whole days. A report has to match them by day: 12 December 08:00 belongs in the column "12
    // Dec 26".
    t.dt[static_cast<size_t>(i)] = first + i + 8.0 / 24;
    t.dat[static_cast<size_t>(i)] = f(i);
  }
  return t;
}

// The lambdas set in the constructor capture this and look in the maps when called, so a test may
// still change rows, fs or series between two runs, but h must not be used after the fixture is
// gone.
class TrendTest : public ReportTest {
 protected:
  TrendTest() {
    std::filesystem::create_directories(dir / "reports");
    h.report_dir = (dir / "reports").string() + "/";
    // A result of -1 means that the server is not in use. GONE and NONE in the jobs below rely on
    // it.
    h.serverindex = [](std::string_view n) {
      if (n == "SRV1") return 0;
      if (n == "SRV2") return 1;
      if (n == "SRV3") return 2;
      return -1;
    };
    // Looks the statement up by its exact text, so the keys of rows also pin the SQL: one blank
    // more and the result is empty. The statement is logged before the lookup, so sqls also holds
    // those that found nothing.
    h.query = [this](int slot, const std::string& sql, core::WorkTable& g) {
      sqls.push_back(sql);
      g.clear();
      const auto it = rows.find(sql);
      if (it == rows.end()) return 0;
      int r = 0;
      for (const auto& row : it->second) {
        for (size_t c = 0; c < row.size(); ++c) g.set_cell(static_cast<int>(c), r, row[c]);
        ++r;
      }
      g.set_row_count(r);
      return r;
    };
    // Gives all of fs whatever the selector is. Tests can check which selector was passed, but not
    // that it narrows the list.
    h.filespaces = [this](int, const std::string& sel) {
      selectors.push_back(sel);
      return fs;
    };
    // The prefix match is case-sensitive, so "P_" finds P_MIGR but not p_MIGR. Keys come out
    // sorted because series is a std::map.
    h.keys = [this](int, const std::string& prefix) {
      std::vector<std::string> out;
      for (auto& [k, v] : series)
        if (k.rfind(prefix, 0) == 0) out.push_back(k);
      return out;
    };
    // An unknown key gives a default ring instead of an error, so a report may have rows without
    // any history.
    h.series = [this](int slot, const std::string& key) {
      reads.push_back(std::to_string(slot) + ":" + key);
      const auto it = series.find(key);
      return it == series.end() ? core::trec730{} : it->second;
    };
    h.mail = [this](const std::string& r, const std::string& s, const std::string& t) {
      mails.push_back({r, s, t});
      return true;
    };
    // The order here is path, title, recipient, whereas a mail has its recipient first.
    h.attach = [this](const std::string& p, const std::string& t, const std::string& r) { attached.push_back({p, t, r}); };
  }
  // A job from its lines, the period (DATEMODE 1 over three days before the clock's day) added
  // unless given.
  ReportJob job(std::vector<std::string> lines) {
    // An empty "DATEMODE=" counts as given, so a test can pass a job without a usable period and
    // not have it filled in here.
    bool has_mode = false;
    for (auto& l : lines) has_mode |= l.rfind("DATEMODE=", 0) == 0;
    if (!has_mode) {
      lines.push_back("DATEMODE=1");
      lines.push_back("DATE1=" + std::to_string(static_cast<int>(encode_date(2026, 12, 12))));
      // The 15th is the day after the last value of a three-day series from DATE1, which has the
      // 12th, 13th and 14th.
      lines.push_back("DATE2=" + std::to_string(static_cast<int>(encode_date(2026, 12, 15))));
    }
    return ReportJob(std::move(lines));
  }
  // Gives the rows of SRV1 in slot 0. The report is built first because that hands it the job from
  // which object_rows works. Callers leave DEST out, as it is added here.
  std::vector<TrendRow> run_rows(std::vector<std::string> lines) {
    TrendReport t(h);
    lines.push_back("DEST=99");  // no output
    t.buildreport(job(lines));
    return t.object_rows(0, "SRV1");
  }

  // key_records, series_into and attach_failed are not set by the constructor; tests that need
  // them add them.
  TrendHooks h;
  std::map<std::string, std::vector<std::vector<std::string>>> rows;
  std::vector<core::MarkedName> fs;
  // The keys hook lists this same map, so an entry with an empty ring is enough to make an object
  // known.
  std::map<std::string, core::trec730> series;
  // These logs grow through a whole test, so one that runs several reports clears them before it
  // compares.
  std::vector<std::string> sqls, selectors, reads;
  std::vector<std::array<std::string, 3>> mails, attached;
};

TEST_F(TrendTest, ObjectRowsByOrderWithBreaksAndNodeAndFileSpaceRules) {
  fs = {{"N1", core::kMarkNode}, {"N1#FS1", core::kMarkFilespace}, {"N1#FS2", core::kMarkFilespace},
        {"N2", core::kMarkNode}, {"N2#FS3", core::kMarkFilespace}};
  // A default TrendRow is how a break shows in the list of rows.
  const TrendRow brk{};
  // The key is the item's prefix in reptab followed by the object, as in fbf_N1#FS1 for item 30.
  // Since the prefix comes from the table itself, this test does not check the prefixes.
  auto row = [](int item, const std::string& o) {
    return TrendRow{item, o, std::string(reptab[static_cast<size_t>(item)].key) + o, "SRV1"};
  };
  // Object by object: a break after each node's group, none after a file space, none at the end.
  EXPECT_EQ(run_rows({"REP=8,30", "SERV=SRV1", "NODE=A", "ORDER=1", "PONEWPAGE=0"}),
            (std::vector<TrendRow>{row(8, "N1"), brk, row(30, "N1#FS1"), row(30, "N1#FS2"), row(8, "N2"), brk,
                                   row(30, "N2#FS3")}));
  // Item by item.
  EXPECT_EQ(run_rows({"REP=8,30", "SERV=SRV1", "NODE=A", "ORDER=0", "PONEWPAGE=0"}),
            (std::vector<TrendRow>{row(8, "N1"), row(8, "N2"), brk, row(30, "N1#FS1"), row(30, "N1#FS2"),
                                   row(30, "N2#FS3")}));
  // With file spaces as the only item there is nothing to break: the rows run on from N1 to N2,
  // and the node entries of fs give no rows.
  EXPECT_EQ(run_rows({"REP=30", "SERV=SRV1", "NODE=A"}),
            (std::vector<TrendRow>{row(30, "N1#FS1"), row(30, "N1#FS2"), row(30, "N2#FS3")}));
  EXPECT_EQ(selectors.back(), "A");
}

TEST_F(TrendTest, ObjectSelectsQuoteJobValues) {
  struct Case {
    std::vector<std::string> keys;
    std::string sql;
  };
  // "ALL" counts as everything only with a blank after it, and the text behind that blank is
  // ignored: "ALL STANDARD" selects all domains. Other values become quoted literals with inner
  // quotes doubled. An EVENT is split into domain and schedule, and the extra blanks in "STANDARD
  // NIGHTLY " do not reach the SQL.
  const Case cases[] = {
      {{"REP=1", "POOL=O'Brien"}, "select stgpool_name from stgpools where stgpool_name='O''Brien'"},
      {{"REP=1", "POOL=ALL "}, "select stgpool_name from stgpools"},
      {{"REP=36", "DOMAIN=ALL STANDARD"}, "select domain_name from domains"},
      {{"REP=36", "DOMAIN=STANDARD"}, "select domain_name from domains where domain_name='STANDARD'"},
      {{"REP=19", "LIB=LIB1"}, "select library_name from libraries where library_name='LIB1'"},
      {{"REP=26"}, "select devclass_name from devclasses where devtype='FILE'"},
      {{"REP=15", "EVENT=ALL"},  // without its blank: the schedule "ALL" of no domain
       "select domain_name,schedule_name from client_schedules where domain_name='ALL' and schedule_name=''"},
      {{"REP=15", "EVENT=STANDARD  NIGHTLY "},
       "select domain_name,schedule_name from client_schedules where domain_name='STANDARD' and schedule_name='NIGHTLY'"},
  };
  for (const auto& c : cases) {
    sqls.clear();
    auto lines = c.keys;
    lines.push_back("SERV=SRV1");
    run_rows(lines);
    ASSERT_FALSE(sqls.empty()) << c.sql;
    EXPECT_EQ(sqls[0], c.sql);
  }
  sqls.clear();
  // A control character in a value ends the job with an exception before any statement is sent,
  // which the empty log below confirms.
  EXPECT_THROW(run_rows({"REP=1", "SERV=SRV1", "POOL=A\x01"}), TrendJobError);
  EXPECT_TRUE(sqls.empty());
}

TEST_F(TrendTest, ScheduleAndKeyObjects) {
  rows["select domain_name,schedule_name from client_schedules"] = {{"STANDARD", "NIGHTLY"}};
  // Only the names of these keys matter. The object is what follows the upper-case prefix, so
  // P_MIGR gives MIGR, and its rows then use the lower-case prefixes: p_MIGR for item 24 and
  // pf_MIGR for item 29.
  series["P_MIGR"] = {};
  series["P_RECL"] = {};
  series["VACO_V1"] = {};
  EXPECT_EQ(run_rows({"REP=15", "SERV=SRV1", "EVENT=ALL x"}),
            (std::vector<TrendRow>{{15, "STANDARD#NIGHTLY", "ev_STANDARD#NIGHTLY", "SRV1"}}));
  EXPECT_EQ(run_rows({"REP=24,29", "SERV=SRV1", "ORDER=1"}),
            (std::vector<TrendRow>{{24, "MIGR", "p_MIGR", "SRV1"}, {29, "MIGR", "pf_MIGR", "SRV1"},
                                   {24, "RECL", "p_RECL", "SRV1"}, {29, "RECL", "pf_RECL", "SRV1"}}));
  EXPECT_EQ(run_rows({"REP=35", "SERV=SRV1"}), (std::vector<TrendRow>{{35, "V1", "vaco_V1", "SRV1"}}));
}

TEST_F(TrendTest, ListedKeysAreReadInTheOrderOfTheirRecordsWithTheSameReport) {
  // The record numbers run against the order of the names: RECL 3, ZED 5, MIGR 7. Reading by
  // record therefore differs visibly from reading by row.
  const std::vector<std::pair<std::string, int32_t>> listed = {{"P_MIGR", 7}, {"P_RECL", 3}, {"P_ZED", 5}};
  for (const auto& [k, record] : listed) {
    const std::string name = k.substr(2);
    series[k] = {};
    // Values carry their record number, so a ring put in the wrong row would change the file:
    // p_MIGR holds 70, 71, 72 and pf_MIGR 700, 701, 702. The record is copied into r because a
    // C++17 lambda cannot capture a structured binding.
    series["p_" + name] = days(encode_date(2026, 12, 12), 3, [&, r = record](int i) { return 10 * r + i; });
    series["pf_" + name] = days(encode_date(2026, 12, 12), 3, [&, r = record](int i) { return 100 * r + i; });
  }
  auto csv_of = [&] {
    reads.clear();
    TrendReport t(h);
    t.buildreport(job({"REP=24,29", "SERV=SRV1", "ORDER=1", "DEST=6", "TITLE=Moved"}));
    // ASSERT_EQ returns from a void function and cannot be used in a lambda that gives a string.
    // Hence EXPECT_EQ, and the test for an empty list on the next line.
    EXPECT_EQ(t.outputs().size(), 1u);
    return t.outputs().empty() ? std::string() : testing::read_all(t.outputs()[0]);
  };
  const std::string in_row_order = csv_of();
  // Without key_records the reads follow the rows, object by object. This is the order, and
  // in_row_order the file, that the later runs are held against.
  EXPECT_EQ(reads, (std::vector<std::string>{"0:p_MIGR", "0:pf_MIGR", "0:p_RECL", "0:pf_RECL", "0:p_ZED", "0:pf_ZED"}));
  h.key_records = [&](int, const std::string& prefix) {
    EXPECT_EQ(prefix, "P_");
    return listed;
  };
  // With tracing on, in row order still, as the trace showed them.
  EXPECT_EQ(csv_of(), in_row_order);
  EXPECT_EQ(reads, (std::vector<std::string>{"0:p_MIGR", "0:pf_MIGR", "0:p_RECL", "0:pf_RECL", "0:p_ZED", "0:pf_ZED"}));
  // Else the rows of the listed keys by their records, then the other item's rows in row order.
  core::set_tracing(false);
  EXPECT_EQ(csv_of(), in_row_order);
  core::set_tracing(true);
  // By record RECL (3) is read first, then ZED (5) and MIGR (7). The pf_ keys are not among the
  // listed ones and follow in row order. Only the reads move; the file is the same.
  EXPECT_EQ(reads, (std::vector<std::string>{"0:p_RECL", "0:p_ZED", "0:p_MIGR", "0:pf_MIGR", "0:pf_RECL", "0:pf_ZED"}));
  EXPECT_NE(in_row_order.find(",700,701,702\r\n"), std::string::npos) << in_row_order;  // pf_MIGR's files
}

TEST_F(TrendTest, SeriesReadIntoOneBufferWithTheirListedRecordsGiveTheSameReport) {
  const std::vector<std::pair<std::string, int32_t>> listed = {{"P_MIGR", 7}, {"P_RECL", 3}};
  for (const auto& [k, record] : listed) {
    const std::string name = k.substr(2);
    series[k] = {};
    series["p_" + name] = days(encode_date(2026, 12, 12), 3, [&, r = record](int i) { return 10 * r + i; });
    // This series starts a day later than its p_ partner and has two values. Dates left in a
    // shared buffer from the row before would put 700 and 701 under the wrong days.
    series["pf_" + name] = days(encode_date(2026, 12, 13), 2, [&, r = record](int i) { return 100 * r + i; });
  }
  h.key_records = [&](int, const std::string&) { return listed; };
  auto csv_of = [&] {
    reads.clear();
    TrendReport t(h);
    t.buildreport(job({"REP=24,29", "SERV=SRV1", "ORDER=1", "DEST=6", "TITLE=Moved"}));
    return t.outputs().empty() ? std::string() : testing::read_all(t.outputs()[0]);
  };
  // Tracing is off for both runs, so the series_into hook is the only difference between them.
  core::set_tracing(false);
  const std::string by_value = csv_of();
  std::vector<std::string> into;
  h.series_into = [&](int slot, const std::string& key, int32_t record, core::trec730& out) {
    into.push_back(std::to_string(slot) + ":" + key + ":" + std::to_string(record));
    const core::trec730 s = h.series(slot, key);
    // The result says whether the buffer already held the same dates, so the comparison must come
    // before out is overwritten. Going from p_MIGR to pf_MIGR in one buffer gives false, as the
    // first day changes from the 12th to the 13th.
    const bool same = out.nextfree == s.nextfree && std::memcmp(out.dt.data(), s.dt.data(), sizeof s.dt) == 0;
    out = s;
    return same;
  };
  const std::string by_buffer = csv_of();
  core::set_tracing(true);
  EXPECT_EQ(by_buffer, by_value);
  EXPECT_NE(by_value.find(",700,701"), std::string::npos) << by_value;  // pf_MIGR, on other dates
  // The listed keys' rows with their records, by record; the other item's rows unlisted.
  EXPECT_EQ(into, (std::vector<std::string>{"0:p_RECL:3", "0:p_MIGR:7", "0:pf_MIGR:-1", "0:pf_RECL:-1"}));
}

TEST_F(TrendTest, TitlesAndCells) {
  TrendReport t(h);
  t.buildreport(job({"REP=4", "SERV=SRV1", "DEST=99", "TITLE=T"}));
  // The two blanks are right: the empty object name stands between them.
  EXPECT_EQ(t.datatitle({4, "", "d_dbusage", "SRV1"}), "SRV1  - Database usage (GB)");
  // Only the first # separates node and file space and becomes a blank; a later one belongs to the
  // name, so N1#FS#1 reads "N1 FS#1".
  EXPECT_EQ(t.datatitle({30, "N1#FS#1", "", "SRV1"}), "SRV1 N1 FS#1 - Stored backup files");
  // A value of -1 stands for no value and gives an empty cell.
  EXPECT_EQ(t.cellvalue(4, -1), "");
  EXPECT_EQ(t.cellvalue(4, 2048), core::mbfloattostr(2048));
  EXPECT_EQ(t.cellvalue(1, 2048), "2048");
  EXPECT_EQ(t.reptitle(), "SRV1 : T");
  // FORMAT=1 leaves sizes as plain numbers and the title names MB instead of GB. Reusing t also
  // shows that a new job replaces the settings of the one before.
  t.buildreport(job({"REP=4", "SERV=SRV1", "DEST=99", "FORMAT=1"}));
  EXPECT_EQ(t.datatitle({4, "", "d_dbusage", "SRV1"}), "SRV1  - Database usage (MB)");
  EXPECT_EQ(t.cellvalue(4, 2048), "2048");
  t.buildreport(job({"REP=0", "SERV=SRV1,SRV2,NONE", "DEST=99", "TITLE=T"}));
  EXPECT_EQ(t.reptitle(), "Multi servers : T");
}

TEST_F(TrendTest, CsvCells) {
  // A cell starting with =, +, - or @ would be taken as a formula by a spreadsheet, so it gets an
  // apostrophe in front. Quoting comes after that, which is why "-x,y" has the apostrophe inside
  // its quotes.
  const std::pair<const char*, const char*> cases[] = {
      {"plain", "plain"},         {"a,b", "\"a,b\""},      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"1,5 GB", "\"1,5 GB\""},   {"=cmd()", "'=cmd()"},   {"+1", "'+1"},
      {"-x,y", "\"'-x,y\""},       {"@a", "'@a"},           {"", ""}};
  for (const auto& [in, out] : cases) EXPECT_EQ(csv_cell(in), out) << in;
}

TEST_F(TrendTest, CsvFileKeepsEachNameInItsCellAndIsMailedAsAttachment) {
  fs = {{"N1", core::kMarkNode}, {"N1#C:\\a,\"b\"", core::kMarkFilespace}};
  series["fbf_N1#C:\\a,\"b\""] = days(encode_date(2026, 12, 12), 3, [](int i) { return 100 + i; });
  TrendReport t(h);
  t.buildreport(job({"REP=30", "SERV=SRV1", "NODE=A", "DEST=6", "TITLE=Files", "MAILATTACH=1", "MAIL=a@x.test"}));
  ASSERT_EQ(t.outputs().size(), 1u);
  const std::string path = t.outputs()[0];
  EXPECT_EQ(std::filesystem::path(path).parent_path(), dir / "reports");
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("SRV1_Files_15Dec26_0605", 0), 0u) << path;
  // The whole file is compared: the first header cell is empty, above the titles, and the comma
  // and quotes of the file space name stay within one cell.
  EXPECT_EQ(testing::read_all(path),
            ",12 Dec 26,13 Dec 26,14 Dec 26\r\n"
            "\"SRV1 N1 C:\\a,\"\"b\"\" - Stored backup files\",100,101,102\r\n");
  ASSERT_EQ(attached.size(), 1u);
  EXPECT_EQ(attached[0], (std::array<std::string, 3>{path, "Files", "a@x.test"}));
  EXPECT_NE(tracefile().find("104 save_as_comma will now write to : " + path), std::string::npos);
}

TEST_F(TrendTest, ObjectReportWritesAFilePerServerAndTotalsOne) {
  rows["select stgpool_name from stgpools"] = {{"POOL1"}};
  TrendReport t(h);
  // GONE is skipped without a failure and without an empty place in the outputs, so the third file
  // is that of SRV3.
  t.buildreport(job({"REP=1", "SERV=SRV1,SRV2,GONE,SRV3", "POOL=ALL ", "DEST=6", "TITLE=Pools"}));
  ASSERT_EQ(t.outputs().size(), 3u);
  for (size_t i = 0; i < 3; ++i) {
    const std::string name = std::filesystem::path(t.outputs()[i]).filename().string();
    EXPECT_EQ(name.rfind("SRV" + std::to_string(i + 1) + "_Pools", 0), 0u) << name;
  }
  EXPECT_EQ(t.failure(), "");
  // No server of the job in use: nothing written, and why.
  t.buildreport(job({"REP=1", "SERV=GONE", "POOL=ALL ", "DEST=6", "TITLE=Pools"}));
  // The same report object had three outputs from the run before, so buildreport must start its
  // list afresh.
  EXPECT_TRUE(t.outputs().empty());
  EXPECT_NE(t.failure().find("nothing to report"), std::string::npos) << t.failure();
  t.buildreport(job({"REP=0,2", "SERV=SRV1,SRV2,SRV3", "DEST=6", "TITLE=Totals", "ORDER=0"}));
  ASSERT_EQ(t.outputs().size(), 1u);
  const std::string csv = testing::read_all(t.outputs()[0]);
  EXPECT_EQ(std::filesystem::path(t.outputs()[0]).filename().string().rfind("Multiservers_Totals", 0), 0u);
  EXPECT_NE(csv.find("SRV3  - Total log. ISP space used (GB)"), std::string::npos);
  EXPECT_LT(csv.find("SRV3  - Total log"), csv.find("SRV1  - Total number"));  // item by item
}

TEST_F(TrendTest, HtmlMailEscapesTitleAndCells) {
  rows["select stgpool_name from stgpools where stgpool_name='<P>&'"] = {{"<P>&"}};
  series["s_<P>&"] = days(encode_date(2026, 12, 12), 3, [](int i) { return i; });
  TrendReport t(h);
  t.buildreport(job({"REP=1", "SERV=SRV1", "POOL=<P>&", "DEST=8", "TITLE=<b>x</b>", "MAIL=a@x.test", "MAILATTACH=1"}));
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0][0], "a@x.test");
  // The subject is plain text and keeps the title as it is; only the HTML body below has it
  // escaped.
  EXPECT_EQ(mails[0][1], "qorvane report : SRV1 : <b>x</b>");
  const std::string& m = mails[0][2];
  EXPECT_NE(m.find("<DIV class=parahead>SRV1 : &lt;b&gt;x&lt;/b&gt;</DIV>"), std::string::npos);
  EXPECT_NE(m.find("SRV1 &lt;P&gt;&amp; - Space used (GB)"), std::string::npos);
  EXPECT_EQ(m.find("<P>&"), std::string::npos);
  EXPECT_NE(m.find("<tr>" + core::tdclass("head", -1) + core::nexttd("head", -1) + "12 Dec 26"), std::string::npos);
  // The last of the three values, 0, 1 and 2, closes its table row.
  EXPECT_NE(m.find(">2</td></tr>"), std::string::npos);
  EXPECT_TRUE(attached.empty());  // a mail is no file
}

TEST_F(TrendTest, JobsThatCannotRunEndWithoutOutput) {
  // Lines that name a DATEMODE keep job() from adding its default period. That is how the sixth
  // job comes to lack a DATE1.
  const std::vector<std::vector<std::string>> bad = {
      {"REP=0", "SERV=SRV1", "DEST=6", "DATEMODE="},
      {"REP=", "SERV=SRV1", "DEST=6"},
      {"REP=0,x", "SERV=SRV1", "DEST=6"},
      {"REP=55", "SERV=SRV1", "DEST=6"},
      {"REP=0", "SERV=SRV1", "DEST=csv"},
      {"REP=0", "SERV=SRV1", "DEST=6", "DATEMODE=0"},
      {"REP=0", "SERV=SRV1", "DEST=6", "DATEMODE=7", "DATE1=3"},
      {"REP=0", "SERV=SRV1", "DEST=6", "DATEMODE=0", "DATE1=1600"},
  };
  for (const auto& lines : bad) {
    TrendReport t(h);
    EXPECT_THROW(t.buildreport(job(lines)), TrendJobError) << lines[0] << " " << lines.back();
    EXPECT_TRUE(t.outputs().empty());
  }
  // Such jobs are turned down before the first query and before any file is created.
  EXPECT_TRUE(sqls.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir / "reports"));
  // No rows: no output at all; a destination that is none: nothing either.
  TrendReport t(h);
  // Unlike the jobs above, an object without rows is no error: nothing is thrown and nothing is
  // written or mailed.
  t.buildreport(job({"REP=1", "SERV=SRV1", "POOL=NONE", "DEST=6", "MAILATTACH=1"}));
  t.buildreport(job({"REP=0", "SERV=SRV1", "DEST=9"}));
  EXPECT_TRUE(t.outputs().empty());
  EXPECT_TRUE(attached.empty());
}

TEST_F(TrendTest, XlsxSheetsOf250DaysNamedByTheirFirstAndLastDay) {
  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") != 0) GTEST_SKIP() << "python3-openpyxl is missing";
  const platform::TDateTime first = encode_date(2025, 1, 1);
  // Sizes are in MB, so day i holds i GB. The sheets start at i = 0, 250 and 500, which gives the
  // "250.0 GB" and "500.0 GB" expected below, while day 1 with exactly 1024 MB is still shown as
  // "1024.0 MB".
  series["d_dbusage"] = days(first, 600, [](int i) { return 1024 * i; });
  TrendReport t(h);
  t.buildreport(ReportJob({"REP=4", "SERV=SRV1", "DEST=7", "TITLE=Db", "FORMAT=2", "DATEMODE=1",
                           "DATE1=" + std::to_string(static_cast<int>(first)),
                           "DATE2=" + std::to_string(static_cast<int>(first) + 600), "MAILATTACH=1"}));
  ASSERT_EQ(t.outputs().size(), 1u);
  const std::string path = t.outputs()[0];
  ASSERT_FALSE(path.empty());
  // The script takes one off the column count for the titles in the first column, then prints the
  // first two day cells of the data row.
  testing::write_all(dir / "check.py",
                     "import sys, openpyxl\n"
                     "wb = openpyxl.load_workbook(sys.argv[1])\n"
                     "for ws in wb.worksheets:\n"
                     "    print(ws.title, ws.max_column - 1, repr(ws.cell(2, 2).value), repr(ws.cell(2, 3).value))\n");
  ASSERT_EQ(testing::run_to_end({"/usr/bin/python3", (dir / "check.py").string(), path}, dir / "out.txt"), 0);
  // Sizes stay text cells under FORMAT 2; a stored 0 of this item is no value.
  EXPECT_EQ(testing::read_all(dir / "out.txt"),
            "1 Jan 25 to 7 Sep 25 250 None '1024.0 MB'\n"
            "8 Sep 25 to 15 May 26 250 '250.0 GB' '251.0 GB'\n"
            "16 May 26 to 23 Aug 26 100 '500.0 GB' '501.0 GB'\n");
  EXPECT_EQ(attached.size(), 1u);
}

TEST_F(TrendTest, FailedWriteGivesNoPathAndNoMail) {
  series["d_dbusage"] = days(encode_date(2026, 12, 12), 3, [](int i) { return i; });
  // The constructor makes only the reports folder, so here the parent is missing as well and the
  // folder cannot be created.
  h.report_dir = (dir / "missing" / "folder").string() + "/";
  std::vector<std::string> told;
  h.attach_failed = [&](const std::string& title, const std::string& mail, const std::string& why) {
    told.push_back(title + "|" + mail + "|" + why);
  };
  for (const char* dest : {"DEST=6", "DEST=7", "DEST=4"}) {
    told.clear();
    TrendReport t(h);
    t.buildreport(job({"REP=4", "SERV=SRV1", dest, "MAILATTACH=1", "MAIL=a@x.test", "TITLE=Db"}));
    ASSERT_EQ(t.outputs().size(), 1u) << dest;
    // A file that failed keeps its place in outputs as an empty path, so callers must look for
    // that before they open or mail one.
    EXPECT_EQ(t.outputs()[0], "") << dest;
    // Its caller and its mail learn why.
    EXPECT_NE(t.failure().find("cannot create the report folder"), std::string::npos) << dest << ": " << t.failure();
    // The mail hook is told exactly once for each run, with the same reason that failure() gives.
    EXPECT_EQ(told, std::vector<std::string>{"Db|a@x.test|" + t.failure()}) << dest;
  }
  EXPECT_TRUE(attached.empty());
}

TEST_F(TrendTest, ChartAndTablePdfs) {
  // N2 has no series at all, so charts and tables also have to cope with a row without values.
  fs = {{"N1", core::kMarkNode}, {"N1#FS1", core::kMarkFilespace}, {"N2", core::kMarkNode}};
  series["n_N1"] = days(encode_date(2026, 11, 1), 44, [](int i) { return 100 * i; });
  series["fbf_N1#FS1"] = days(encode_date(2026, 11, 1), 44, [](int i) { return 5 + i; });
  std::vector<size_t> sizes;
  // The order matters for the sizes compared below: charts and tables as PDF come first, then the
  // same two as RTF.
  for (const char* dest : {"DEST=1", "DEST=4", "DEST=2", "DEST=5"}) {
    TrendReport t(h);
    t.buildreport(job({"REP=8,30", "SERV=SRV1", "NODE=A", dest, "TITLE=Nodes", "DATEMODE=0", "DATE1=45", "TREND=1",
                       "ORDER=1", "PONEWPAGE=0", "POGRAPHS=7", "CHART=LINECOL=$00FF00,LINEWIDTH=3"}));
    ASSERT_EQ(t.outputs().size(), 1u) << dest;
    const std::string bytes = testing::read_all(t.outputs()[0]);
    // Character 5 of "DEST=2" is the digit, and 2 and 5 are the RTF destinations.
    EXPECT_EQ(bytes.substr(0, 5), std::string(dest)[5] == '2' || std::string(dest)[5] == '5' ? "{\\rtf" : "%PDF-") << dest;
    sizes.push_back(bytes.size());
  }
  // The RTFs (charts, tables) within a few times their PDFs.
  EXPECT_LT(sizes[2], 4 * sizes[0]) << sizes[2] << " against " << sizes[0];
  EXPECT_LT(sizes[3], 4 * sizes[1]) << sizes[3] << " against " << sizes[1];
  // An exception caught and logged on the way would not fail the checks above, so the error log is
  // searched too.
  EXPECT_EQ(file("errorlog.txt").find("exception"), std::string::npos) << file("errorlog.txt");
}

}  // namespace
}  // namespace qorv::reporting
