// The file reads of downloads: plain files only, never a hard link to one of the collector's own.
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

TEST_F(DownloadFiles, AHardLinkToAnOwnFileIsNotRead) {
  // Another name for a secret, in a server folder and in the report folder: the open file is
  // compared by identity, whatever its name says.
  fs::create_directories(dir / "myfiles");
  for (const char* link : {"SRV1/data.txt", "myfiles/key.pdf"})
    ASSERT_EQ(::link((dir / "secrets/portal.secret").c_str(), (dir / link).c_str()), 0) << link;
  ASSERT_EQ(::link((dir / "settings.dat").c_str(), (dir / "SRV1/copy.txt").c_str()), 0);
  ASSERT_EQ(::link((dir / "custtext1.txt").c_str(), (dir / "SRV1/custtext1.txt").c_str()), 0);
  std::string out, why;
  for (const char* link : {"SRV1/data.txt", "myfiles/key.pdf", "SRV1/copy.txt"}) {
    EXPECT_EQ(read_download_file(base() + link, 1000, out, &why), FileRead::Failed) << link;
    EXPECT_EQ(why, "the file is one of the collector's own files");
    EXPECT_TRUE(out.empty());
  }
  // A hard link between two ordinary files is read.
  EXPECT_EQ(read_download_file(base() + "SRV1/custtext1.txt", 1000, out, &why), FileRead::Done);
  EXPECT_EQ(out, "content of custtext1.txt");
}

}  // namespace
}  // namespace qorv::core
