// Tests of node comments: the list rows of comment files (stamps, more lines, odd node names,
// short and unreadable files), the per-slot list, the save of command P/N and the read of O/U.
#include "core/nodes/node_comments.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/records/server_record.h"
#include "core/text/text_test_fixture.h"
#include "platform/text/format_settings.h"

namespace qorv::core {
namespace {

using Lines = std::vector<std::string>;

// Rows are compared whole, with their "\a" and "\x06" separators, so a lost or doubled separator
// fails as well as a wrong cell.
TEST(NodeCommentRow, FromTheFileLines) {
  struct Case {
    const char* what;
    Lines lines;
    // "\a" is #7 and ends each cell; "\x06" is #6 and ends the row.
    std::string row;  // for node N1
  };
  const Case cases[] = {
      {"one line and stamp",
       {"Backs up at night", "$2026-12-16 06:00:00  admin"},
       "N1\aBacks up at night\a2026-12-16 06:00:00  admin\a\x06"},
      {"more lines", {"first", "second", "$stamp"}, "N1\afirst (more lines...)\astamp\a\x06"},
      {"only the stamp", {"$2026-12-16 06:00:00  admin"}, "N1\a\a2026-12-16 06:00:00  admin\a\x06"},
      {"no stamp", {"first"}, "N1\afirst\aSaved by a previous version\a\x06"},
      {"no stamp, two lines", {"first", "second"}, "N1\afirst (more lines...)\aSaved by a previous version\a\x06"},
      {"empty file", {}, "N1\a\aSaved by a previous version\a\x06"},
      {"empty last line is no stamp", {"a", ""}, "N1\aa (more lines...)\aSaved by a previous version\a\x06"},
      {"stamp not last", {"$old", "text"}, "N1\a$old (more lines...)\aSaved by a previous version\a\x06"},
      {"long stamp cut to 99", {"x", "$" + std::string(150, 's')}, "N1\ax\a" + std::string(99, 's') + "\a\x06"},
      {"control characters",
       {"a\ab\x06"
        "c\td",
        "$st\amp"},
       "N1\aa b c d\ast mp\a\x06"},
  };
  // The label is printed on failure, because the rows themselves hold control characters.
  for (const Case& c : cases) EXPECT_EQ(node_comment_row("N1", c.lines), c.row) << c.what;
}

// Slot 0 belongs to SERVER1, whose folder lies in the test's own directory. The server table and
// the comment lists outlive a single test, so the fixture has to put them back.
class NodeComments : public TextTest {
 protected:
  NodeComments() {
    name_server(0, "SERVER1");
    folder_ = dir / "SERVER1";
    std::filesystem::create_directories(folder_);
  }
  ~NodeComments() override {
    // The slots that the tests name or fill. A test that uses another slot must add it here, or
    // its server and list reach the next test.
    for (int s : {0, 2, 3}) {
      free_node_comments(s);
      initservrec(s);
    }
  }
  void name_server(int slot, const std::string& name) {
    tservrec r;
    // The record is prepared aside and stored with set, so the slot gets its name and its in-use
    // mark together.
    initservrec(r, slot);
    r.inuse = 1;
    r.name() = name;
    servarr().set(slot, r);
  }
  void put(const std::string& file, const std::string& bytes) { testing::write_all(folder_ / file, bytes); }
  bool error_logged(const std::string& start) const {
    // Compares only the beginning of each line: rfind from position 0 can find the text nowhere
    // else. The details after it may vary.
    for (const auto& l : error_lines())
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
  std::filesystem::path folder_;
};

TEST_F(NodeComments, ListOfAServerFolder) {
  put("nc_NODE2.txt", "two\r\n$2026-01-02 03:04:05  op\r\n");
  put("NC_node1.TXT", "one\nmore\n");                // case of the name ignored; LF lines
  put("nc_MY NODE&CO.txt", "odd name\r\n");          // odd characters of node names
  put("nc_Z\xc3\xbcrich.txt", "utf-8 on disk\r\n");  // shown in Windows-1252
  put("nc_SHORT.txt", "cut with");                   // a last line without its end
  put("nc_.txt", "no node\r\n");
  put("notes.txt", "not a comment\r\n");
  put("nc_X.dat", "not a comment\r\n");
  // A folder whose name fits the pattern; it must give no row.
  std::filesystem::create_directory(folder_ / "nc_DIR.txt");
  getnodecomments(0);
  // Sorted by upper-cased file name: "NC_.TXT" comes first because "." sorts before the letters,
  // and "NC_node1.TXT" comes before "nc_NODE2.txt" in spite of its case.
  const Lines want{
      "\ano node\aSaved by a previous version\a\x06",
      "MY NODE&CO\aodd name\aSaved by a previous version\a\x06",
      "node1\aone (more lines...)\aSaved by a previous version\a\x06",
      "NODE2\atwo\a2026-01-02 03:04:05  op\a\x06",
      "SHORT\acut with\aSaved by a previous version\a\x06",
      "Z\xfcrich\autf-8 on disk\aSaved by a previous version\a\x06",
  };
  EXPECT_EQ(node_comment_list(0), want);
  // The traced size is worked out again from the expected rows, two more for each, so it follows
  // when a row is added above.
  size_t size = 0;
  for (const auto& r : want) size += r.size() + 2;
  const auto t = trace_lines();
  EXPECT_NE(std::find(t.begin(), t.end(), "getnodecomments started for server SERVER1"), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), "getnodecomments ended for server SERVER1, size=" + std::to_string(size)),
            t.end());
}

TEST_F(NodeComments, RebuildReplacesTheListAndFreeEmptiesIt) {
  put("nc_A.txt", "a\r\n");
  getnodecomments(0);
  EXPECT_EQ(node_comment_list(0).size(), 1u);
  // A's row must be gone after the next rebuild, which shows that the list is replaced and not
  // added to.
  std::filesystem::remove(folder_ / "nc_A.txt");
  put("nc_B.txt", "b\r\n");
  put("nc_C.txt", "c\r\n");
  getnodecomments(0);
  EXPECT_EQ(node_comment_list(0),
            (Lines{"B\ab\aSaved by a previous version\a\x06", "C\ac\aSaved by a previous version\a\x06"}));
  free_node_comments(0);
  EXPECT_TRUE(node_comment_list(0).empty());
}

TEST_F(NodeComments, SlotsWithoutAServerOrFolder) {
  getnodecomments(2);  // no server: an empty list, and no folder made
  EXPECT_TRUE(node_comment_list(2).empty());
  // No error line from servdir: a slot without a name is left before any folder is asked for.
  EXPECT_FALSE(error_logged("servdir"));
  name_server(3, "../outside");  // not a plain folder name
  getnodecomments(3);
  EXPECT_TRUE(node_comment_list(3).empty());
  EXPECT_TRUE(node_comment_list(31).empty());
  EXPECT_TRUE(node_comment_list(-1).empty());
  // Rebuild and free have nothing to return for such slots; the test is that they come back
  // without touching the table.
  getnodecomments(31);
  free_node_comments(-1);
}

TEST_F(NodeComments, SaveWritesTheStampAndReloads) {
  // A fixed time makes the stamp predictable; its one-digit hour, minute and second also check the
  // leading zeros.
  clock->set(platform::encode_date(2026, 12, 16) + platform::encode_time(7, 8, 9));
  ASSERT_TRUE(save_node_comment(0, "nc_NODE1.txt", "Line one\r\nLine two", "ADMIN1"));
  // "Line two" came without a line end and gets CR LF here, so that the stamp starts a line of its
  // own.
  EXPECT_EQ(testing::read_all(folder_ / "nc_NODE1.txt"), "Line one\r\nLine two\r\n$2026-12-16 07:08:09  ADMIN1\r\n");
  // No rebuild is called by the test: the row is there because the save made one. Two lines remain
  // beside the stamp, hence the suffix.
  EXPECT_EQ(node_comment_list(0), Lines{"NODE1\aLine one (more lines...)\a2026-12-16 07:08:09  ADMIN1\a\x06"});
  // O/U gives the text back without the stamp.
  EXPECT_EQ(node_comment_text(0, "nc_NODE1.txt"), "Line one\r\nLine two\r\n\a");
  // An empty comment still gets its stamp; a node name with odd characters.
  ASSERT_TRUE(save_node_comment(0, "nc_O'BRIEN & \xc4.txt", "", "op\r\nx"));
  // The CR and the LF in the user each became a blank, "op  x", so the file still holds one line.
  // The "\xc4" of the name is UTF-8 on disk.
  EXPECT_EQ(testing::read_all(folder_ / "nc_O'BRIEN & \xc3\x84.txt"), "$2026-12-16 07:08:09  op  x\r\n");
  EXPECT_EQ(node_comment_list(0).size(), 2u);
}

TEST_F(NodeComments, SaveRefusesNamesOutsideTheFolder) {
  for (const char* name : {"../nc_X.txt", "nc_../../x.txt", "/tmp/nc_X.txt", "nc_a/b.txt", "nc_a\\b.txt", ""}) {
    EXPECT_FALSE(save_node_comment(0, name, "text", "u")) << name;
  }
  EXPECT_TRUE(error_logged("savenodecomment : refused file name"));
  EXPECT_FALSE(save_node_comment(2, "nc_X.txt", "text", "u"));  // no server in the slot
  // Checked after all the refusals, so a file left in the folder by any of them is found.
  EXPECT_TRUE(std::filesystem::is_empty(folder_));
  // Any other name of the folder is the caller's to allow: it is written with its stamp.
  clock->set(platform::encode_date(2026, 12, 16) + platform::encode_time(7, 8, 9));
  // The save itself doesn't ask for the "nc_" form, only for a name confined to the folder.
  ASSERT_TRUE(save_node_comment(0, "notes.txt", "n", "u"));
  EXPECT_EQ(testing::read_all(folder_ / "notes.txt"), "n\r\n$2026-12-16 07:08:09  u\r\n");
  std::filesystem::remove(folder_ / "notes.txt");
  // A server whose folder would be the secrets folder.
  name_server(2, "secrets");
  // The file name is harmless here; it is the folder part, taken from the server's name, that must
  // be refused.
  EXPECT_FALSE(save_node_comment(2, "nc_X.txt", "text", "u"));
  EXPECT_EQ(node_comment_text(2, "nc_X.txt"), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "secrets" / "nc_X.txt"));
}

