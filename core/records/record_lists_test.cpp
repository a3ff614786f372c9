// Tests of the customer list and the node filter files.
#include "core/records/record_lists.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "core/records/record_secrets.h"
#include "core/records/records_test_fixture.h"

namespace qorv::core {
namespace {

using ListsTest = RecordsTest;
using Lines = std::vector<std::string>;

TEST(TextLines, EveryLineEndIsAccepted) {
  EXPECT_EQ(split_text_lines("a\r\nb\nc\rd"), (Lines{"a", "b", "c", "d"}));
  EXPECT_EQ(split_text_lines("a\r\n\r\nb\r\n"), (Lines{"a", "", "b"}));
  EXPECT_EQ(split_text_lines(""), Lines{});
  EXPECT_EQ(join_text_lines({"a", "", "b"}), "a\r\n\r\nb\r\n");
}

TEST_F(ListsTest, CustomerListRoundTripsInWindowsForm) {
  Lines list{"stale"};
  ASSERT_TRUE(loadcuslist(list));
  EXPECT_TRUE(list.empty()) << "emptied when the file is missing";
  ASSERT_TRUE(savecuslist({"cust1\xA4pw", "cust2"}));
  EXPECT_EQ(file("customerlist.txt"), "cust1\xA4pw\r\ncust2\r\n");
  write("customerlist.txt", "x\ny\n");
  ASSERT_TRUE(loadcuslist(list));
  EXPECT_EQ(list, (Lines{"x", "y"}));
}

// The list file keeps its layout with the password fields empty, readable by the collector's
// user alone; the passwords come back from the secret store as the portal needs them, each to
// its own user, and the protected forms of lines that went away go with them.
TEST_F(ListsTest, CustomerPasswordsAreStoredProtected) {
  const Lines list{"alice\xA4" "1Secr3t!\xA4" "2SRV1\xA4" "3DOM1,DOM2", "bob\xA4" "1\xA4" "2SRV1\xA4" "3DOM3",
                   "carol\xA4" "1pw\xA4" "2X\xA4" "2SRV2\xA4" "3D", "note without marks"};
  ASSERT_TRUE(savecuslist(list));
  const std::string disk = file("customerlist.txt");
  EXPECT_EQ(disk, "alice\xA4" "1\xA4" "2SRV1\xA4" "3DOM1,DOM2\r\nbob\xA4" "1\xA4" "2SRV1\xA4" "3DOM3\r\n"
                  "carol\xA4" "1\xA4" "2X\xA4" "2SRV2\xA4" "3D\r\nnote without marks\r\n");
  struct stat st{};
  ASSERT_EQ(::stat((dir / "customerlist.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(file("secrets/protected.txt").find("Secr3t"), std::string::npos);
  Lines back;
  ASSERT_TRUE(loadcuslist(back));
  EXPECT_EQ(back, list);

  // A list file that went back to an older one (a save that stopped between the store and the
  // file) never hands a password to another user.
  write("customerlist.txt", "bob\xA4" "1\xA4" "2SRV1\xA4" "3DOM3\r\n");
  ASSERT_TRUE(loadcuslist(back));
  EXPECT_EQ(back, Lines{"bob\xA4" "1\xA4" "2SRV1\xA4" "3DOM3"});
  EXPECT_NE(errorlog().find("belongs to another user"), std::string::npos);

  // A shorter list drops the protected forms of the lines it no longer has.
  ASSERT_TRUE(savecuslist(list));
  ASSERT_TRUE(savecuslist({list[0]}));
  for (int i = 1; i < 4; ++i) EXPECT_FALSE(record_secrets().get(secret_name("customerlist.txt", i, "password")));

  // An older file with clear passwords is protected at the start; what it hands out is the same.
  write("customerlist.txt", "dave\xA4" "1open\xA4" "2SRV1\xA4" "3D\r\n");
  ASSERT_TRUE(protect_cuslist());
  EXPECT_EQ(file("customerlist.txt"), "dave\xA4" "1\xA4" "2SRV1\xA4" "3D\r\n");
  ASSERT_TRUE(loadcuslist(back));
  EXPECT_EQ(back, Lines{"dave\xA4" "1open\xA4" "2SRV1\xA4" "3D"});
}

TEST_F(ListsTest, NodeFilterInTheServerFolder) {
  std::filesystem::create_directory(dir / "SRV");
  const std::string sdir = dir.str() + "SRV/";
  ASSERT_TRUE(savenodefilter(2, {"NODE1", "TEST*", "*_VM"}, sdir));
  Lines list{"stale"};
  ASSERT_TRUE(loadnodefilter(2, list, sdir));
  EXPECT_EQ(list, (Lines{"NODE1", "TEST*", "*_VM"}));
  ASSERT_TRUE(loadnodefilter(3, list, dir.str()));
  EXPECT_TRUE(list.empty());

  EXPECT_FALSE(savenodefilter(2, {"a"}, dir.str() + "gone/"));
  EXPECT_NE(errorlog().find("Savenodefilter exception : "), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
