// The node family through the command server: node comments written, read, listed and deleted,
// the I/O error rows, the file-name lists, and the names that no file command may touch.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/nodes/node_comments.h"
#include "core/protocol/command_server_test_env.h"
#include "core/records/settings_record.h"
#include "platform/text/format_settings.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;
using testenv::is_refusal;
using testenv::nul_text;
using testing::read_all;
using testing::write_all;

// The tests send commands to the server SERVER1, whose folder lies in the data path chan.dir. They
// check both the reply and the files on disk, since a reply alone does not show what was written
// or deleted.
class NodeCommandsTest : public testenv::ServerTest {
 protected:
  NodeCommandsTest() { fs::create_directories(chan.dir / "SERVER1"); }
  // The node comments of slot 0 and the settings record are global and outlive the fixture.
  // Without this reset, the report folder set by one test would still hold in the next.
  ~NodeCommandsTest() override {
    settle();
    free_node_comments(0);
    setrec().update([](tsetrec& s) { s.report_folder().clear(); });
  }
  fs::path srv() const { return chan.dir / "SERVER1"; }
};

TEST_F(NodeCommandsTest, NodeCommentWrittenReadListedAndDeleted) {
  EXPECT_EQ(ask("P", "SERVER1", "n", "nc_NODE1.txt", "Owner: ops\r\nCall first").text(), "OK");
  // Built after the write, so the comparisons below hold only if now() gives the same stamp text
  // as it did during the save.
  const std::string stamp = platform::format_stamp(platform::now(), platform::format_settings());
  EXPECT_EQ(read_all(srv() / "nc_NODE1.txt"), "Owner: ops\r\nCall first\r\n$" + stamp + "  ADMIN\r\n");
  // O/U drops the stamp line and appends #7; Q/L shows the rebuilt list.
  EXPECT_EQ(ask("O", "SERVER1", "U", "nc_NODE1.txt").text(), "Owner: ops\r\nCall first\r\n\a");
  // The row holds the node name (the file name without "nc_" and ".txt"), the first line with a
  // mark that more follow, and the stamp without its "$". Each field ends in #7 and the row in #6.
  EXPECT_EQ(ask("Q", "SERVER1", "l").payload, "NODE1\aOwner: ops (more lines...)\a" + stamp + "  ADMIN\a\x06");
  // A last line that is no stamp stays; a missing file is an empty text.
  write_all(srv() / "nc_OLD.txt", "one\r\ntwo\r\n");
  EXPECT_EQ(ask("O", "SERVER1", "U", "nc_OLD.txt").text(), "one\r\ntwo\r\n\a");
  EXPECT_EQ(ask("O", "SERVER1", "U", "nc_NONE.txt").text(), "\a");
  // Y/C deletes and, for a node comment file, rebuilds the list.
  EXPECT_EQ(ask("Y", "SERVER1", "C", "", "nc_NODE1.txt").text(), "OK");
  EXPECT_FALSE(fs::exists(srv() / "nc_NODE1.txt"));
  // OLD shows up now because deleting nc_NODE1.txt reloaded the folder. Its last line is no stamp,
  // so a fixed text stands in the stamp's place.
  EXPECT_EQ(ask("Q", "SERVER1", "L").payload, "OLD\aone (more lines...)\aSaved by a previous version\a\x06");
  EXPECT_EQ(ask("Y", "SERVER1", "C", "", "nc_gone.txt").text(), "OK");  // a missing file is skipped
  // The name holds no "nc_", so Y/C deletes the file without reloading the comments.
  write_all(srv() / "notes.txt", "x");
  EXPECT_EQ(ask("Y", "SERVER1", "c", "", "notes.txt").text(), "OK");
  EXPECT_FALSE(fs::exists(srv() / "notes.txt"));
}