TEST_F(NodeComments, TextOfAFile) {
  struct Case {
    const char* what;
    // Keeps "no file" apart from an empty one, which would be "".
    const char* bytes;  // nullptr: no file
    std::string text;
  };
  const Case cases[] = {
      {"stamp dropped", "a\r\nb\r\n$2026-12-16 07:08:09  ADMIN1\r\n", "a\r\nb\r\n\a"},
      {"last line kept when no stamp", "a\r\nb\r\n", "a\r\nb\r\n\a"},
      {"stamp only", "$x\r\n", "\a"},
      {"LF lines, short last line", "a\nb", "a\r\nb\r\n\a"},
      {"missing file", nullptr, "\a"},
  };
  for (const Case& c : cases) {
    // Clears the file of the case before, so that the missing-file case really finds none; remove
    // on a missing file is no error.
    std::filesystem::remove(folder_ / "nc_T.txt");
    if (c.bytes) put("nc_T.txt", c.bytes);
    EXPECT_EQ(node_comment_text(0, "nc_T.txt"), c.text) << c.what;
  }
  // A refused name gives nullopt, while a missing file in the folder gives "\a", so a caller can
  // tell the two apart.
  EXPECT_EQ(node_comment_text(0, "../settings.dat"), std::nullopt);
  EXPECT_EQ(node_comment_text(0, "/etc/passwd"), std::nullopt);
  EXPECT_EQ(node_comment_text(2, "nc_T.txt"), std::nullopt);
}

}  // namespace
}  // namespace qorv::core
