#include "platform/file_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "testsupport/temp_dir.h"

namespace qorv::platform {
namespace {

namespace fs = std::filesystem;

size_t entries(const fs::path& dir) {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir)) ++n;
  return n;
}

// Pieces small and large end up in order under the name given at commit, and the file that was
// there is replaced only then; an abandoned or dropped writer leaves no temporary behind.
TEST(FileWriter, PiecesBecomeTheFileOnlyAtCommitAndNothingIsLeftOtherwise) {
  testing::TempDir dir;
  const std::string path = (dir.path() / "report.htm").string();
  testing::write_all(dir.path() / "report.htm", "old");
  FileWriter w;
  ASSERT_TRUE(w.open(path));
  std::string expect;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece = "line " + std::to_string(i) + "\r\n";
    w.write(piece);
    expect += piece;
  }
  const std::string big(600 * 1024, 'x');
  w.write(big);
  expect += big;
  w.write("end");
  expect += "end";
  EXPECT_EQ(testing::read_all(dir.path() / "report.htm"), "old");
  EXPECT_EQ(w.bytes(), expect.size());
  std::string err;
  ASSERT_TRUE(w.commit(path, &err)) << err;
  EXPECT_EQ(testing::read_all(dir.path() / "report.htm"), expect);
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_FALSE(w.commit(path, &err));  // once only

  {
    FileWriter dropped;
    ASSERT_TRUE(dropped.open(path));
    dropped.write("half");
  }
  FileWriter abandoned;
  ASSERT_TRUE(abandoned.open(path));
  abandoned.write("half");
  abandoned.abandon();
  EXPECT_EQ(entries(dir.path()), 1u);
  EXPECT_EQ(testing::read_all(dir.path() / "report.htm"), expect);

  FileWriter nowhere;
  EXPECT_FALSE(nowhere.open((dir.path() / "no" / "such" / "x").string(), &err));
  EXPECT_NE(err.find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace qorv::platform
