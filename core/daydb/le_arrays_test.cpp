// The array readers against the record codec's own field reads: every value where the codec
// reads it, and 0 past the image's end (cut in a value, or starting beyond it).
#include "core/daydb/le_arrays.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <vector>

namespace qorv::core {
namespace {

TEST(LeArrays, ReadAsTheCodecReadsAndZeroPastTheEnd) {
  const double values[] = {0.0, -0.0, 46372.5, -1.25, 1e300, std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(), std::nan("")};
  platform::RecordImage img(4 + 8 * 8 + 4 * 8);
  img.put_i32(0, 7);
  for (size_t i = 0; i < 8; ++i) {
    img.put_f64(4 + 8 * i, values[i]);
    img.put_i32(4 + 64 + 4 * i, static_cast<int32_t>(i) * -1000003);
  }
  double d[8];
  get_f64_array(img, 4, d, 8);
  int32_t v[8];
  get_i32_array(img, 68, v, 8);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(std::bit_cast<uint64_t>(d[i]), std::bit_cast<uint64_t>(img.get_f64(4 + 8 * i))) << i;
    EXPECT_EQ(v[i], img.get_i32(68 + 4 * i)) << i;
  }
  // An image that ends inside the fifth double, one whose values start past its end.
  const platform::RecordImage cut(img.data(), 4 + 8 * 4 + 5);
  double c[8];
  get_f64_array(cut, 4, c, 8);
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(std::bit_cast<uint64_t>(c[i]), std::bit_cast<uint64_t>(d[i]));
  for (size_t i = 4; i < 8; ++i) EXPECT_EQ(std::bit_cast<uint64_t>(c[i]), 0u) << i;
  std::vector<double> none(3, 1.0);
  get_f64_array(cut, 1000, none.data(), none.size());
  EXPECT_EQ(none, std::vector<double>(3, 0.0));
  get_f64_array(cut, 4, none.data(), 0);  // nothing asked, nothing read
}

}  // namespace
}  // namespace qorv::core
