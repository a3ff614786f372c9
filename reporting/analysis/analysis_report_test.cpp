/*
 * Runs whole jobs through buildreport against canned servers and a recording page engine, then
 * checks the returned path, the selects asked, the drawn pages, the log files and the mails. A job
 * is a list of KEY=VALUE lines, as the collector would pass it. The fixture points both mail
 * callbacks of the report at one list, so a test sees successes and failures in the order they
 * were sent. The work list is checked on its own, without a report. The XLSX test writes a real
 * workbook and reads it back with Python.
 */
#include "reporting/analysis/analysis_report.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "reporting/analysis/analysis_test_fixture.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;

TEST(AnalysisWorkList, OrdersAndKinds) {
  const std::vector<std::string> rep = {"2", "3"}, serv = {"A", "B"};
  EXPECT_EQ(make_worklist(rep, serv, 1), (std::vector<WorkItem>{{"A", 2}, {"A", 3}, {"B", 2}, {"B", 3}}));
  EXPECT_EQ(make_worklist(rep, serv, 0), (std::vector<WorkItem>{{"A", 2}, {"B", 2}, {"A", 3}, {"B", 3}}));
  EXPECT_TRUE(make_worklist(rep, serv, 5).empty());
  // An entry that is no number stays in the list as kind -1 instead of being dropped, so the list
  // still holds one item for each pair of server and REP entry.
  EXPECT_EQ(make_worklist({"x", "10"}, {"A"}, 1), (std::vector<WorkItem>{{"A", -1}, {"A", 10}}));
}

// A node with 10, 20 and 30 GB in one primary pool this month, at a primary price of 1.51.
AccountingSource one_node_source(int) {
  // The server index is ignored, so each server reports the same figures: an average of
  // (10+20+30)/3 = 20 GB and a maximum of 30 GB. At 1.51 per GB these cost 30.20 and 45.30, the
  // numbers the XLSX test looks for.
  AccountingSource in;
  // Answers whatever select is asked with the same single pool row. The returned 1 is the row
  // count, as in the canned query of the other analyses.
  in.query = [](const std::string&, core::WorkTable& g) {
    g.set_col_count(2);
    g.set_row_count(1);
    g.set_cell(0, 0, "DISKPOOL");
    g.set_cell(1, 0, "PRIMARY");
    return 1;
  };
  in.nodes = [](const std::string&) { return std::vector<std::pair<std::string, std::string>>{{"NODE1", "DOM"}}; };
  in.keys = [](const std::string&) { return std::vector<std::string>{"NS_NODE1#DISKPOOL"}; };
  in.record = [](const std::string&) {
    core::trec730 r;
    for (int i = 0; i < 3; ++i) {
      // The three days lie in December 2026, the month the sheets show as their period.
      r.dt[static_cast<size_t>(i)] = platform::encode_date(2026, 12, 1 + i);
      r.dat[static_cast<size_t>(i)] = 10 * (i + 1);
    }
    return r;
  };
  in.prices = {100, 151, 50};
  in.now = platform::now();
  return in;
}

// Fixture holding one report that is wired to the canned servers and the recording engines. The
// environment's callbacks look the servers up when they are called, so names and accounting set in
// the constructor body still take effect although the report was built before.
class AnalysisReportTest : public AnalysisTest {
 protected:
  AnalysisReportTest() {
    servers.names = {"SRVA", "SRVB", "SRVC"};
    servers.accounting = one_node_source;
    report.report_dir = dir.str();
    report.send = [this](const std::string& path, const std::string& title, const std::string& mail) {
      mailed.push_back(path + "|" + title + "|" + mail);
    };
    // Failures share the list with the sent files and are told apart by their "not written|"
    // start.
    report.send_failure = [this](const std::string& title, const std::string& mail, const std::string& why) {
      mailed.push_back("not written|" + title + "|" + mail + "|" + why);
    };
  }
  std::string run(std::vector<std::string> job) { return report.buildreport(job); }

  AnalysisReport report{servers.env(), &engines};
  std::vector<std::string> mailed;
};

