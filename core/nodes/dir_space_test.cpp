// Tests of getdirspace on client output: size texts with separators, fractions and units, the
// per-class sums and percentages, and the failures.
#include "core/nodes/dir_space.h"

#include <gtest/gtest.h>

#include "core/channel/channel_test_env.h"

namespace qorv::core {
namespace {

using testenv::ChannelEnv;
using testenv::client_output;
using testenv::ScriptedRunner;

TEST(DirSpace, SizeTextsInGB) {
  struct Case {
    const char* text;
    int64_t gb;
  };
  // Results are cut, not rounded: 1,234,567 M is about 1205.6 GB and gives 1205. Units step by
  // 1024, so 3 P is 3 * 1024 * 1024. Text without a readable number gives 0 rather than an
  // exception.
  const Case cases[] = {
      {"2,000 G", 2000}, {"2.000 G", 2000},  // a separator before three digits groups thousands
      {"1.5 T", 1536},   {"1,5 T", 1536},    // before one or two digits it is the fraction
      {"12.75 G", 12},   {"2 T", 2048},     {"1,234,567 M", 1205}, {"1.234,5 G", 1234}, {"3 P", 3145728},
      {"100 GB", 100},   {"1,024 M", 1},    {"512 M", 0},          {"0 G", 0},          {"7  G", 7},
      {"", 0},           {"garbled G", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(dirspace_gb(c.text), c.gb) << c.text;
}

class GetDirSpace : public ::testing::Test {
 protected:
  // Members are built before this body runs, so the scripted runner is put in place after
  // ChannelEnv's constructor has finished.
  GetDirSpace() { platform::set_process_runner(&runner); }
  ChannelEnv env_;
  ScriptedRunner runner;
  WorkTable grid;
};

TEST_F(GetDirSpace, OneRowPerRunOfADeviceClass) {
  runner.push({client_output("q dirspace",
                             "FILECLASS\t/tsm/file1\t1,000 G\t400 G\n"
                             "FILECLASS\t/tsm/file2\t1.5 T\t512 G\n"
                             "FILECLASS\t/tsm/file3\t500 G\t0 G\n"
                             "DEDUP\t/tsm/dd1\t2 T\t1,024 G\n"
                             "DEDUP\t/tsm/dd2\t48 G\t47.5 G\n"),
               0});
  // The grid starts with more rows than the answer has, to show that getdirspace cuts the count to
  // the 2 rows it writes.
  grid.set_row_count(9);
  EXPECT_EQ(getdirspace("100", 0, grid), 2);
  EXPECT_EQ(runner.specs.back().argv.back(), "q dirspace");
  EXPECT_EQ(grid.row_count(), 2);
  EXPECT_GE(grid.col_count(), 4);
  // FILECLASS: 1000 + 1536 + 500 = 3036 GB, free 400 + 512 + 0 = 912; used (2124 x 100 / 3036) = 69.96.
  // DEDUP: 2048 + 48 = 2096, free 1024 + 47 = 1071; used (1025 x 100 / 2096) = 48.9.
  const std::vector<std::vector<std::string>> want{{"FILECLASS", "3036", "912", "69"}, {"DEDUP", "2096", "1071", "48"}};
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(grid.cell(c, r), want[r][c]) << r << "," << c;
  const std::string t = env_.trace_text();
  EXPECT_NE(t.find("100 getdirspace starting"), std::string::npos);
  // This trace line shows that the overload taking a server number runs its query through
  // localquery.
  EXPECT_NE(t.find("100 Entering localquery"), std::string::npos);
  EXPECT_NE(t.find("100 getdirspace ended"), std::string::npos);
}

// Merging the two runs of A would give 2 rows and 75 percent for A, (20 - 5) * 100 / 20. Kept
// apart they give 50 and 100, with B at 0 between them.
TEST_F(GetDirSpace, AClassComingBackIsARunOfItsOwn) {
  runner.push({client_output("q dirspace", "A\t/a1\t10 G\t5 G\nB\t/b1\t10 G\t10 G\nA\t/a2\t10 G\t0 G\n"), 0});
  EXPECT_EQ(getdirspace("122", 0, grid), 3);
  EXPECT_EQ(grid.cell(0, 0), "A");
  EXPECT_EQ(grid.cell(3, 0), "50");
  EXPECT_EQ(grid.cell(3, 1), "0");
  EXPECT_EQ(grid.cell(3, 2), "100");
}

TEST_F(GetDirSpace, NoCapacityOrNoAnswerGivesNoRows) {
  // Class A is valid and already written when EMPTY throws, yet no row of it may be left.
  runner.push({client_output("q dirspace", "A\t/a1\t10 G\t5 G\nEMPTY\t/e1\t0 G\t0 G\n"), 0});
  EXPECT_EQ(getdirspace("100", 0, grid), 0);
  EXPECT_EQ(grid.row_count(), 0);
  EXPECT_NE(env_.error_text().find("100 getdirspace exception : device class EMPTY has no capacity"),
            std::string::npos);

  // Failed client runs, one with a message and one with no output at all, must likewise give 0
  // rows.
  runner.push({client_output("q dirspace", "ANR2034E QUERY DIRSPACE: No match found using this criteria.", 11), 11});
  EXPECT_EQ(getdirspace("100", 0, grid), 0);
  runner.push({"", 206});
  EXPECT_EQ(getdirspace("100", 0, grid), 0);
}

}  // namespace
}  // namespace qorv::core
