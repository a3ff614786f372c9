// Tests of the customer list and the node filter files.
#include "core/records/record_lists.h"

#include <gtest/gtest.h>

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