// DATE1 is checked before a select is built from it. Kinds 2 and 3 refuse both a text and 3651,
// one past the limit, and the servers must not have been asked anything by then.
TEST_F(AnalysisReportTest, DaysThatAreNoWholeNumberNeverReachASelect) {
  EXPECT_EQ(run({"REP=2", "SERV=SRVA", "DEST=1", "DATE1=1 day) or (1=1"}), "");
  EXPECT_TRUE(servers.asked.empty());
  EXPECT_NE(file("errorlog.txt").find("121 buildreport, DATE1 is not a number of days from 1 to 3650 : 1 day) or (1=1"),
            std::string::npos);
  EXPECT_EQ(run({"REP=3", "SERV=SRVA", "DEST=1", "DATE1=3651"}), "");
  EXPECT_TRUE(servers.asked.empty());

  // The drive usage reads a text that is no number as one day, and doubles LIB's quotes.
  EXPECT_NE(run({"REP=1", "SERV=SRVA", "DEST=1", "DATE1=x) or (1=1", "LIB=L'1"}), "");
  // LIB=L'1 has to arrive as 'L''1' in both selects, which keeps the quote inside the literal, and
  // the unreadable DATE1 becomes "-1 day".
  ASSERT_EQ(servers.asked.size(), 2u);
  EXPECT_EQ(servers.asked[0], "select count(*) from drives where library_name='L''1'");
  EXPECT_EQ(servers.asked[1],
            "select start_time,end_time,library_name,drive_name from summary where activity='TAPE MOUNT' and "
            "library_name='L''1' and start_time>(current_timestamp-1 day) order by library_name,drive_name");
  // but a number out of range ends the job
  servers.asked.clear();
  // Zero is a number, so the fallback to one day does not apply and the range check ends the job.
  EXPECT_EQ(run({"REP=1", "SERV=SRVA", "DEST=1", "DATE1=0"}), "");
  EXPECT_TRUE(servers.asked.empty());
}

TEST_F(AnalysisReportTest, JobsWithoutServerOrPrinterEndWithoutOutput) {
  EXPECT_EQ(run({"REP=11", "DEST=1"}), "");
  EXPECT_NE(file("errorlog.txt").find("121 buildreport, the job names no server (SERV)"), std::string::npos);
  // DEST=0 is the printer. Having none is written to the trace, not to the error log, and no
  // document is opened.
  EXPECT_EQ(run({"REP=11", "SERV=SRVA", "DEST=0"}), "");
  EXPECT_NE(file("qorv_trace.txt").find("121 Trying to print, but no printer is present"), std::string::npos);
  EXPECT_TRUE(engines.docs.empty());
}

TEST_F(AnalysisReportTest, ServerSummariesSharePagesAndOtherItemsStartOne) {
  // Three summaries in a row fit on one page, whose title gets "Multi servers : " in front of
  // TITLE.
  ASSERT_NE(run({"REP=11", "SERV=SRVA,SRVB,SRVC", "DEST=1", "TITLE=Acc"}), "");
  EXPECT_EQ(engines.doc().page_count(), 1);
  EXPECT_TRUE(drawn("Multi servers : Acc"));
  EXPECT_TRUE(drawn("Server : SRVC"));
  // 10 | 11 10 | 11, and an unknown server gives no page of its own
  ASSERT_NE(run({"REP=10,11", "SERV=SRVA,SRVB", "DEST=1"}), "");
  EXPECT_EQ(engines.doc().page_count(), 3);
  // No item, no page: items of a server not in use, or of no known kind, print nothing.
  ASSERT_NE(run({"REP=10,2,77", "SERV=NOSUCH,SRVA", "DEST=1", "DATE1=3", "ORDER=0"}), "");
  // Kind by kind, the job has six items: NOSUCH and SRVA for kinds 10, 2 and 77. Only SRVA with 10
  // and with 2 can print, which makes two pages.
  EXPECT_EQ(engines.doc().page_count(), 2);
  for (int p = 0; p < 2; ++p) EXPECT_GT(engines.doc().page(p).ops().size(), 4u) << p;  // more than the header
  // Nothing at all to print: no file, and why.
  servers.asked.clear();
  EXPECT_EQ(run({"REP=2,3", "SERV=NOSUCH", "DEST=1", "DATE1=3", "TITLE=T"}), "");
  // The unknown server is found out before any query runs.
  EXPECT_TRUE(servers.asked.empty());
  EXPECT_NE(file("errorlog.txt").find("121 buildreport, no work item names a server in use"), std::string::npos);
}

