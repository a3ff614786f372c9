// Download names against the data folder: what lies beneath the folder is handed out, the way out
// of it and the collector's own files (by name, link or hard link) never are; and the file reads.
#include "core/protocol/download_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/records/records_test_fixture.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;

class DownloadFiles : public RecordsTest {
 protected:
  DownloadFiles() {
    for (const char* f : {"settings.dat", "servrec.dat", "instancekey.txt", "platform.conf", "custtext1.txt",
                          "secrets/portal.secret", "client/dsm.sys", "SRV1/qorv_alert.cmd", "SRV1/notepad.txt",
                          "Settings.dat", "my report \"1\".txt"}) {
      fs::create_directories((dir / f).parent_path());
      testing::write_all(dir / f, std::string("content of ") + f);
    }
  }
  std::string base() const { return dir.str(); }
};

TEST_F(DownloadFiles, OwnFilesAndTheWayOutAreRefused) {
  fs::create_symlink(dir / "settings.dat", dir / "harmless.txt");
  fs::create_symlink(dir / "secrets", dir / "SRV1" / "keys");
  fs::create_directory_symlink("/etc", dir / "etc");
  ASSERT_EQ(::link((dir / "servrec.dat").c_str(), (dir / "copy.dat").c_str()), 0);
  struct Case {
    std::string name;
    bool served;
  } cases[] = {
      {"custtext1.txt", true},
      {"SRV1/notepad.txt", true},
      {"SRV1\\notepad.txt", true},
      {"my report \"1\".txt", true},  // quotes and blanks are only characters of a name here
      {"Settings.dat", true},         // another file on this system
      {"missing.txt", true},          // confined; the read tells it is missing
      {"settings.dat", false},
      {"servrec.dat", false},
      {"instancekey.txt", false},
      {"platform.conf", false},
      {"settings.dat.tmpAb12Cd", false},
      {"client/dsm.sys", false},
      {"client", false},
      {"secrets/portal.secret", false},
      {"SRV1/qorv_alert.cmd", false},
      {"SRV1/../settings.dat", false},
      {"..\\settings.dat", false},
      {"../etc/passwd", false},
      {"/etc/passwd", false},
      {"C:\\boot.ini", false},
      {"harmless.txt", false},     // a link to settings.dat
      {"SRV1/keys/portal.secret", false},
      {"etc/passwd", false},       // a link out of the folder
      {"copy.dat", false},         // a hard link to servrec.dat
      {"", false},
      {"a\nb", false},
  };
  for (const auto& c : cases) {
    std::string why;
    const std::optional<std::string> p = download_path(base(), c.name, &why);
    EXPECT_EQ(p.has_value(), c.served) << c.name << " : " << why;
    if (!c.served) {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
  // The check holds whatever folder the name was joined to (a report folder set to the data path).
  EXPECT_TRUE(is_collector_own_file(base() + "SRV1/../servrec.dat"));
  EXPECT_FALSE(is_collector_own_file(base() + "SRV1/notepad.txt"));
}

TEST_F(DownloadFiles, ReadsOnlyPlainFiles) {
  std::string out, why;
  EXPECT_EQ(read_download_file(base() + "custtext1.txt", 1000, out, &why), FileRead::Done);
  EXPECT_EQ(out, "content of custtext1.txt");
  EXPECT_EQ(read_download_file(base() + "custtext1.txt", 7, out, &why), FileRead::Done);
  EXPECT_EQ(out, "content");
  EXPECT_EQ(read_download_file(base() + "nothing.txt", 1000, out, &why), FileRead::Missing);
  EXPECT_EQ(read_download_file(base() + "nothing/x.txt", 1000, out, &why), FileRead::Missing);
  EXPECT_EQ(read_download_file(base() + "SRV1", 1000, out, &why), FileRead::Failed);
  // A pipe would hold the connection until a writer came: it is not read.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(read_download_file(base() + "pipe", 1000, out, &why), FileRead::Failed);
  EXPECT_EQ(why, "not a plain file");
  EXPECT_TRUE(out.empty());
}

TEST_F(DownloadFiles, ReportFolderFromTheSettings) {
  setrec().update([](tsetrec& s) { s.str[12] = "/srv/reports\\monthly"; });
  EXPECT_EQ(report_folder_path(), "/srv/reports/monthly/");
  setrec().update([](tsetrec& s) { s.str[12] = "/srv/r\xe9ports/"; });
  EXPECT_EQ(report_folder_path(), "/srv/r\xc3\xa9ports/");
  setrec().update([](tsetrec& s) { s.str[12].clear(); });
  EXPECT_EQ(report_folder_path(), "");
}

}  // namespace
}  // namespace qorv::core
