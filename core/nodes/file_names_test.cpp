// Tests of the file-name lister: wildcard matching, what is listed and in which order, the names
// cut before their first ".", and client patterns kept inside their folder.
#include "core/nodes/file_names.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text/text_test_fixture.h"

namespace qorv::core {
namespace {

using Names = std::vector<std::string>;

// Each pattern has to cover the whole name from first to last character: "*.tx1" fits "s.tx1" but
// not "s.tx10", and "?" stands for exactly one character, so "?.txt" refuses "ab.txt".
TEST(WildcardMatch, LikeTheCollectorsFirstHome) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"audit*.txt", "audit1.txt", true},
      {"audit*.txt", "AUDIT2023.TXT", true},  // case ignored
      {"audit*.txt", "audit.txt", true},
      {"audit*.txt", "audit1.txt.bak", false},
      {"audit*.txt", "xaudit1.txt", false},
      {"*.nos", "a.b.nos", true},
      {"*.tx1", "s.tx1", true},
      {"*.tx1", "s.tx10", false},
      {"nc_*.txt", "NC_NODE.TXT", true},
      {"nc_*.txt", "nc_.txt", true},
      {"?.txt", "a.txt", true},
      {"?.txt", "ab.txt", false},
      {"*.*", "noext", true},  // "*.*" is every name
      {"*.*", "a.b", true},
      {"read*.*", "readme", true},
      {"*", "x", true},
      {"", "x", false},
      {"\xc4*", "\xe4rger.txt", true},
  };
  // The message names the pattern and the file name, since a failing case in the loop has no line
  // of its own.
  for (const Case& c : cases) EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " / " << c.name;
}

class FileNames : public TextTest {
 protected:
  // Creates the parent folders too, so a test can name "sub/readme" directly. The content is
  // arbitrary, as only names are listed.
  void touch(const std::string& rel) {
    std::filesystem::create_directories((dir / rel).parent_path());
    testing::write_all(dir / rel, "x");
  }
};

TEST_F(FileNames, ListsRegularFilesInNameOrder) {
  // Mixed case checks the sort key: in plain byte order "Z\xfcrich.nos" would come before "b.nos",
  // while by upper-cased names it comes last.
  for (const char* f : {"b.nos", "A.nos", "c.NOS", "noext.txt", "x.vms", "multi.part.nos"}) touch(f);
  std::filesystem::create_directory(dir / "folder.nos");
  // The folder and the link both have names that fit "*.nos"; neither may be listed, not even the
  // link to a regular file.
  std::filesystem::create_symlink(dir / "b.nos", dir / "link.nos");
  testing::write_all(dir / "Z\xc3\xbcrich.nos", "x");  // UTF-8 on disk
  EXPECT_EQ(list_matching_files(dir.str() + "*.nos"),
            (Names{"A.nos", "b.nos", "c.NOS", "multi.part.nos", "Z\xfcrich.nos"}));
  // The entry already there must survive, because getfilenames adds to the list. "multi.part.nos"
  // gives "multi": the cut is at the first ".", not the last.
  Names list{"KEPT"};
  getfilenames(dir.str() + "*.nos", list);
  EXPECT_EQ(list, (Names{"KEPT", "A", "b", "c", "multi", "Z\xfcrich"}));
}

TEST_F(FileNames, NameWithoutDotGivesAnEmptyEntryAndMissingFolderNothing) {
  // The file is still counted: "readme" has no ".", so the list gets one empty entry, unlike the
  // missing folder below, which adds none.
  touch("sub/readme");
  Names list;
  getfilenames(dir.str() + "sub/*", list);
  EXPECT_EQ(list, Names{""});
  list.clear();
  getfilenames(dir.str() + "missing/*.txt", list);
  EXPECT_TRUE(list.empty());
}

TEST_F(FileNames, ClientPatternsStayInTheirFolder) {
  touch("a.txt");
  touch("tsmsupport/s1.tx1");
  touch("secrets/key.txt");
  struct Case {
    const char* pattern;
    bool ok;
    Names names;
  };
  const Case cases[] = {
      {"a*.txt", true, {"a"}},
      {"tsmsupport\\*.tx1", true, {"s1"}},  // "\" is read as "/"
      {"tsmsupport/*.tx1", true, {"s1"}},
      {"../*", false, {}},
      {"tsmsupport/../../*", false, {}},
      {"/etc/*", false, {}},
      {"C:\\*.*", false, {}},
      {"secrets/*", false, {}},
      {"secrets\\*.txt", false, {}},
      {"", false, {}},
      {"tsmsupport/", false, {}},
      {"a\n*", false, {}},
  };
  for (const Case& c : cases) {
    // A new list for each case, as names found by an earlier case would otherwise stay in it.
    Names list;
    EXPECT_EQ(getfilenames_in(dir.str(), c.pattern, list), c.ok) << c.pattern;
    EXPECT_EQ(list, c.names) << c.pattern;
  }
  // A link inside the folder that leads out of it.
  std::filesystem::create_directory_symlink("/etc", dir / "etc");
  Names list;
  EXPECT_FALSE(getfilenames_in(dir.str(), "etc/*", list));
  EXPECT_TRUE(list.empty());
}

}  // namespace
}  // namespace qorv::core
