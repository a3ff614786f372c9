// Tests of the result-file and macro-file slots: first free slot, files that cannot be deleted,
// the macro search from macrostart without wrap-around.
#include "core/channel/channel_slots.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/channel/channel_test_env.h"

namespace qorv::core {
namespace {

using testenv::ChannelEnv;

TEST(ChannelSlots, ResultSlotsSkipFilesThatCannotBeDeleted) {
  ChannelEnv e;
  testing::write_all(e.dir / "bat.result0", "old output");  // deleted when the slot is taken
  std::filesystem::create_directories(e.dir / "bat.result1" / "keep");  // cannot be deleted
  EXPECT_EQ(take_result_slot("120"), 0);
  EXPECT_FALSE(std::filesystem::exists(e.dir / "bat.result0"));
  EXPECT_EQ(take_result_slot("120"), 2);
  EXPECT_NE(e.trace_text().find("120 Submit session could not be deleted : 1"), std::string::npos);
  release_result_slot(0);
  EXPECT_EQ(take_result_slot("120"), 0);
  for (int n = 3; n < kChannelSlots; ++n) EXPECT_EQ(take_result_slot("120"), n);
  EXPECT_EQ(take_result_slot("120"), -1);
  EXPECT_EQ(result_file_name(7), e.dir.str() + "bat.result7");
}

TEST(ChannelSlots, MacroSearchRunsFromMacrostartWithoutWrapping) {
  ChannelEnv e;
  for (int n = 80; n < kChannelSlots; ++n) {
    set_macrostart(80);  // each search starts at 80 and takes the next free slot
    EXPECT_EQ(take_macro_slot("120", "Submitmac"), n);
    EXPECT_EQ(macrostart(), 81);
  }
  // Slots 0..79 are free, but a search from 80 does not wrap around.
  set_macrostart(80);
  EXPECT_EQ(take_macro_slot("120", "Submitmac"), -1);
  // Above 80 the start goes back to 0.
  set_macrostart(81);
  EXPECT_EQ(take_macro_slot("120", "Submitmac"), 0);
  EXPECT_EQ(macrostart(), 1);

  std::filesystem::create_directories(e.dir / "macro.mac1" / "x");
  EXPECT_EQ(take_macro_slot("120", "Submitmacskipwait"), 2);
  EXPECT_NE(e.trace_text().find("120 Submitmacskipwait session could not be deleted : 1"), std::string::npos);
  release_macro_slot(0);
  EXPECT_FALSE(macro_slot_busy(0));
  reset_channel_slots();
  EXPECT_EQ(macrostart(), 0);
  EXPECT_FALSE(macro_slot_busy(80));
}

}  // namespace
}  // namespace qorv::core
