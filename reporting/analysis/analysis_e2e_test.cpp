// The real collector on the test clock with two simulated servers whose analysis rows, history,
// grids and samples exist, and a real SMTP server: an analysis job of every kind sent by P/M writes
// a PDF whose pages are kept for a look and mailed, the same job run by the scheduler writes an RTF
// that LibreOffice converts, an XLSX of the accounting kinds reads back with costs of two decimals,
// and a 60-day drive usage ends.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/daydb/day_database.h"
#include "core/min15/min15_record.h"
#include "core/protocol/collector_e2e_fixture.h"
#include "platform/clock.h"
#include "testsupport/child_process.h"
#include "testsupport/smtp_sink.h"

namespace qorv::reporting {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::count_of;
using core::testenv::e2e::RunningCollector;

std::string grid_row(const std::string& key, const std::string& days, const std::string& extra = "") {
  std::string l = key + core::delimit;
  for (int d = 0; d < 30; ++d) l += (d < static_cast<int>(days.size()) ? std::string(1, days[d]) : "") + core::delimit;
  return l + (extra.empty() ? "" : extra + core::delimit) + core::rowdelimit + "\r\n";
}

std::string files_of(const fs::path& dir, const std::string& ext) {
  std::string out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec))
    if (e.path().extension() == ext) out = e.path().string();
  return out;
}

// An analysis job by P/M, answered once it has ended: a job of many selects on a loaded machine
// takes longer than the portal's usual wait for a reply.
core::ClientReply run_job(const std::string& job) {
  core::RequestFields r;
  r.f[0] = "P";
  r.f[2] = "M";
  r.f[4] = job;  // p3
  r.admin() = core::code_credential(core::testenv::e2e::kAdmin);
  r.passwd() = core::code_credential(core::testenv::e2e::kAdminPw);
  core::ClientOptions o;
  o.host = qorv::testing::test_address();
  o.port = core::testenv::e2e::kPort;
  o.reply_timeout_ms = 900000;
  return core::ProtocolClient(o).request(core::join_request(r), 63, 9);
}

std::string run_text(const std::vector<std::string>& argv, const fs::path& out) {
  qorv::testing::run_to_end(argv, out, {});
  return qorv::testing::read_all(out);
}

