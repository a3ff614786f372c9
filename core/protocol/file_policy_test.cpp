// The client file rule against a data folder: what lies beneath a command's folder is handed
// out, the way out of it and the collector's own files (by name, link or hard link) never are;
// the record files and logs are never changed; the report folder and its file names.
#include "core/protocol/file_policy.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "core/records/records_test_fixture.h"
#include "core/records/server_record.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;

class FilePolicy : public RecordsTest {
 protected:
  FilePolicy() {
    for (const char* f : {"settings.dat", "servrec.dat", "instancekey.txt", "platform.conf", "custtext1.txt",
                          "secrets/portal.secret", "client/dsm.sys", "SRV1/qorv_alert.cmd", "SRV1/notepad.txt",
                          "SRV1/locsetrec.dat", "my report \"1\".txt", "errorlog.txt", "myfiles/trend.pdf"}) {
      fs::create_directories((dir / f).parent_path());
      testing::write_all(dir / f, std::string("content of ") + f);
    }
  }
  std::string base() const { return dir.str(); }
  void report_folder(const std::string& m) {
    setrec().update([&](tsetrec& s) { s.report_folder() = m; });
  }
};

TEST_F(FilePolicy, OwnFilesAndTheWayOutAreRefused) {
  fs::create_symlink(dir / "settings.dat", dir / "harmless.txt");
  fs::create_symlink(dir / "secrets", dir / "SRV1" / "keys");
  fs::create_directory_symlink("/etc", dir / "etc");
  ASSERT_EQ(::link((dir / "servrec.dat").c_str(), (dir / "copy.txt").c_str()), 0);
  ASSERT_EQ(::link((dir / "secrets/portal.secret").c_str(), (dir / "SRV1/data.txt").c_str()), 0);
  struct Case {
    std::string name;
    bool served;
  } cases[] = {
      {"custtext1.txt", true},
      {"SRV1/notepad.txt", true},
      {"SRV1\\notepad.txt", true},
      {"my report \"1\".txt", true},  // quotes and blanks are only characters of a name here
      {"missing.txt", true},          // confined; the read tells it is missing
      {"errorlog.txt", true},         // logs may be read
      {"settings.dat", false},
      {"Settings.dat", false},        // the collector's own names are compared without case
      {"servrec.dat", false},
      {"instancekey.txt", false},
      {"platform.conf", false},
      {"dreprec.dat", false},
      {"settings.dat.tmpAb12Cd", false},
      {"client/dsm.sys", false},
      {"client", false},
      {"secrets/portal.secret", false},
      {"SRV1/qorv_alert.cmd", false},
      {"SRV1/locsetrec.dat", false},
      {"SRV1/../settings.dat", false},
      {"..\\settings.dat", false},
      {"../etc/passwd", false},
      {"/etc/passwd", false},
      {"C:\\boot.ini", false},
      {"harmless.txt", false},  // a link to settings.dat
      {"SRV1/keys/portal.secret", false},
      {"etc/passwd", false},    // a link out of the folder
      {"copy.txt", false},      // a hard link to servrec.dat
      {"SRV1/data.txt", false}, // a hard link to a secret
      {"", false},
      {"a\nb", false},
  };
  for (const auto& c : cases) {
    std::string why;
    const std::optional<std::string> p = client_file("X/Z/A", "", c.name, &why);
    EXPECT_EQ(p.has_value(), c.served) << c.name << " : " << why;
    if (!c.served) {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
  // The check holds whatever folder the name was joined to (a report folder set to the data path).
  EXPECT_TRUE(is_collector_own_file(base() + "SRV1/../servrec.dat"));
  EXPECT_FALSE(is_collector_own_file(base() + "SRV1/notepad.txt"));
}

TEST_F(FilePolicy, TheCollectorsOwnFilesByPath) {
  for (const char* n : {"settings.dat", "SERVREC.DAT", "client/dsm.sys", "client", "secrets/x", "platform.conf",
                        "instancekey.txt", "vaultarr.dat", "SRV1/qorv_alert.cmd", "SRV1/sub/qorv_alert.cmd",
                        "SRV1/Qorv_Data.da4", "SRV1/qorv_data.dax", "SRV1/min15.da3", "SRV1/locsetrec.dat"})
    EXPECT_TRUE(is_collector_own_file(base() + n)) << n;
  for (const char* n : {"a.nos", "SRV1/settings.dat", "clients/x", "auditcurrent.txt", "custtext1.txt",
                        "SRV1/nc_a.txt", "SRV1/qorv_alert.txt", "SRV1/evgrid.dat", "SRV1/sub/locsetrec.dat"})
    EXPECT_FALSE(is_collector_own_file(base() + n)) << n;
}

TEST_F(FilePolicy, EachCommandTouchesOnlyWhatItsRowAllows) {
  tservrec r = servarr().get(0);
  r.inuse = 1;
  r.name() = "SRV1";
  servarr().set(0, r);
  report_folder(base() + "myfiles/");
  struct Case {
    const char* command;
    const char* name;
    const char* why;  // nullptr: allowed
  } cases[] = {
      {"X/Z/F", "trend.pdf", nullptr},
      {"X/Z/F", "Trend.XLSX", nullptr},
      {"Y/I", "old.csv", nullptr},
      {"O/P", "x.rtf", nullptr},
      {"X/Z/F", "notes.txt", "not a report file name"},
      {"X/Z/F", "../settings.dat", "not a report file name"},
      {"X/Z/F", "sub/x.pdf", "not a report file name"},
      {"Y/I", "../SRV1/locsetrec.dat", "not a report file name"},
      {"Y/I", ".pdf", "not a report file name"},
      {"P/G", "weekly.re1", nullptr},
      {"P/G", "Weekly.REA", nullptr},
      {"P/G", "notes.txt", "not a report job file name"},
      {"P/G", "sub/x.reb", "not a report job file name"},
      {"P/E", "custom.txt", nullptr},
      {"P/E", "errorlog.txt", "the name is one of the collector's record files or logs"},
      {"P/E", "nodes.dat", "the name is one of the collector's record files or logs"},
      {"Y/B", "SRV1/evgrid.dat", "the name is one of the collector's record files or logs"},
      {"Y/B", "settings.dat", "the name is one of the collector's own files"},
      {"P/N", "nc_NODE1.txt", nullptr},
      {"P/N", "comments.txt", nullptr},
      {"P/N", "locsetrec.dat", "the name is one of the collector's own files"},
      {"P/N", "../settings.dat", "the name leads out of its folder"},
      {"Y/C", "qorv_alert.cmd", "the name is one of the collector's own files"},
      {"O/Y", "notepad.txt", nullptr},
      {"O/Y", "locsetrec.dat", "the name is one of the collector's own files"},
      {"Q/B", "/etc/passwd", "the name leads out of its folder"},
      {"K", "nodelist.dat", "the command names no file"},
  };
  for (const Case& c : cases) {
    std::string why;
    const std::optional<std::string> p = client_file(c.command, "SRV1", c.name, &why);
    EXPECT_EQ(p.has_value(), c.why == nullptr) << c.command << " " << c.name << " : " << why;
    if (c.why) {
      EXPECT_EQ(why, c.why) << c.command << " " << c.name;
    }
  }
  EXPECT_EQ(client_file("O/Y", "../x", "notepad.txt", nullptr), std::nullopt);  // no such server folder
  // Every command of the table names its own row.
  for (const FileRule& r : file_rules()) EXPECT_EQ(file_rule(r.command), &r) << r.command;
}

TEST_F(FilePolicy, TheReportFolderLiesInTheDataPathOrAReportRoot) {
  testing::TempDir root;
  fs::create_directories(root / "monthly");
  testing::write_all(dir / "platform.conf", "report_roots = " + root.str() + "\n");
  struct Case {
    std::string folder;
    bool allowed;
  } cases[] = {
      {"", true},  // not set
      {base() + "myfiles/", true},
      {base() + "myfiles\\sub", true},
      {base(), true},
      {root.str(), true},
      {root.str() + "monthly", true},
      {"/", false},
      {"/etc/", false},
      {base() + "myfiles/../..", false},
      {base() + "secrets/", false},
      {base() + "client", false},
      {"myfiles/", false},           // never relative to the working folder
      {"C:\\reports\\", false},
      {root.str() + "../", false},
  };
  for (const Case& c : cases) {
    std::string why;
    EXPECT_EQ(report_folder_allowed(c.folder, &why), c.allowed) << c.folder << " : " << why;
    if (!c.allowed) {
      EXPECT_FALSE(why.empty()) << c.folder;
    }
  }
  // A link inside the data path that leads out of it does not make an allowed folder.
  fs::create_directory_symlink("/etc", dir / "etc");
  EXPECT_FALSE(report_folder_allowed(base() + "etc/", nullptr));

  // The path the commands use: with its "/", UTF-8 on disk; empty when not set or not allowed.
  report_folder(base() + "myfiles\\monthly");
  EXPECT_EQ(report_folder_path(), base() + "myfiles/monthly/");
  report_folder(root.str() + "r\xe9ports");
  EXPECT_EQ(report_folder_path(), root.str() + "r\xc3\xa9ports/");
  report_folder("/");
  EXPECT_EQ(report_folder_path(), "");
  report_folder("");
  EXPECT_EQ(report_folder_path(), "");
}

TEST_F(FilePolicy, ListingsShowOnlyWhatTheCommandMayTouch) {
  report_folder(base() + "myfiles/");
  for (const char* f : {"myfiles/a.xlsx", "myfiles/notes.txt", "myfiles/b.CSV", "job.re1"})
    testing::write_all(dir / f, "x");
  EXPECT_EQ(report_folder_names(), (std::vector<std::string>{"a.xlsx", "b.CSV", "trend.pdf"}));
  report_folder("/");
  EXPECT_EQ(report_folder_names(), std::nullopt);

  const auto all = data_file_names("*");
  ASSERT_TRUE(all.has_value());
  for (const char* own : {"settings", "servrec", "platform", "instancekey"})
    EXPECT_EQ(std::count(all->begin(), all->end(), own), 0) << own;
  EXPECT_EQ(std::count(all->begin(), all->end(), "job"), 1);
  EXPECT_EQ(data_file_names("client/*"), std::nullopt);
  EXPECT_EQ(data_file_names("secrets/*"), std::nullopt);
  EXPECT_EQ(data_file_names("../*"), std::nullopt);
}

}  // namespace
}  // namespace qorv::core
