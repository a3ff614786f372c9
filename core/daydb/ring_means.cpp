// The ring's means: ten values summed in 64 bits per group, one value at a time. Only one group
// can run over the ring's end.
#include "core/daydb/ring_means.h"

#include "core/daydb/day_records.h"
#include "core/daydb/le_arrays.h"

namespace qorv::core {

namespace {

constexpr size_t kSlots = kDaySlots;
static_assert(kMeanSlots * 10 == kDaySlots);

int32_t slot_value(const uint8_t* values, size_t s) {
  int32_t v = 0;
  get_i32s(values + 4 * s, &v, 1);
  return v;
}

int64_t wrapped_sum(const uint8_t* values, size_t start) {
  int64_t sum = 0;
  for (size_t k = 0; k < 10; ++k) sum += slot_value(values, start + k < kSlots ? start + k : start + k - kSlots);
  return sum;
}

size_t next_group(size_t start) { return start + 10 >= kSlots ? start + 10 - kSlots : start + 10; }

}  // namespace

void ring_means(const uint8_t* values, size_t from, int32_t* means) {
  size_t start = from;
  for (size_t g = 0; g < kMeanSlots; ++g) {
    int64_t sum = 0;
    if (start + 10 <= kSlots) {
      for (size_t k = 0; k < 10; ++k) sum += slot_value(values, start + k);
    } else {
      sum = wrapped_sum(values, start);
    }
    means[g] = static_cast<int32_t>(sum / 10);
    start = next_group(start);
  }
}

}  // namespace qorv::core