TEST(AnalysisEndToEnd, JobsOfEveryKindFromTheRealCollector) {
  qorv::testing::SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.error();
  RunningCollector c;
  const fs::path reports = c.data() / "reports";
  CollectorSetup s;
  s.servers = {{"TSMA", 1671, "8.1.10", 820, 8}, {"TSMB", 1672, "8.1.10", 820, 6}};
  s.sim_sets["TSMA"] = {"analysis_rows=1"};
  s.sim_sets["TSMB"] = {"analysis_rows=1"};
  // Slow enough that the collector's own minute jobs leave the client processes to the reports.
  s.clock = "2026-12-16T09:59:00 x10";
  s.settings = [&](core::tsetrec& st) {
    st.smtp_host() = sink.host();
    st.smtp_port() = sink.port();
    st.helo_name() = "collector.test";
    st.sender() = "qorvane@collector.test";
    st.report_folder() = reports.string() + "/";
    st.price(0) = 100;
    st.price(1) = 150;
    st.price(2) = 50;
  };
  s.files = [&](const fs::path& data) {
    fs::create_directories(reports);
    std::string days;
    for (int d = 1; d <= 30; ++d) days += std::to_string(d) + std::string(1, core::delimit);
    const std::string head = std::string(1, core::delimit) + days + core::rowdelimit + "\r\n";
    fs::create_directories(data / "TSMA");
    qorv::testing::write_all(data / "TSMA" / "evgrid.dat",
                             head + grid_row("DAILY_2200 AIX0001", "CCFMSPCCCCCCCCIX") + grid_row("NIGHTLY NOSUCHNODE", "CCCCCFF"));
    qorv::testing::write_all(data / "TSMA" / "vmevgrid.dat",
                             head + grid_row("WEBVM01", "1101111", "DM1") + grid_row("DBVM02", "0011111", "DM1"));
    // A node's occupancy in a primary pool on three days of this month, as the history run writes it.
    {
      const std::string saved = core::env().datapath;
      core::env().datapath = data.string() + "/";
      platform::ScopedFakeClock clock(platform::encode_date(2026, 12, 14) + 0.5);
      core::tdatabase db(0, "TSMA");
      EXPECT_TRUE(db.load());
      for (int d = 0; d < 3; ++d) {
        clock->set(platform::encode_date(2026, 12, 14 + d) + 0.25);
        db.startupdate();
        db.addvalue("NS_AIX0001#DISKPOOL", 10 * (d + 1));
        db.endupdate();
      }
      db.destroy();
      core::env().datapath = saved;
    }
    // The last day's pool samples.
    core::tmin15rec store;
    store.names[0] = "DISKPOOL";
    store.names[1] = "FILEPOOL";
    for (int k = 0; k < 96; ++k) {
      store.samples[static_cast<size_t>(k)].time = platform::encode_date(2026, 12, 15) + 0.4 + k / 96.0;
      store.samples[static_cast<size_t>(k)].v[core::kElUtil] = 30 + k / 3;
      store.samples[static_cast<size_t>(k)].v[core::kElUtil + 1] = 62;
    }
    store.nextfree = 96;
    qorv::testing::write_all(data / "TSMA" / "min15.da3", store.to_image().str());
    // A report job run by the scheduler at 10:02, as an RTF.
    qorv::testing::write_all(data / "nightly.rea",
                             "TITLE=Scheduled analysis\r\nREP=1,2,3,4,5,6,10,11\r\nSERV=TSMA,TSMB\r\nORDER=1\r\nDEST=2\r\n"
                             "DATE1=7\r\nFORMAT=1\r\nNODE=A,x\r\nVM=A,x\r\nMONTH=0\r\nSCHED=A3,D10\r\n");
  };
  std::string err;
  ASSERT_TRUE(c.start(s, &err)) << err;

  const std::string job =
      "TITLE=Night review\nREP=1,2,3,4,5,6,10,11\nSERV=TSMA,TSMB\nORDER=1\nDEST=1\nDATE1=7\nFORMAT=1\nNODE=A,x\n"
      "VM=A,x\nMONTH=0\nMAIL=boss@example.test\nMAILATTACH=1";
  const std::string named = "TITLE=Billing\nREP=10,11\nSERV=TSMA,TSMB\nORDER=0\nDEST=3\nNODE=S,AIX0001\nMONTH=0";
  const core::ClientReply pm = run_job(job);
  EXPECT_EQ(pm.payload, std::string("OK") + '\0');
  const std::string pdf = files_of(reports, ".pdf");
  ASSERT_FALSE(pdf.empty()) << c.errors();
  const fs::path tmp = c.data() / "tool.txt";
  const std::string text = run_text({"/usr/bin/pdftotext", "-layout", pdf, "-"}, tmp);
  for (const char* want :
       {"Multi servers : Night review", "TSMA : Drive usage analysis", "TSMA : Process analysis",
        "TSMA : Session analysis", "TSMA : 14 day storage pool usage", "TSMB : Session analysis",
        "Percentage of drive capacity used per hour", "Average data transfer per hour",
        "Number of sessions active in each 15 minute period", "Number of available drives :", "LIB2-DR21",
        "RECLAMATION", "Complete", "DAILY_2200 AIX0001", "Good backup", "WEBVM01", "Period : December 2026",
        "Primary pools, avg. cost=", "Server : TSMB", "Total, avg. cost=", "DISKPOOL", "FILEPOOL", "Percent"})
    EXPECT_NE(text.find(want), std::string::npos) << want;
  // Client-side expirations (with a node as their entity) stay out of the process analysis.
  EXPECT_EQ(text.find("EXPIRATION - AIX"), std::string::npos);
  EXPECT_EQ(text.find("NIGHTLY NOSUCHNODE"), std::string::npos);
  const fs::path look = qorv::testing::build_dir() / "reporting" / "analysis_e2e_pages";
  fs::remove_all(look);
  fs::create_directories(look);
  qorv::testing::run_to_end({"/usr/bin/pdftoppm", "-r", "50", "-png", pdf, (look / "page").string()}, tmp, {});
  EXPECT_FALSE(fs::is_empty(look));
  fs::copy_file(pdf, look / "analysis.pdf", fs::copy_options::overwrite_existing);

  ASSERT_TRUE(sink.wait_for(1, 60000));
  const auto mail = sink.messages().at(0);
  EXPECT_EQ(mail.rcpt_to, (std::vector<std::string>{"boss@example.test"}));
  EXPECT_NE(mail.header("Subject").find("Report (Night review) generated by Qorvane at "), std::string::npos);
  ASSERT_EQ(mail.parts.size(), 2u);
  EXPECT_EQ(mail.parts[1].content_type, "application/pdf");
  EXPECT_EQ(mail.parts[1].body.substr(0, 5), "%PDF-");

  // The scheduled job's RTF, converted by LibreOffice.
  const auto until = std::chrono::steady_clock::now() + 300s;
  while (files_of(reports, ".rtf").empty() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(200ms);
  const std::string rtf = files_of(reports, ".rtf");
  ASSERT_FALSE(rtf.empty()) << c.trace().substr(c.trace().size() > 20000 ? c.trace().size() - 20000 : 0);
  // Complete once both jobs (P/M's and the scheduler's, in either order on the worker) have ended.
  while (count_of(c.trace(), "121 Leaving buildreport") < 2 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(200ms);
  ASSERT_GE(count_of(c.trace(), "121 Leaving buildreport"), 2u);
  if (fs::exists("/usr/bin/soffice")) {
    const fs::path conv = c.data() / "converted";
    fs::create_directories(conv);
    run_text({"/usr/bin/soffice", "--headless", "-env:UserInstallation=file://" + (c.data() / "lo").string(),
              "--convert-to", "pdf", "--outdir", conv.string(), rtf},
             tmp);
    const std::string converted = files_of(conv, ".pdf");
    ASSERT_FALSE(converted.empty()) << qorv::testing::read_all(tmp);
    EXPECT_NE(run_text({"/usr/bin/pdfinfo", converted}, tmp).find("Pages:"), std::string::npos);
    // Its texts are texts, its pages the PDF's, and it stays within a few times the PDF's size.
    const std::string back = run_text({"/usr/bin/pdftotext", "-layout", converted, "-"}, tmp);
    for (const char* want : {"TSMA : Process analysis", "TSMB : Session analysis", "Period : December 2026",
                             "Primary pools", "DAILY_2200 AIX0001"})
      EXPECT_NE(back.find(want), std::string::npos) << want;
    const std::string pages = run_text({"/usr/bin/pdfinfo", converted}, tmp);
    EXPECT_NE(pages.find("Pages:"), std::string::npos);
    EXPECT_LT(fs::file_size(rtf), 4 * fs::file_size(look / "analysis.pdf"))
        << fs::file_size(rtf) << " against " << fs::file_size(look / "analysis.pdf");
    fs::copy_file(rtf, look / "scheduled.rtf", fs::copy_options::overwrite_existing);
    fs::copy_file(converted, look / "scheduled-rtf.pdf", fs::copy_options::overwrite_existing);
  }

  // The accounting kinds in XLSX: one sheet per server's node page, the summaries under one heading.
  const core::ClientReply xl = run_job(named);
  EXPECT_EQ(xl.payload, std::string("OK") + '\0');
  const std::string xlsx = files_of(reports, ".xlsx");
  ASSERT_FALSE(xlsx.empty());
  qorv::testing::write_all(c.data() / "read.py",
                           "import openpyxl,sys\n"
                           "wb=openpyxl.load_workbook(sys.argv[1])\n"
                           "for ws in wb.worksheets:\n"
                           "  print('sheet', ws.title, ws.max_row)\n"
                           "  for row in ws.iter_rows(min_row=4):\n"
                           "    for c in row:\n"
                           "      if c.value is not None: print(' ', c.coordinate, type(c.value).__name__, c.value, c.number_format)\n");
  const std::string book = run_text({"/usr/bin/python3", (c.data() / "read.py").string(), xlsx}, tmp);
  EXPECT_NE(book.find("sheet TSMA "), std::string::npos) << book;
  EXPECT_NE(book.find("sheet TSMB "), std::string::npos) << book;
  EXPECT_NE(book.find("sheet TSMA (2) 5"), std::string::npos) << book;  // the heading and both servers
  // AIX0001 on TSMA's node page: primary 20 GB, 30.00, 30 GB, 45.00; TSMB has none of it.
  EXPECT_NE(book.find("A8 str AIX0001"), std::string::npos) << book;
  EXPECT_NE(book.find("G8 int 20 0\n"), std::string::npos) << book;
  EXPECT_NE(book.find("H8 int 30 0.00\n"), std::string::npos) << book;
  EXPECT_NE(book.find("J8 int 45 0.00\n"), std::string::npos) << book;
  EXPECT_NE(book.find("G4 int 30 0.00\n"), std::string::npos) << book;  // TSMA's summary: primary mean cost
  EXPECT_NE(book.find("A5 str TSMB"), std::string::npos) << book;

  // Sixty days of drive usage.
  fs::remove(pdf);
  EXPECT_EQ(run_job("TITLE=Drives\nREP=1\nSERV=TSMA\nDEST=1\nDATE1=60").payload,
            std::string("OK") + '\0');
  const std::string drives = files_of(reports, ".pdf");
  ASSERT_FALSE(drives.empty());
  EXPECT_NE(run_text({"/usr/bin/pdftotext", drives, "-"}, tmp).find("Total period : 60 days"), std::string::npos);
  EXPECT_EQ(c.errors().find("exception"), std::string::npos) << c.errors();
}

}  // namespace
}  // namespace qorv::reporting
