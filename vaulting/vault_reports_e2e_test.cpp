// Vault reports, the recovery plan and the vendor upload against the real qorvmgr_serv on the
// test clock, with a simulated server, the stand-in client, an SMTP sink and an FTP server on
// loopback and a print server of the test's own: a checkout job's report is saved, registered,
// mailed and resent, the vault lists are printed; the recovery plan is
// built from a share folder, mailed with its archive and copied; the vendor's lines reach the
// FTP server at their hour, and a failed customer is sent once by the next upload.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "core/protocol/collector_e2e_fixture.h"
#include "testsupport/ftp_server.h"
#include "testsupport/private_cups.h"
#include "testsupport/sftp_server.h"
#include "testsupport/smtp_sink.h"
#include "vaulting/vault_records.h"

namespace qorv::vaulting {
namespace {

using namespace std::chrono_literals;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::RunningCollector;
namespace fs = std::filesystem;

template <class Pred>
bool soon(Pred p, std::chrono::seconds limit) {
  for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
    if (p()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return p();
}

std::string run_python(const std::string& code, const fs::path& arg) {
  const std::string cmd = "/usr/bin/python3 -c \"" + code + "\" '" + arg.string() + "' 2>&1";
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

class VaultReportsEndToEnd : public ::testing::Test {
 protected:
  qorv::testing::TempDir peers;
  std::unique_ptr<qorv::testing::SmtpSink> sink;
  std::unique_ptr<qorv::testing::FtpServer> ftp;
  std::unique_ptr<qorv::testing::PrivateCups> cups;
  RunningCollector c;

  ~VaultReportsEndToEnd() override {
    c.stop();
    unsetenv("CUPS_SERVER");
  }

  void start(const std::string& clock) {
    qorv::testing::SmtpSinkOptions so;
    so.refuse = {"refused@site.test"};
    sink = std::make_unique<qorv::testing::SmtpSink>(so);
    ASSERT_TRUE(sink->running()) << sink->error();
    fs::create_directories(peers / "vendor");
    fs::create_directories(peers / "roots" / "share");
    fs::create_directories(peers / "roots" / "copies");
    for (const char* f : {"dsmserv.opt", "devconfig.out", "volhist.out"})
      qorv::testing::write_all(peers / "roots" / "share" / f, std::string(f) + " of SRV1\n");
    qorv::testing::FtpServerOptions fo;
    fo.user = "vendor:vpw";
    ftp = std::make_unique<qorv::testing::FtpServer>((peers / "vendor").string(), fo);
    ASSERT_TRUE(ftp->running()) << ftp->error();

    // The print server's backend runs as another user: it must reach its folder.
    fs::permissions(peers.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                      fs::perms::others_read | fs::perms::others_exec);
    fs::create_directories(peers / "cups");
    cups = std::make_unique<qorv::testing::PrivateCups>(peers / "cups");
    ASSERT_TRUE(cups->running()) << cups->log();
    setenv("CUPS_SERVER", cups->socket().c_str(), 1);  // the collector inherits it

    CollectorSetup s;
    s.clock = clock;
    s.servers = {{"SRV1", 1671}};
    s.platform_extra = "vault_folders = " + (peers / "roots").string() + "\nftp_port = " + std::to_string(ftp->port()) + "\n";
    s.settings = [&](core::tsetrec& st) {
      st.smtp_host() = sink->host();
      st.smtp_port() = sink->port();
      st.sender() = "collector@site.test";
      st.vendor_ftp_host() = "127.0.0.1";
      st.vendor_ftp_user() = "vendor";
      st.vendor_ftp_password() = "vpw";
      st.vendor_upload_hour() = 10;
    };
    // A register already full: the new report's entry pushes the oldest out.
    s.files = [](const fs::path& data) {
      fs::create_directories(data / "SRV1" / "vault");
      std::string reg;
      for (int i = 0; i < 36; ++i) {
        const std::string name = fmt::format("checkout_report_202612010000{:02d}.htm", i);
        qorv::testing::write_all(data / "SRV1" / "vault" / name, "old");
        reg += "2026-12-01 00:00:00#old\xA4" + name + "\r\n";
      }
      qorv::testing::write_all(data / "SRV1" / "vault" / "checkout_report_list.txt", reg);
      qorv::testing::write_all(data / "movements.txt", "12,A00001,P,SRV1\r\n123,B00001,R,SRV1\r\n12,A00002,P,SRV1\r\n");
    };
    std::string err;
    ASSERT_TRUE(c.start(s, &err)) << err;
    ASSERT_TRUE(c.wait_trace("110 vaultmod SRV1 start ended", 120s));
    tvaultrec r = default_vaultrec(0);
    r.set_flag(25, 1);
    r.set_str(5, "ops@site.test,refused@site.test,lead@site.test");
    r.set_str(4, (peers / "roots" / "share").string());
    r.set_str(7, "dr@site.test");
    r.set_str(10, (peers / "roots" / "copies").string());
    r.set_flag(31, 1);
    r.set_flag(19, 1);
    ASSERT_EQ(RunningCollector::client().upload('D', r.image().str(), 63).text(), "OK");
  }
  core::ClientReply ask(std::vector<std::string> f) { return RunningCollector::ask(f); }
  std::string vtrace() const { return c.file("SRV1/vault/vault_trace.txt"); }
  std::vector<std::string> reports() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(c.data() / "SRV1" / "vault"))
      if (e.path().filename().string().rfind("checkout_report_2", 0) == 0) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
};

TEST_F(VaultReportsEndToEnd, ReportsPlanAndVendorUploadFromTheRealCollector) {
  start("2026-12-16T09:00:00 x60");
  if (HasFatalFailure()) return;
  // The vendor's movements for the hour's upload, and a customer whose file cannot be written.
  ask({"T", "", "C", "movements.txt"});
  EXPECT_EQ(ask({"O", "", "T"}).text(), "12,A00001,P,SRV1\r\n123,B00001,R,SRV1\r\n12,A00002,P,SRV1\r\n");
  fs::create_directories(peers / "vendor" / "123.txt");

  // A checkout job with nothing to take out still reports.
  ask({"P", "SRV1", "L", "VA_2000001.job", "JOB=1\r\nDESC=Night out\r\nACTIVE=0\r\nCOCOPY=NOSUCHPOOL\r\nCOWAIT=0\r\n"});
  ask({"V", "SRV1", "C", "VA_2000001.job"});
  ASSERT_TRUE(soon([&] { return vtrace().find("Ended reportcheckout") != std::string::npos; }, 300s)) << vtrace();
  ASSERT_TRUE(sink->wait_for(2, 30000));
  auto mails = sink->messages();
  ASSERT_EQ(mails.size(), 2u);
  EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"ops@site.test"});
  EXPECT_EQ(mails[1].rcpt_to, std::vector<std::string>{"lead@site.test"});
  EXPECT_NE(mails[0].header("Subject").find("Vaulting report (checkout) for SRV1 at "), std::string::npos);
  EXPECT_EQ(mails[0].header("Content-Type"), "text/html; charset=\"windows-1252\"");  // the body alone
  EXPECT_NE(c.file("maillog.txt").find("Checkout report for SRV1 had error sending to : refused@site.test"),
            std::string::npos);
  const auto saved = reports();
  ASSERT_EQ(saved.size(), 36u);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), "checkout_report_20261201000035.htm"), 0);  // the oldest went
  const std::string fresh = saved.back();
  const std::string reg = c.file("SRV1/vault/checkout_report_list.txt");
  EXPECT_EQ(reg.find("#Night out\xA4" + fresh + "\r\n"), reg.find('#'));
  ask({"V", "SRV1", "E", fresh});
  ASSERT_TRUE(sink->wait_for(4, 30000));
  EXPECT_EQ(sink->messages()[2].header("Subject"), "Vaulting report resent");

  // The check-out list and the vault log on the default printer.
  struct Print {
    const char* sub;
    const char* heading;
  } prints[] = {{"F", "Volumes to be removed from library for SRV1"}, {"G", "Vault log for SRV1"}};
  for (const auto& p : prints) {
    ask({"V", "SRV1", p.sub});
    std::string title;
    const std::string pdf = cups->take_job(60s, &title);
    ASSERT_FALSE(pdf.empty()) << p.sub << "\n" << cups->log();
    EXPECT_EQ(title, "Qorvane report");
    const std::string text = qorv::testing::pdf_text(pdf, peers.path());
    EXPECT_NE(text.find(p.heading), std::string::npos) << text;
    EXPECT_NE(text.find("Page : 1"), std::string::npos) << text;
  }

  // The recovery plan from the share folder, mailed with its archive and copied.
  EXPECT_EQ(ask({"U", "SRV1", "H"}).text(),
            "Testing Windows access connection\r\ndsmserv.opt fetched OK\r\ndevconfig.out fetched OK\r\n"
            "volhist.out fetched OK\r\nWindows access connection test is OK\r\n");
  ask({"V", "SRV1", "V"});
  ASSERT_TRUE(soon([&] { return vtrace().find("Ended buildrecoveryplan") != std::string::npos; }, 120s));
  const fs::path zip = c.data() / "SRV1" / "vault" / "recoveryplanfiles.zip";
  const std::string listing = run_python(
      "import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); print(' '.join(z.namelist())); "
      "t=z.read('recoveryplan.txt').decode('cp1252'); print('licenses' if 'Reregister your licenses' in t and "
      "'Last License Audit' in t and 'Server Name: SRV1' in t else t)",
      zip);
  EXPECT_EQ(listing, "recoveryplan.txt devcnfg.out volhist.out dsmserv.opt mark_destroyed.mac mark_readonly.mac "
                     "build_diskvol.mac restore_stg.mac\nlicenses\n");
  ASSERT_TRUE(sink->wait_for(5, 30000));
  const auto plan_mail = sink->messages()[4];
  EXPECT_EQ(plan_mail.rcpt_to, std::vector<std::string>{"dr@site.test"});
  bool attached = false;
  for (const auto& p : plan_mail.parts) attached = attached || p.filename == "recoveryplanfiles.zip";
  EXPECT_TRUE(attached);
  bool copied = false;
  for (const auto& e : fs::directory_iterator(peers / "roots" / "copies"))
    copied = copied || e.path().filename().string().rfind("recoveryplan_SRV1_20261216", 0) == 0;
  EXPECT_TRUE(copied);

  // At 10:00 the upload: customer 12 reaches the server, 123 fails and stays.
  ASSERT_TRUE(c.wait_trace("110 send_iron_mountain ended", 180s));
  EXPECT_EQ(qorv::testing::read_all(peers / "vendor" / "12.txt"), "12,A00002,P,SRV1\r\n12,A00001,P,SRV1\r\n");
  EXPECT_EQ(ask({"O", "", "T"}).text(), "123,B00001,R,SRV1\r\n");
  fs::remove(peers / "vendor" / "123.txt");
  ask({"T", "", "A"});
  EXPECT_EQ(qorv::testing::read_all(peers / "vendor" / "123.txt"), "123,B00001,R,SRV1\r\n");
  EXPECT_EQ(qorv::testing::read_all(peers / "vendor" / "12.txt"), "12,A00002,P,SRV1\r\n12,A00001,P,SRV1\r\n");
  EXPECT_EQ(ask({"O", "", "T"}).text(), "");
  const std::string uploads = c.file("ironm_ftp_list.txt");
  EXPECT_NE(uploads.find("ZZIron_Mountain_report_12_2026121610"), std::string::npos) << uploads;
  EXPECT_NE(uploads.find("ZZIron_Mountain_report_123_"), std::string::npos) << uploads;
  EXPECT_EQ(c.trace().find("vpw"), std::string::npos);
}

}  // namespace
}  // namespace qorv::vaulting