TEST_F(NodeCommandsTest, IoErrorRows) {
  EXPECT_EQ(ask("Q", "SERVER1", "E").head.len, 0);  // no file yet
  // Each row ends in #6, and the reply drops the CR LF after it. When changing the texts, note
  // that a digit or a letter from a to f right after \x06 would be read as part of the escape.
  write_all(srv() / "ioerror45.txt", "2026-12-16 01:00:00\aLIB1\a\aANR8300E\atext\a\x06\r\nsecond\a\x06\r\n");
  EXPECT_EQ(ask("Q", "SERVER1", "e").payload, "2026-12-16 01:00:00\aLIB1\a\aANR8300E\atext\a\x06second\a\x06");
  EXPECT_EQ(ask("Q", "NOSUCH", "E").head.len, 0);
}

TEST_F(NodeCommandsTest, FileNameLists) {
  // The mixed case covers both matching and order: auditcurrent comes before AUDITX, which a plain
  // byte order would turn round.
  for (const char* f : {"audit20261201.txt", "AUDITX.TXT", "auditcurrent.txt", "other.txt", "a.nos", "b.NOS",
                        "v1.vms", "job1.re1", "settings.dat", "servrec.dat", "platform.conf", "instancekey.txt",
                        "plain"})
    write_all(chan.dir / f, "x");
  fs::create_directories(chan.dir / "tsmsupport");
  fs::create_directories(chan.dir / "sub");
  fs::create_directories(chan.dir / "client");
  write_all(chan.dir / "tsmsupport" / "s1.tx1", "x");
  write_all(chan.dir / "tsmsupport" / "s2.tx2", "x");
  // Found only by a pattern that names the folder: "*.re1" gives job1 alone, so a pattern does not
  // reach into subfolders.
  write_all(chan.dir / "sub" / "in.re1", "x");
  write_all(chan.dir / "client" / "dsm.sys", "x");
  struct Case {
    const char* sub;
    std::string p2;
    std::string text;
  } cases[] = {
      {"E", "", "audit20261201\r\nauditcurrent\r\nAUDITX\r\n"},
      {"h", "", "s1\r\n"},
      {"J", "A", "a\r\nb\r\n"},
      {"J", "b", "v1\r\n"},
      {"J", "C", ""},
      {"I", "*.re1", "job1\r\n"},
      {"I", "sub\\*.re1", "in\r\n"},
      {"I", "*.dat", ""},  // the collector's own records are not listed
      {"I", "../*", ""},
      {"I", "/etc/*", ""},
      {"I", "client/*", ""},
      {"I", "CLIENT\\*", ""},
      {"I", "secrets/*", ""},
      {"I", "sub/../../*", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ask("O", "", c.sub, c.p2).text(), c.text) << c.sub << " " << c.p2;
  // The reply to a refused pattern is as empty as that to one without a match; only the log shows
  // that it was refused.
  EXPECT_NE(error_text().find("O/I refused \"../*\" : not a pattern of the data path's files"), std::string::npos);
  const std::string all = ask("O", "", "I", "*").text();
  EXPECT_NE(all.find("\r\njob1\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\r\nother\r\n"), std::string::npos) << all;
  EXPECT_NE(all.find("\r\n\r\n"), std::string::npos) << all;  // "plain" has no "." and gives an empty name
  for (const char* own : {"settings", "servrec", "platform", "instancekey", "dsm"})
    EXPECT_EQ(all.find(std::string("\n") + own + "\r"), std::string::npos) << own;

  // O/P: the report folder's names with extension.
  fs::create_directories(chan.dir / "myfiles");
  write_all(chan.dir / "myfiles" / "r1.pdf", "x");
  write_all(chan.dir / "myfiles" / "R0.xlsx", "x");
  write_all(chan.dir / "myfiles" / "noext", "x");
  setrec().update([&](tsetrec& s) { s.report_folder() = chan.dir.str() + "myfiles/"; });
  EXPECT_EQ(ask("O", "", "P").text(), "R0.xlsx\r\nr1.pdf\r\n");  // report files only
  // The data path is an allowed report folder, so here only the file name rule keeps other files
  // out of the list.
  setrec().update([&](tsetrec& s) { s.report_folder() = chan.dir.str(); });  // the data path itself
  const std::string in_data = ask("O", "", "P").text();
  EXPECT_EQ(in_data.find("a.nos"), std::string::npos);
  EXPECT_EQ(in_data.find("settings.dat"), std::string::npos);
  // The last one is refused although the data path has a folder myfiles: a report folder must be
  // an absolute path.
  for (const std::string& bad : {chan.dir.str() + "client/", chan.dir.str() + "secrets/", std::string(""),
                                std::string("myfiles\\")}) {
    setrec().update([&](tsetrec& s) { s.report_folder() = bad; });
    EXPECT_EQ(ask("O", "", "P").text(), "") << bad;
  }
}

TEST_F(NodeCommandsTest, HostileNamesAreRefusedAndChangeNothing) {
  write_all(chan.dir / "settings.dat", "settings");
  write_all(chan.dir / "servrec.dat", "servers");
  fs::create_directories(chan.dir / "secrets");
  write_all(chan.dir / "secrets" / "key", "secret");
  // Each file holds its own name, so the loop at the end can check the contents without keeping a
  // copy.
  for (const char* f : {"qorv_alert.cmd", "qorv_data.da4", "min15.da3", "locsetrec.dat"}) write_all(srv() / f, f);
  fs::create_directories(srv() / "sub");
  const char* names[] = {"../settings.dat", "..\\servrec.dat", "/etc/hostname", "C:\\x.txt", "sub/../../servrec.dat",
                         "../secrets/key", "qorv_alert.cmd", "QORV_ALERT.CMD", "qorv_data.da4", "min15.da3",
                         "locsetrec.dat", "", "a\nb"};
  // Each name goes through delete, read and write. The two changing commands answer with the
  // refusal, while the read answers an empty text and leaves the reason to the log.
  for (const char* n : names) {
    EXPECT_TRUE(is_refusal(ask("Y", "SERVER1", "C", "", n), "Y/C")) << n;
    EXPECT_EQ(ask("O", "SERVER1", "U", n).text(), "") << n;
    EXPECT_TRUE(is_refusal(ask("P", "SERVER1", "N", n, "overwritten"), "P/N")) << n;
  }
  // Y/C deletes files only, so naming a folder is answered with a refusal and the folder must
  // still be there below.
  EXPECT_TRUE(is_refusal(ask("Y", "SERVER1", "C", "", "sub"), "Y/C"));
  // A name that leads elsewhere is refused; any other name of the folder is written.
  EXPECT_TRUE(is_refusal(ask("P", "SERVER1", "N", "nc_x.txt/../../nc_y.txt", "x"), "P/N"));
  // P/N does not ask for the "nc_" prefix; a plain name that is not one of the protected files is
  // enough.
  EXPECT_EQ(ask("P", "SERVER1", "N", "notes.txt", "x").text(), "OK");
  // Four bytes are x, CR, LF and the "$" that opens the stamp line; the stamp itself is left out
  // of the comparison.
  EXPECT_EQ(read_all(srv() / "notes.txt").substr(0, 4), "x\r\n$");
  // From SERVER1, "nc_x.txt/../../nc_y.txt" would end here, in the data path.
  EXPECT_FALSE(fs::exists(chan.dir / "nc_y.txt"));
  EXPECT_EQ(read_all(chan.dir / "settings.dat"), "settings");
  EXPECT_EQ(read_all(chan.dir / "servrec.dat"), "servers");
  EXPECT_EQ(read_all(chan.dir / "secrets" / "key"), "secret");
  for (const char* f : {"qorv_alert.cmd", "qorv_data.da4", "min15.da3", "locsetrec.dat"})
    EXPECT_EQ(read_all(srv() / f), f) << f;
  EXPECT_TRUE(fs::is_directory(srv() / "sub"));
  const std::string errors = error_text();
  EXPECT_NE(errors.find("Y/C refused \"../settings.dat\" : the name leads out of its folder"), std::string::npos);
  EXPECT_NE(errors.find("Y/C refused \"qorv_alert.cmd\" : the name is one of the collector's own files"),
            std::string::npos);
  EXPECT_NE(errors.find("O/U refused \"locsetrec.dat\" : the name is one of the collector's own files"),
            std::string::npos);
  // The message is checked in two parts, which leaves open what stands between the command's
  // prefix and the reason.
  EXPECT_NE(errors.find("Y/C refused \"sub\" : "), std::string::npos);
  EXPECT_NE(errors.find("is a folder, not a file"), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
