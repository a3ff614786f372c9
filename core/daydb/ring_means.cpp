// The ring's means: ten values summed in 64 bits per group. Where the machine has the 256-bit
// integer instructions (looked up once, at the first call), four groups are summed and divided
// at once; otherwise one value at a time. Only one group can run over the ring's end.
#include "core/daydb/ring_means.h"

#include <cstring>

#include "core/daydb/day_records.h"
#include "core/daydb/le_arrays.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define QORV_RING_MEANS_AVX2 1
#endif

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

#ifdef QORV_RING_MEANS_AVX2
// The four 64-bit partial sums of the ten values from p.
inline __attribute__((target("avx2"), always_inline)) __m256i partial10(const uint8_t* p) {
  const __m256i a = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  const __m256i b = _mm256_cvtepi32_epi64(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)));
  const __m256i c = _mm256_cvtepi32_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p + 32)));
  return _mm256_add_epi64(_mm256_add_epi64(a, b), c);
}

// The means of the four groups of the forty values from p: their sums side by side, turned into
// doubles (exact: a sum of ten Integers is below 2^35 either way), divided by ten and cut
// towards zero. A quotient of a sum that small is never rounded across a whole number, so the
// cut gives the Integer division.
inline __attribute__((target("avx2"), always_inline)) void means4(const uint8_t* p, int32_t* means) {
  const __m256i s0 = partial10(p), s1 = partial10(p + 40), s2 = partial10(p + 80), s3 = partial10(p + 120);
  const __m256i t0 = _mm256_add_epi64(_mm256_unpacklo_epi64(s0, s1), _mm256_unpackhi_epi64(s0, s1));
  const __m256i t1 = _mm256_add_epi64(_mm256_unpacklo_epi64(s2, s3), _mm256_unpackhi_epi64(s2, s3));
  const __m256i sums =
      _mm256_add_epi64(_mm256_permute2x128_si256(t0, t1, 0x20), _mm256_permute2x128_si256(t0, t1, 0x31));
  const __m256d magic = _mm256_set1_pd(6755399441055744.0);  // 1.5 * 2^52: x + its bits reads as 1.5 * 2^52 + x
  const __m256d d = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_add_epi64(sums, _mm256_castpd_si256(magic))), magic);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(means), _mm256_cvttpd_epi32(_mm256_div_pd(d, _mm256_set1_pd(10.0))));
}

// The groups four at a time where their forty values lie in a row, the four that run over the
// ring's end from a copy put together in the ring's order, and the last group alone.
__attribute__((target("avx2"))) void ring_means_avx2(const uint8_t* values, size_t from, int32_t* means) {
  static_assert(kMeanSlots % 4 == 1);
  size_t start = from;
  for (size_t g = 0; g + 4 <= kMeanSlots; g += 4) {
    if (start + 40 <= kSlots) {
      means4(values + 4 * start, means + g);
      start += 40;
    } else {
      uint8_t joined[160];
      const size_t head = kSlots - start;
      std::memcpy(joined, values + 4 * start, 4 * head);
      std::memcpy(joined + 4 * head, values, 4 * (40 - head));
      means4(joined, means + g);
      start = 40 - head;
    }
  }
  means[kMeanSlots - 1] = static_cast<int32_t>(wrapped_sum(values, start) / 10);
}

bool has_avx2() {
  static const bool yes = __builtin_cpu_supports("avx2");
  return yes;
}
#endif

}  // namespace

void ring_means_plain(const uint8_t* values, size_t from, int32_t* means) {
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

bool ring_means_wide() {
#ifdef QORV_RING_MEANS_AVX2
  return has_avx2();
#else
  return false;
#endif
}

void ring_means(const uint8_t* values, size_t from, int32_t* means) {
#ifdef QORV_RING_MEANS_AVX2
  if (has_avx2()) return ring_means_avx2(values, from, means);
#endif
  ring_means_plain(values, from, means);
}

}  // namespace qorv::core