// Each way of ending without a file must give one reason, and give it three times: to the caller
// through why, in the failure mail and in the error log.
TEST_F(AnalysisReportTest, AJobThatWritesNoFileSaysWhyToItsCallerAndItsMail) {
  struct Case {
    const char* name;
    std::vector<std::string> job;
    std::string report_dir;  // empty: the test's folder
    const char* why;
  };
  const std::vector<Case> cases = {
      {"drawn kinds only on XLSX", {"REP=2,3", "SERV=SRVA", "DEST=3", "DATE1=3"}, "", "no analysis of the job has cells"},
      {"report folder cannot be made", {"REP=11", "SERV=SRVA", "DEST=1"}, "/gone/myfiles", "cannot create the report folder"},
      {"no server in use", {"REP=11", "SERV=NOSUCH", "DEST=2"}, "", "no work item names a server in use"},
  };
  for (const Case& c : cases) {
    mailed.clear();
    // The leading slash is cut off because joining an absolute path with / would discard the test
    // folder. "/gone/myfiles" thus becomes a folder inside it whose parent was never made.
    report.report_dir = c.report_dir.empty() ? dir.str() : (dir / c.report_dir.substr(1)).string() + "/";
    std::vector<std::string> job = c.job;
    job.insert(job.end(), {"TITLE=Month", "MAIL=a@x.example", "MAILATTACH=1"});
    std::string why;
    EXPECT_EQ(report.buildreport(job, &why), "") << c.name;
    EXPECT_NE(why.find(c.why), std::string::npos) << c.name << ": " << why;
    ASSERT_EQ(mailed.size(), 1u) << c.name;
    // The mail must carry exactly the text the caller got, while the checks on why and on the log
    // only look for a part of it.
    EXPECT_EQ(mailed[0], "not written|Month|a@x.example|" + why) << c.name;
    EXPECT_NE(file("errorlog.txt").find(c.why), std::string::npos) << c.name;
  }
  // Nothing of the kind left in the folder.
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_NE(e.path().extension(), ".xlsx") << e.path();
  // A job that wrote its file has no reason.
  report.report_dir = dir.str();
  // Starts with a text so that the check below proves that a successful run clears it.
  std::string why = "x";
  EXPECT_NE(report.buildreport({"REP=11", "SERV=SRVA", "DEST=1"}, &why), "");
  EXPECT_EQ(why, "");
}

TEST_F(AnalysisReportTest, MailsTheWrittenFileWhenAsked) {
  const std::string path = run({"REP=11", "SERV=SRVA", "DEST=2", "TITLE=Month", "MAIL=a@x.example", "MAILATTACH=1"});
  ASSERT_NE(path, "");
  EXPECT_EQ(mailed, (std::vector<std::string>{path + "|Month|a@x.example"}));
  // MAILATTACH=0 writes the file but mails nothing, so the list keeps its one entry.
  run({"REP=11", "SERV=SRVA", "DEST=2", "MAILATTACH=0"});
  EXPECT_EQ(mailed.size(), 1u);
}

