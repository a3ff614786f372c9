// The vendor list upload against a real FTP server: customers apart, newest first, a copy
// registered, only plain customer numbers sent, and a failure then a resend that repeats nothing.
#include "vaulting/vendor_upload.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/records/settings_record.h"
#include "testsupport/ftp_server.h"
#include "testsupport/sftp_server.h"
#include "vaulting/vault_test_fixture.h"
#include "vaulting/vendor_list.h"

namespace qorv::vaulting {
namespace {

namespace fs = std::filesystem;

// Checks the name rules, then runs whole uploads against a local FTP or SFTP server. The server's
// folder is "vendor" inside the temporary data folder, so tests read what arrived like any local
// file. The fixture creates the program-wide list that add_vendor_line fills, and settings and
// platform.conf must be written before send_iron_mountain reads them. The fake clock stands at
// 06:00, so copies made by these uploads carry the stamp 202612160600.
TEST(VendorNames, CustomersAndCopies) {
  for (const char* ok : {"12", "ACME-1", "a_b.c"}) EXPECT_TRUE(is_plain_customer(ok)) << ok;
  for (const char* bad : {"", ".", "..", "../x", "a/b", "a b", "a\\b"}) EXPECT_FALSE(is_plain_customer(bad)) << bad;
  EXPECT_TRUE(is_vendor_report_name("Iron_Mountain_report_12_202612160600.txt"));
  EXPECT_TRUE(is_vendor_report_name("Iron_Mountain_report_12_202612160600-2.txt"));
  // A counter starting with 0 is not cut off, so the 12 characters before ".txt" contain the dash
  // and fail as a stamp.
  EXPECT_FALSE(is_vendor_report_name("Iron_Mountain_report_12_202612160600-0.txt"));
  EXPECT_FALSE(is_vendor_report_name("Iron_Mountain_report_12_202612160600-.txt"));
  // In turn: 11 digits, ".." as customer, an empty customer, a foreign name and a wrong ending.
  for (const char* bad : {"Iron_Mountain_report_12_20261216060.txt", "Iron_Mountain_report_.._202612160600.txt",
                          "Iron_Mountain_report__202612160600.txt", "settings.dat", "Iron_Mountain_report_1_202612160600.htm"})
    EXPECT_FALSE(is_vendor_report_name(bad)) << bad;
}

class VendorUpload : public VaultTest {
 protected:
  VendorUpload() {
    fs::create_directories(dir / "vendor");
    create_vendor_list();
  }
  ~VendorUpload() override {
    // Freeing also saves the list, so it has to happen here, while the base class still holds the
    // temporary folder.
    free_vendor_list();
    core::setrec().set(core::tsetrec{});
  }
  // The host can be replaced on its own, which lets a test name the placeholder while a working
  // server is listening.
  void point_at(const testing::FtpServer& ftp, const std::string& host = "127.0.0.1") {
    core::tsetrec s = core::default_setrec();
    s.vendor_ftp_host() = host;
    s.vendor_ftp_user() = "vendor";
    s.vendor_ftp_password() = "pw";
    core::setrec().set(s);
    write("platform.conf", "ftp_port = " + std::to_string(ftp.port()) + "\n");
  }
  std::string remote(const std::string& n) const { return has("vendor/" + n) ? file("vendor/" + n) : "<none>"; }
  int copies() const {
    int n = 0;
    // The iterator does not go into subfolders, so files in "vendor" are not counted.
    for (const auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename().string().rfind("Iron_Mountain_report_", 0) == 0) ++n;
    return n;
  }
};

TEST_F(VendorUpload, EachCustomerGetsItsOwnLinesNewestFirst) {
  testing::FtpServer ftp((dir / "vendor").string(), {.user = "vendor:pw"});
  ASSERT_TRUE(ftp.running()) << ftp.error();
  point_at(ftp);
  // A remote file that already has content shows that the upload appends instead of replacing.
  write("vendor/12.txt", "12,OLD,P,SRV1\r\n");
  // "123" begins with "12", so a match by prefix instead of by whole field would mix the two
  // customers.
  for (const char* l : {"12,A00001,P,SRV1", "123,B00001,P,SRV1", "12,A00002,R,SRV2", "../x,C00001,P,SRV1"})
    add_vendor_line(l);
  send_iron_mountain();
  EXPECT_EQ(remote("12.txt"), "12,OLD,P,SRV1\r\n12,A00002,R,SRV2\r\n12,A00001,P,SRV1\r\n");
  EXPECT_EQ(remote("123.txt"), "123,B00001,P,SRV1\r\n");
  EXPECT_EQ(vendor_lines(), std::vector<std::string>{"../x,C00001,P,SRV1"});
  EXPECT_EQ(file("Iron_Mountain_report_12_202612160600.txt"), "12,A00002,R,SRV2\r\n12,A00001,P,SRV1\r\n");
  const std::string reg = file("ironm_ftp_list.txt");
  // "12" is sent first and "123" second; each entry goes in at the front, so "123" stands on top.
  EXPECT_EQ(reg, "2026-12-16 06:00:00ZZIron_Mountain_report_123_202612160600.txt\r\n"
                 "2026-12-16 06:00:00ZZIron_Mountain_report_12_202612160600.txt\r\n");
  EXPECT_NE(file("qorv_trace.txt").find("is not a plain name, it stays : ../x,C00001,P,SRV1"), std::string::npos);
}

TEST_F(VendorUpload, AFailureThenAResendSendsEveryMovementOnce) {
  testing::FtpServer ftp((dir / "vendor").string(), {.user = "vendor:pw"});
  ASSERT_TRUE(ftp.running()) << ftp.error();
  point_at(ftp);
  fs::create_directories(dir / "vendor" / "123.txt");  // the append to it fails
  for (const char* l : {"12,A00001,P,SRV1", "123,B00001,P,SRV1"}) add_vendor_line(l);
  // "12" sorts before "123", so it is already sent when the append for "123" fails.
  send_iron_mountain();
  EXPECT_EQ(remote("12.txt"), "12,A00001,P,SRV1\r\n");
  EXPECT_EQ(vendor_lines(), std::vector<std::string>{"123,B00001,P,SRV1"});
  EXPECT_EQ(copies(), 1);
  EXPECT_NE(file("ironm_ftp_list.txt").find("Iron_Mountain_report_12_"), std::string::npos);
  fs::remove(dir / "vendor" / "123.txt");
  add_vendor_line("12,A00003,P,SRV1");
  // Sends the new line of "12" and the line of "123" left from the failed run. With the first copy
  // that makes 1 + 2 = 3 copies.
  send_iron_mountain();
  EXPECT_EQ(remote("12.txt"), "12,A00001,P,SRV1\r\n12,A00003,P,SRV1\r\n");
  EXPECT_EQ(remote("123.txt"), "123,B00001,P,SRV1\r\n");
  EXPECT_TRUE(vendor_lines().empty());
  // The second upload of customer 12 in the same minute has a copy of its own.
  EXPECT_EQ(copies(), 3);
  EXPECT_EQ(file("Iron_Mountain_report_12_202612160600.txt"), "12,A00001,P,SRV1\r\n");
  EXPECT_EQ(file("Iron_Mountain_report_12_202612160600-2.txt"), "12,A00003,P,SRV1\r\n");
  EXPECT_NE(file("ironm_ftp_list.txt").find("ZZIron_Mountain_report_12_202612160600-2.txt"), std::string::npos);
}

TEST_F(VendorUpload, SftpAppendsASecondUpload) {
  testing::SftpServer sshd((dir / "vendor").string());
  ASSERT_TRUE(sshd.running()) << sshd.error();
  fs::permissions(dir.path(), fs::perms::all);
  sshd.hand_over((dir / "vendor").string());
  core::tsetrec s = core::default_setrec();
  s.vendor_ftp_host() = "127.0.0.1";
  s.vendor_ftp_user() = testing::SftpServer::user();
  s.vendor_ftp_password() = sshd.password();
  // A nonzero value selects SFTP and with it sftp_port instead of ftp_port.
  s.vendor_sftp() = 1;
  core::setrec().set(s);
  write("known_hosts", sshd.known_hosts_line());
  write("platform.conf", "sftp_port = " + std::to_string(sshd.port()) + "\nsftp_known_hosts = " +
                             (dir / "known_hosts").string() + "\n");
  // OpenSSH may ignore the append flag: the second upload must not replace the first.
  add_vendor_line("12,A00001,P,SRV1");
  send_iron_mountain();
  add_vendor_line("12,A00002,P,SRV1");
  send_iron_mountain();
  EXPECT_TRUE(vendor_lines().empty()) << file("qorv_trace.txt");
  EXPECT_EQ(remote("12.txt"), "12,A00001,P,SRV1\r\n12,A00002,P,SRV1\r\n");
}

TEST_F(VendorUpload, ThePlaceholderHostConnectsNowhereAndTheRegisterDeletesOnlyCopies) {
  testing::FtpServer ftp((dir / "vendor").string(), {.user = "vendor:pw"});
  ASSERT_TRUE(ftp.running()) << ftp.error();
  point_at(ftp, "ftp.example.com");
  add_vendor_line("12,A00001,P,SRV1");
  send_iron_mountain();
  // The placeholder makes the run return before it connects, and the line stays. The second half
  // needs it, since an empty list would return before the register is trimmed.
  EXPECT_EQ(vendor_lines().size(), 1u);
  EXPECT_EQ(remote("12.txt"), "<none>");

  point_at(ftp);
  std::string reg;
  // Entries 0 to 38 name real copies and the last, oldest one names settings.dat. Trimming 40 to
  // 35 drops that entry and 38 to 35, deleting four copies and leaving 0 to 34.
  for (int i = 0; i < 40; ++i) {
    const std::string name = fmt::format("Iron_Mountain_report_7_2026120100{:02d}.txt", i);
    if (i < 39) write(name, "x");
    // "d t" stands where the date and time go; trimming reads only what follows "ZZ".
    reg += "d tZZ" + (i == 39 ? std::string("settings.dat") : name) + "\r\n";
  }
  write("settings.dat", "keep");
  write("ironm_ftp_list.txt", reg);
  send_iron_mountain();
  EXPECT_EQ(file("settings.dat"), "keep");
  EXPECT_EQ(copies(), 35 + 1);  // four old copies gone, one new
  EXPECT_FALSE(has("Iron_Mountain_report_7_202612010038.txt"));
  EXPECT_TRUE(has("Iron_Mountain_report_7_202612010034.txt"));
}

}  // namespace
}  // namespace qorv::vaulting
