// Tests of readanyfile: a bounded read from the start of a file, and what a missing file
// and an unreadable one give.
#include "core/text/read_any_file.h"

#include <gtest/gtest.h>

#include "core/text/text_test_fixture.h"

namespace qorv::core {
namespace {

class ReadAnyFileTest : public TextTest {};

TEST_F(ReadAnyFileTest, ReadsAtMostTheBufferSize) {
  testing::write_all(dir / "data.bin", std::string("abc\0def", 7));
  char buf[16] = {};
  EXPECT_EQ(readanyfile((dir / "data.bin").string(), buf, sizeof buf), 7u);
  EXPECT_EQ(std::string(buf, 7), std::string("abc\0def", 7));
  EXPECT_EQ(readanyfile((dir / "data.bin").string(), buf, 2), 2u);

  const auto traces = trace_lines();
  EXPECT_EQ(traces[0], "Start readanyfile, filename=" + (dir / "data.bin").string());
  EXPECT_EQ(traces[1], "End readanyfile");
}

TEST_F(ReadAnyFileTest, MissingFileGivesZeroQuietlyAFolderAnErrorLine) {
  char buf[4];
  EXPECT_EQ(readanyfile((dir / "missing").string(), buf, sizeof buf), 0u);
  EXPECT_TRUE(error_lines().empty());
  EXPECT_EQ(readanyfile(dir.path().string(), buf, sizeof buf), 0u);
  ASSERT_EQ(error_lines().size(), 1u);
  EXPECT_EQ(error_lines()[0].rfind("readanyfile exception : ", 0), 0u);
}

}  // namespace
}  // namespace qorv::core