// Reads the finished workbook back with openpyxl and checks sheets, cell positions, types and
// number formats. The test is skipped where that module cannot be imported.
TEST_F(AnalysisReportTest, XlsxSheetsFollowTheItemsThatWriteCells) {
  const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  int rc = -1;
  run_tool(python + " -c 'import openpyxl' 2>/dev/null", &rc);
  if (rc != 0) GTEST_SKIP() << "no openpyxl";
  // Prints a line per sheet and one per filled cell, such as "F4 int 20 0": position, Python type,
  // value, number format. Empty cells print nothing.
  const std::string script =
      "import openpyxl,sys\n"
      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "for ws in wb.worksheets:\n"
      "  print('sheet', ws.title)\n"
      "  for row in ws.iter_rows():\n"
      "    for c in row:\n"
      "      if c.value is not None: print(' ', c.coordinate, type(c.value).__name__, c.value, c.number_format)\n";
  testing::write_all(dir / "read.py", script);
  auto read = [&](const std::string& path) {
    // Python's error output is merged in, so a workbook that fails to load shows its reason in the
    // test message.
    std::string out = run_tool(python + " '" + (dir / "read.py").string() + "' '" + path + "' 2>&1", &rc);
    EXPECT_EQ(rc, 0) << out;
    return out;
  };

  // Drawn kinds take no sheet; three summaries are rows under one heading.
  std::string out = read(run({"REP=1,11", "SERV=SRVA,SRVB,SRVC", "ORDER=0", "DEST=3", "DATE1=2"}));
  // Kind 1 comes first with ORDER=0 but takes no sheet. The summaries of SRVB and SRVC go on the
  // sheet of SRVA, so no sheet bears their names.
  EXPECT_EQ(out.find("sheet SRVB"), std::string::npos) << out;
  EXPECT_NE(out.find("sheet SRVA\n  A1 str Period : December 2026"), std::string::npos) << out;
  EXPECT_NE(out.find("F2 str Primay data pools"), std::string::npos) << out;
  // Rows 4 to 6 belong to the three servers, with the average GB in F, its cost 20 * 1.51 = 30.2
  // in G and the cost of the maximum, 30 * 1.51 = 45.3, in I.
  for (const char* row : {"4", "5", "6"}) {
    EXPECT_NE(out.find(std::string("F") + row + " int 20 0\n"), std::string::npos) << row << out;
    EXPECT_NE(out.find(std::string("G") + row + " float 30.2 0.00\n"), std::string::npos) << row << out;
    EXPECT_NE(out.find(std::string("I") + row + " float 45.3 0.00\n"), std::string::npos) << row << out;
  }
  EXPECT_NE(out.find("A6 str SRVC"), std::string::npos) << out;
  EXPECT_NE(file("qorv_trace.txt").find("121 analgen print, rep=1 is drawn and has no sheet on the XLSX target"),
            std::string::npos);

  // A node page after a summary starts its own sheet, each named after its server.
  out = read(run({"REP=11,10", "SERV=SRVA,SRVB", "ORDER=1", "DEST=3"}));
  // The line break in the search text keeps "sheet SRVA" from matching "sheet SRVA (2)", the name
  // a server's second sheet gets.
  const size_t a1 = out.find("sheet SRVA\n"), a2 = out.find("sheet SRVA (2)\n"), b1 = out.find("sheet SRVB\n"),
               b2 = out.find("sheet SRVB (2)\n");
  // A missing sheet is npos, the largest value, so any gap but the last breaks the chain of
  // comparisons; the last one needs its own check.
  ASSERT_TRUE(a1 < a2 && a2 < b1 && b1 < b2 && b2 != std::string::npos) << out;
  const std::string node_sheet = out.substr(a2, b1 - a2);
  EXPECT_NE(node_sheet.find("A8 str NODE1"), std::string::npos) << node_sheet;
  EXPECT_NE(node_sheet.find("B8 str DOM"), std::string::npos) << node_sheet;
  EXPECT_NE(node_sheet.find("J8 float 45.3 0.00"), std::string::npos) << node_sheet;
  EXPECT_NE(node_sheet.find("A3 str Primary pools, avg. cost=30.20  max. cost=45.30 avg. GB=20.000000  max. GB=30.000000"),
            std::string::npos)
      << node_sheet;
  EXPECT_NE(out.substr(a1, a2 - a1).find("A4 str SRVA"), std::string::npos) << out;
}

}  // namespace
}  // namespace qorv::reporting
