// The console feed gives every logged line once, in log order, even when a writer's clock runs
// ahead of the reader's (the collector's client processes start their test clocks late).
#include "standin/console_feed.h"

#include <gtest/gtest.h>

#include "standin/console_lines.h"
#include "standin/generator.h"
#include "standin/sim_server.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

// The feed's lines that are the test's own (the rolled-forward day adds others).
std::vector<std::string> marked(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines)
    if (l.find(" feed mark ") != std::string::npos) out.push_back(l);
  return out;
}

TEST(ConsoleFeed, ALineStampedAheadComesAtItsTimeAndHoldsNoOtherBack) {
  testing::TempDir dir;
  GenOptions o;
  o.nodes = 2;
  o.days = 1;
  const SimSeconds t0 = civil_to_seconds(2026, 12, 16, 12, 0, 0);
  auto s = create_server((dir / "A.db").string(), o, t0);
  ConsoleFeed feed(*s);
  const std::string ahead = "ANR0001I feed mark ahead", behind = "ANR0002I feed mark behind",
                    later = "ANR0003I feed mark later";
  emit_console_line(*s, t0 + 120, ahead);
  emit_console_line(*s, t0 + 10, behind);
  EXPECT_EQ(marked(feed.poll(t0 + 30)), (std::vector<std::string>{behind}));
  EXPECT_EQ(marked(feed.poll(t0 + 119)), (std::vector<std::string>{}));
  EXPECT_EQ(marked(feed.poll(t0 + 120)), (std::vector<std::string>{ahead}));
  emit_console_line(*s, t0 + 130, later);
  EXPECT_EQ(marked(feed.poll(t0 + 200)), (std::vector<std::string>{later}));
  EXPECT_TRUE(marked(feed.poll(t0 + 300)).empty());
}

}  // namespace
}  // namespace qorv::standin
