// The ten-day means of a record's ring of day values: an add rewrites all 73 of them, from 730
// values, so this is most of a collection day's work on a new or changed key.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qorv::core {

// Mean g of the ring read from slot `from` on in groups of ten (group g starts 10 * g slots after
// from, around the ring's end), each the sum of its ten values divided by ten towards zero.
// values: the ring's 730 little-endian Integers as a record holds them; means: 73 Integers.
void ring_means(const uint8_t* values, size_t from, int32_t* means);

}  // namespace qorv::core
