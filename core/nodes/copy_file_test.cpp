// Tests of copyfile: a copy with its bytes and mode, and the failures that must leave the target
// as it was (missing source, a folder, a copy onto itself, no target folder).
#include "core/nodes/copy_file.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text/text_test_fixture.h"

namespace qorv::core {
namespace {

class CopyFile : public TextTest {
 protected:
  bool error_logged(const std::string& start) const {
    for (const auto& l : error_lines())
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
};

TEST_F(CopyFile, CopiesBytesAndModeOverAnOlderTarget) {
  const std::string bytes("line 1\r\n\0\xff tail", 15);
  testing::write_all(dir / "src.txt", bytes);
  std::filesystem::permissions(dir / "src.txt",
                               std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  testing::write_all(dir / "dst.txt", "an older and longer target text");
  ASSERT_TRUE(copyfile((dir / "src.txt").string(), (dir / "dst.txt").string()));
  EXPECT_EQ(testing::read_all(dir / "dst.txt"), bytes);
  EXPECT_EQ(std::filesystem::status(dir / "dst.txt").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  // New target; empty source.
  testing::write_all(dir / "empty", "");
  ASSERT_TRUE(copyfile((dir / "empty").string(), (dir / "new").string()));
  EXPECT_EQ(testing::read_all(dir / "new"), "");
}

TEST_F(CopyFile, FailuresKeepTheTarget) {
  testing::write_all(dir / "dst.txt", "keep me");
  EXPECT_FALSE(copyfile((dir / "missing").string(), (dir / "dst.txt").string()));
  EXPECT_TRUE(error_logged("copyfile exception (0) : "));
  std::filesystem::create_directory(dir / "folder");
  EXPECT_FALSE(copyfile((dir / "folder").string(), (dir / "dst.txt").string()));
  EXPECT_EQ(testing::read_all(dir / "dst.txt"), "keep me");
  // Onto itself: unchanged, not emptied.
  ASSERT_TRUE(copyfile((dir / "dst.txt").string(), (dir / "dst.txt").string()));
  EXPECT_EQ(testing::read_all(dir / "dst.txt"), "keep me");
  // A target folder that does not exist.
  EXPECT_FALSE(copyfile((dir / "dst.txt").string(), (dir / "nofolder" / "x").string()));
  EXPECT_TRUE(error_logged("copyfile exception (4) : "));
}

}  // namespace
}  // namespace qorv::core
