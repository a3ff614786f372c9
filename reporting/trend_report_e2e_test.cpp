// The real collector on the test clock with three simulated servers, 600 days of day-series
// history in their databases and a real SMTP server on loopback: report jobs stored by P/G with
// SCHED A3,D7 show in O/G's list and run at 07:02 on the report worker. The CSV keeps a file
// space named with a comma and a quote in its one cell, the XLSX of 600 days has sheets of 250,
// 250 and 100 columns, the chart and table PDFs are sound and each file is mailed with
// MAILATTACH 1; DEST 8 mails the escaped table; an object report over three servers writes three
// files and a totals report one "Multi servers" file; a failing job leaves the others run.
#include <gtest/gtest.h>

#include "core/daydb/day_database.h"
#include "core/protocol/collector_e2e_fixture.h"
#include "platform/clock.h"
#include "reporting/report_schedule.h"
#include "testsupport/sim_db.h"
#include "testsupport/smtp_sink.h"

namespace qorv::reporting {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::RunningCollector;

const char* const kFileSpace = "C:\\a,\"b\"";
const platform::TDateTime kToday = platform::encode_date(2026, 12, 16);

// 600 collection days up to yesterday, through the database API on a clock of their own.
void fill_history(const fs::path& data, const std::string& server, const std::vector<std::string>& keys) {
  const core::ServiceEnv saved = core::env();
  core::env().datapath = data.string() + "/";
  fs::create_directories(data / server);
  {
    platform::ScopedFakeClock clock{kToday - 600 + 8.0 / 24};
    core::tdatabase db(0, server);
    ASSERT_TRUE(db.load()) << server;
    for (int d = 0; d < 600; ++d) {
      clock->set(kToday - 600 + d + 8.0 / 24);
      core::CollectionDay day(db);
      for (size_t k = 0; k < keys.size(); ++k) db.addvalue(keys[k], static_cast<int32_t>(1000 * (k + 1) + d));
    }
  }
  core::env() = saved;
}

std::string job(const std::string& body) { return "SCHED=A3,D7\r\n" + body; }

class TrendEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    sink = std::make_unique<qorv::testing::SmtpSink>();
    ASSERT_TRUE(sink->running()) << sink->error();
  }
  std::unique_ptr<qorv::testing::SmtpSink> sink;
};