namespace qorv::vaulting {
namespace {

// The recovery plan by SFTP from the real collector: the host key in the data path's known-hosts
// file lets the fetch through; a changed key fails it with its fingerprint, and the plan is built
// from what is there.
TEST(VaultPlanSftpEndToEnd, KnownHostKeyFetchesAChangedOneFails) {
  qorv::testing::TempDir peers;
  fs::permissions(peers.path(), fs::perms::all);
  fs::create_directories(peers / "tsm");
  for (const char* f : {"dsmserv.opt", "devconfig.out", "volhist.out"})
    qorv::testing::write_all(peers / "tsm" / f, std::string(f) + " by sftp\n");
  qorv::testing::SftpServer sshd;
  ASSERT_TRUE(sshd.running()) << sshd.error();
  sshd.hand_over((peers / "tsm").string());
  RunningCollector c;
  CollectorSetup s;
  s.servers = {{"SRV1", 1681}};
  s.platform_extra = "sftp_port = " + std::to_string(sshd.port()) + "\n";
  s.files = [&](const fs::path& data) { qorv::testing::write_all(data / "secrets" / "known_hosts", sshd.known_hosts_line()); };
  std::string err;
  ASSERT_TRUE(c.start(s, &err)) << err;
  ASSERT_TRUE(c.wait_trace("110 vaultmod SRV1 start ended", 120s));
  tvaultrec r = default_vaultrec(0);
  r.set_flag(29, 1);
  r.set_flag(17, 1);
  r.set_str(1, qorv::testing::SftpServer::user());
  r.set_str(2, sshd.password());
  r.set_str(3, (peers / "tsm").string());
  ASSERT_EQ(RunningCollector::client().upload('D', r.image().str(), 63).text(), "OK");
  EXPECT_EQ(RunningCollector::ask({"U", "SRV1", "G"}).text(),
            "Testing SFTP connection\r\ndsmserv.opt fetched OK\r\ndevconfig.out fetched OK\r\nvolhist.out fetched OK\r\n"
            "FTP connection test is OK\r\n");
  RunningCollector::ask({"V", "SRV1", "V"});
  EXPECT_EQ(c.file("SRV1/vault/devcnfg.out"), "devconfig.out by sftp\n");
  const std::string listing = run_python("import sys,zipfile; print(' '.join(zipfile.ZipFile(sys.argv[1]).namelist()))",
                                         c.data() / "SRV1" / "vault" / "recoveryplanfiles.zip");
  EXPECT_EQ(listing.rfind("recoveryplan.txt devcnfg.out volhist.out dsmserv.opt ", 0), 0u) << listing;

  qorv::testing::write_all(c.data() / "secrets" / "known_hosts", sshd.other_key_line());
  qorv::testing::write_all(peers / "tsm" / "dsmserv.opt", "changed\n");
  RunningCollector::ask({"V", "SRV1", "V"});
  const std::string t = c.file("SRV1/vault/vault_trace.txt");
  EXPECT_NE(t.find("host key not known for 127.0.0.1 : SHA256:"), std::string::npos);
  EXPECT_NE(t.find("(changed)"), std::string::npos);
  EXPECT_EQ(c.file("SRV1/vault/dsmserv.opt"), "dsmserv.opt by sftp\n");  // what was there stays in the plan
  EXPECT_EQ(t.find(sshd.password()), std::string::npos);
}

}  // namespace
}  // namespace qorv::vaulting
