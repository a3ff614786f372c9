// Tests of the large-page advice: the buffer's bytes and use stay as they were, only its own
// 2 MB-aligned inside is marked, and small or empty ranges are left alone.
#include "platform/large_pages.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace qorv::platform {
namespace {

// The kernel's switch for large pages, "" when it has none.
std::string large_page_mode() {
  std::ifstream in("/sys/kernel/mm/transparent_hugepage/enabled");
  std::string all;
  std::getline(in, all);
  const size_t open = all.find('['), close = all.find(']');
  return open == std::string::npos || close == std::string::npos ? "" : all.substr(open + 1, close - open - 1);
}

// Whether the mapping holding address a is marked for large pages ("hg" in its VmFlags).
bool marked_large(uintptr_t a) {
  std::ifstream in("/proc/self/smaps");
  std::string line;
  bool inside = false;
  while (std::getline(in, line)) {
    uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= a && a < to;
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) return (line + " ").find(" hg ") != std::string::npos;
  }
  return false;
}

TEST(LargePages, TheBufferKeepsItsBytesAndOnlyItsInsideIsMarked) {
  constexpr size_t n = 12u << 20;
  std::vector<unsigned char> buf(n);
  for (size_t i = 0; i < n; ++i) buf[i] = static_cast<unsigned char>(i * 7 + (i >> 20));
  prefer_large_pages(buf.data(), n);
  for (size_t i = 0; i < n; ++i) ASSERT_EQ(buf[i], static_cast<unsigned char>(i * 7 + (i >> 20))) << i;
  buf.resize(2 * n, 0x5a);  // the memory is used and freed as before
  EXPECT_EQ(buf[2 * n - 1], 0x5a);

  const std::string mode = large_page_mode();
  if (mode != "madvise" && mode != "always") GTEST_SKIP() << "large pages are off here: " << mode;
  std::vector<char> fresh(n);
  prefer_large_pages(fresh.data(), n);
  const auto start = reinterpret_cast<uintptr_t>(fresh.data());
  constexpr uintptr_t kLarge = kLargePageBuffer;
  const uintptr_t inside = (start + kLarge - 1) & ~(kLarge - 1);
  EXPECT_TRUE(marked_large(inside));
  if (inside - start >= 4096) {
    EXPECT_FALSE(marked_large(inside - 4096));  // the buffer's own head
  }
}

TEST(LargePages, SmallAndEmptyRangesAreLeftAlone) {
  prefer_large_pages(nullptr, 64u << 20);
  std::vector<char> small(kLargePageBuffer - 1, 'x');
  prefer_large_pages(small.data(), small.size());
  prefer_large_pages(small.data() + 1, 0);
  EXPECT_EQ(small.back(), 'x');
}

}  // namespace
}  // namespace qorv::platform