TEST_F(TrendEndToEnd, StoredJobsRunAtTheirHourAndMailTheirFiles) {
  RunningCollector c;
  const fs::path reports = c.data() / "reports";
  std::string node;
  CollectorSetup s;
  s.servers = {{"SRV1", 1671, "8.1.10", 820, 4}, {"SRV2", 1672, "8.1.10", 820, 4}, {"SRV3", 1673, "8.1.10", 820, 4}};
  s.clock = "2026-12-16T06:57:00 x20";
  s.settings = [&](core::tsetrec& st) {
    st.smtp_host() = sink->host();
    st.smtp_port() = sink->port();
    st.helo_name() = "collector.test";
    st.sender() = "qorvane@collector.test";
    st.report_folder() = reports.string();
    for (int slot = 0; slot < 3; ++slot) st.report_hour(slot) = 23;  // no daily reports now
    st.consolidated_report_hour() = 23;  // nor the consolidated one
  };
  s.files = [&](const fs::path& data) {
    fs::create_directories(data / "reports");
    for (const char* server : {"SRV1", "SRV2", "SRV3"}) {
      const fs::path db = c.sims() / (std::string(server) + ".db");
      std::vector<std::string> keys = {"n_total", "d_dbusage"};
      for (const auto& r : testing::simdb::rows(db, "select stgpool_name from stgpools")) keys.push_back("s_" + r[0]);
      if (std::string(server) == "SRV1") {
        node = testing::simdb::rows(db, "select node_name from nodes order by node_name limit 1").at(0).at(0);
        testing::simdb::exec(db, "insert into filespaces(node_name,filespace_name,filespace_type,filespace_id) values('" +
                                     node + "','C:\\a,\"b\"','NTFS',99)");
        ASSERT_FALSE(HasFailure());
        keys.push_back("fbf_" + node + "#" + kFileSpace);
      }
      fill_history(data, server, keys);
    }
  };
  std::string err;
  ASSERT_TRUE(c.start(s, &err)) << err;

  const std::map<std::string, std::string> jobs = {
      {"a_broken.re1", job("TITLE=Broken\r\nREP=0\r\nSERV=SRV1\r\nDEST=6\r\nDATEMODE=5\r\n")},
      {"csv.re1", job("TITLE=Files\r\nREP=30\r\nSERV=SRV1\r\nNODE=S," + node +
                      "\r\nDEST=6\r\nDATEMODE=0\r\nDATE1=30\r\nMAILATTACH=1\r\nMAIL=csv@example.test\r\n")},
      {"xlsx.re1", job("TITLE=Database\r\nREP=4\r\nSERV=SRV1\r\nDEST=7\r\nDATEMODE=0\r\nDATE1=600\r\nMAILATTACH=1\r\n"
                       "MAIL=xlsx@example.test\r\n")},
      {"charts.re1", job("TITLE=Pools\r\nREP=1\r\nPOOL=ALL \r\nSERV=SRV1,SRV2,SRV3\r\nDEST=1\r\nDATEMODE=0\r\nDATE1=90\r\n"
                         "TREND=1\r\nPOGRAPHS=2\r\nMAILATTACH=1\r\nMAIL=charts@example.test\r\n")},
      {"tables.re1", job("TITLE=Totals\r\nREP=0,4\r\nSERV=SRV1,SRV2,SRV3\r\nDEST=4\r\nDETAIL=1\r\nDATEMODE=0\r\n"
                         "DATE1=365\r\nMAILATTACH=1\r\nMAIL=tables@example.test\r\n")},
      {"mail.re1", job("TITLE=<Pools> & \"co\"\r\nREP=1\r\nPOOL=ALL \r\nSERV=SRV1\r\nDEST=8\r\nDATEMODE=0\r\nDATE1=7\r\n"
                       "MAIL=html@example.test\r\n")},
  };
  for (const auto& [name, text] : jobs) {
    const auto r = RunningCollector::ask({"P", "", "G", name, text});
    ASSERT_EQ(r.payload.substr(0, 2), "OK") << name;
  }
  // O/G: two lines a job, each due today at 07:00.
  const std::string list = RunningCollector::ask({"O", "", "G"}).payload;
  const std::string due = schedule_time_text(kToday + 7.0 / 24);
  for (const auto& [name, text] : jobs) EXPECT_NE(list.find(name + "\r\n" + due + "\r\n"), std::string::npos) << list;

  ASSERT_TRUE(c.wait_trace("104 Schedthread ending", 600s)) << c.trace().substr(0, 20000);
  const std::string trace = c.trace();
  const size_t ran = trace.find("104 Running scheduled job a_broken.re1");
  ASSERT_NE(ran, std::string::npos);
  EXPECT_NE(trace.find("07:02:", trace.rfind('\n', ran)), std::string::npos) << trace.substr(trace.rfind('\n', ran), 80);
  EXPECT_NE(c.errors().find("DATEMODE 5 is not 0, 1 or 2"), std::string::npos) << c.errors();
  // After the run the jobs are due tomorrow.
  EXPECT_NE(RunningCollector::ask({"O", "", "G"}).payload.find("csv.re1\r\n" + schedule_time_text(kToday + 1 + 7.0 / 24)),
            std::string::npos);

  // Files: one CSV, one XLSX, a chart PDF per server, one totals table PDF.
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(reports)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  ASSERT_EQ(names.size(), 6u) << ::testing::PrintToString(names);
  auto find = [&](const std::string& prefix) {
    for (const auto& n : names)
      if (n.rfind(prefix, 0) == 0) return (reports / n).string();
    return std::string();
  };
  const std::string csv = find("SRV1_Files_16Dec26_07"), xlsx = find("SRV1_Database_16Dec26_07"),
                    tables = find("Multiservers_Totals_16Dec26_07");
  ASSERT_FALSE(csv.empty()) << ::testing::PrintToString(names);
  ASSERT_FALSE(xlsx.empty());
  ASSERT_FALSE(tables.empty());
  for (const char* srv : {"SRV1_Pools", "SRV2_Pools", "SRV3_Pools"}) EXPECT_FALSE(find(srv).empty()) << srv;

  if (std::system("/usr/bin/python3 -c 'import openpyxl' 2>/dev/null") == 0) {
    qorv::testing::write_all(c.dir.path() / "check.py",
                             "import csv, sys, openpyxl\n"
                             "rows = list(csv.reader(open(sys.argv[1], encoding='cp1252', newline='')))\n"
                             "fs = [r for r in rows if r[0].startswith('SRV1 ') and 'C:' in r[0]]\n"
                             "print(len(rows[0]), len(fs), len(fs[0]), fs[0][0])\n"
                             "wb = openpyxl.load_workbook(sys.argv[2])\n"
                             "for ws in wb.worksheets: print(ws.title, ws.max_column - 1)\n");
    ASSERT_EQ(qorv::testing::run_to_end({"/usr/bin/python3", (c.dir.path() / "check.py").string(), csv, xlsx},
                                        c.dir.path() / "check.txt"),
              0)
        << qorv::testing::read_all(c.dir.path() / "check.txt");
    EXPECT_EQ(qorv::testing::read_all(c.dir.path() / "check.txt"),
              "31 1 31 SRV1 " + node + " C:\\a,\"b\" - Stored backup files\n"
              "25 Apr 25 to 30 Dec 25 250\n31 Dec 25 to 6 Sep 26 250\n7 Sep 26 to 15 Dec 26 100\n");
  }
  for (const std::string& pdf : {find("SRV2_Pools"), tables}) {
    ASSERT_TRUE(fs::exists(pdf)) << pdf;
    EXPECT_EQ(std::system(("qpdf --check '" + pdf + "' >/dev/null 2>&1").c_str()), 0) << pdf;
    const fs::path png = c.dir.path() / "page";
    EXPECT_EQ(std::system(("pdftoppm -png -r 40 -f 1 -l 1 '" + pdf + "' '" + png.string() + "'").c_str()), 0) << pdf;
  }

  // The report files through the protocol: listed by O/P, fetched by X/Z/F, deleted by Y/I.
  const std::string listed = RunningCollector::ask({"O", "", "P"}).payload;
  for (const auto& n : names) EXPECT_NE(listed.find(n), std::string::npos) << n << " not in " << listed;
  const std::string csv_name = fs::path(csv).filename().string();
  EXPECT_EQ(RunningCollector::ask({"X", "", "Z", "F", csv_name}).payload.substr(0, 40),
            qorv::testing::read_all(csv).substr(0, 40));
  RunningCollector::ask({"Y", "", "I", "", fs::path(tables).filename().string()});
  EXPECT_FALSE(fs::exists(tables));

  // Mails: each file attached, the HTML table escaped.
  ASSERT_TRUE(sink->wait_for(7, 60000)) << sink->messages().size();
  std::map<std::string, std::vector<qorv::testing::ReceivedMail>> by;
  for (const auto& m : sink->messages()) by[m.rcpt_to.at(0)].push_back(m);
  EXPECT_EQ(by["charts@example.test"].size(), 3u);
  for (const char* to : {"csv@example.test", "xlsx@example.test", "tables@example.test"}) {
    ASSERT_EQ(by[to].size(), 1u) << to;
    ASSERT_EQ(by[to][0].parts.size(), 2u) << to;
  }
  EXPECT_EQ(by["csv@example.test"][0].parts[1].filename, fs::path(csv).filename().string());
  EXPECT_EQ(by["csv@example.test"][0].parts[1].body, qorv::testing::read_all(csv));
  EXPECT_EQ(by["xlsx@example.test"][0].header("Subject").rfind("Report (Database) generated by Qorvane at 2026-12-16 07:", 0),
            0u);
  ASSERT_EQ(by["html@example.test"].size(), 1u);
  const auto& html = by["html@example.test"][0];
  EXPECT_EQ(html.header("Subject"), "qorvane report : SRV1 : <Pools> & \"co\"");
  const std::string body = html.parts.empty() ? html.raw : html.parts[0].body;
  EXPECT_NE(body.find("SRV1 : &lt;Pools&gt; &amp; &quot;co&quot;"), std::string::npos) << body.substr(0, 3000);
  EXPECT_EQ(body.find("<Pools>"), std::string::npos);
  c.stop();
  const std::string last = c.trace();
  EXPECT_NE(last.find("104 Report worker ending"), std::string::npos) << last.substr(last.size() - std::min<size_t>(last.size(), 4000));
}

}  // namespace
}  // namespace qorv::reporting
