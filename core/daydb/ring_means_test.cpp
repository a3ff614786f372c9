// The ring's means against the sums written out here, at every start of the ring, with values
// whose sums pass 32 bits either way and with negative sums that divide towards zero; the values
// end where their buffer ends, so a read past the ring shows under the address sanitizer.
#include "core/daydb/ring_means.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <vector>

namespace qorv::core {
namespace {

std::vector<int32_t> expected_means(const std::vector<int32_t>& v, size_t from) {
  std::vector<int32_t> m(73);
  for (size_t g = 0; g < 73; ++g) {
    int64_t sum = 0;
    for (size_t k = 0; k < 10; ++k) sum += v[(from + 10 * g + k) % 730];
    m[g] = static_cast<int32_t>(sum / 10);
  }
  return m;
}

TEST(RingMeans, EveryStartOfTheRingAndBothWays) {
  std::mt19937 rng(7);
  const std::vector<std::pair<const char*, std::function<int32_t(size_t)>>> fills = {
      {"any", [&](size_t) { return static_cast<int32_t>(rng()); }},
      {"all highest", [](size_t) { return INT32_MAX; }},
      {"all lowest", [](size_t) { return INT32_MIN; }},
      {"small negatives", [](size_t s) { return -static_cast<int32_t>(s % 7); }},
      {"one value", [](size_t s) { return s == 729 ? -19 : 0; }},
  };
  for (const auto& [name, fill] : fills) {
    SCOPED_TRACE(name);
    std::vector<int32_t> v(730);
    for (size_t s = 0; s < v.size(); ++s) v[s] = fill(s);
    std::vector<uint8_t> bytes(4 * 730);  // little-endian, as in a record
    for (size_t s = 0; s < v.size(); ++s)
      for (size_t b = 0; b < 4; ++b) bytes[4 * s + b] = static_cast<uint8_t>(static_cast<uint32_t>(v[s]) >> (8 * b));
    for (size_t from = 0; from < 730; ++from) {
      const std::vector<int32_t> want = expected_means(v, from);
      std::vector<int32_t> got(73);
      ring_means(bytes.data(), from, got.data());
      ASSERT_EQ(got, want) << "from " << from;
    }
  }
}

}  // namespace
}  // namespace qorv::core
