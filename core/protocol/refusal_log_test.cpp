// A refused peer's flood is written a few lines a minute, each peer on its own, with nothing
// lost from the counts.
#include "core/protocol/refusal_log.h"

#include <gtest/gtest.h>

#include <string>

namespace qorv::core {
namespace {

TEST(RefusalLog, FirstRefusalsInFullThenOneCountAMinute) {
  RefusalLog log;
  const std::string a = "127.0.0.1 : user nobody not allowed", b = "127.0.0.2 : address not in the allow-list";
  long full = 0, counted = 0, lines = 0;
  // 1,000 refusals of a in 3 minutes, each connection first writing what is due; b in between.
  for (int i = 0; i < 1000; ++i) {
    const int64_t at = i * 180;  // 0 .. 179,820 ms
    for (const auto& [peer, n] : log.take_due(at)) {
      EXPECT_EQ(peer, a);
      counted += n;
      ++lines;
    }
    full += log.note(a, at);
    if (i == 500) {
      EXPECT_TRUE(log.note(b, at)) << "another peer keeps its own lines";
    }
  }
  EXPECT_EQ(full, 3 * RefusalLog::kFullPerMinute);
  EXPECT_EQ(lines, 2);
  EXPECT_TRUE(log.take_due(180000).empty()) << "the last minute is not over yet";
  // Any later connection writes the last minute's count.
  for (const auto& [peer, n] : log.take_due(240000)) counted += n;
  EXPECT_EQ(full + counted, 1000) << "every refusal is written or counted";
  EXPECT_TRUE(log.note(a, 10 * RefusalLog::kMinuteMs)) << "after a quiet time the first are in full again";
}

TEST(RefusalLog, ManyPeersStayBounded) {
  RefusalLog log;
  long full = 0;
  for (int i = 0; i < 10000; ++i) full += log.note("::ffff:10.0.0." + std::to_string(i) + " : x", 1000);
  // The first peers in full, all others as one peer within the same minute.
  EXPECT_EQ(full, static_cast<long>(RefusalLog::kMaxPeers + RefusalLog::kFullPerMinute));
  ASSERT_EQ(log.take_due(1000 + RefusalLog::kMinuteMs).size(), 1u);
  // Once they are quiet for a minute, new peers are written again.
  EXPECT_TRUE(log.note("10.9.9.9 : x", 1000 + 2 * RefusalLog::kMinuteMs));
}

}  // namespace
}  // namespace qorv::core
