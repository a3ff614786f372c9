// The rows parse: a scan for #7 over the text in place, a block of bytes at a time (where the processor has 64-byte
// compares and compresses, a block's bounds at once). A cell over the limit is cut, and what follows it moves up in
// the text so that the cells stay one separator apart.
#include "portals/rows_reply.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/base/row_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

namespace qorv::portals {

namespace {

constexpr char kSep = core::delimit;
constexpr char kRowEnd = core::rowdelimit;

// The #7 bytes of a block of the text as the bits of a mask, one bit a byte from the lowest:
// 64 bytes by four SSE2 compares where there is SSE2 (one test of the block for the few #7 of
// its short cells), else eight by the rows' word test. Kept for its gain: docmd1 of 5,000 rows 0.33-0.49 ms against
// 0.54-0.85 ms with the word test (wide path on; about 1.6x wall), the whole reply's parse 0.09 ms against 0.27 ms.
#if defined(__SSE2__)
constexpr size_t kBlock = 64;
inline uint64_t sep_mask(const char* p) {
  const __m128i sep = _mm_set1_epi8(kSep);
  auto bits = [&](size_t at) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + at));
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, sep))));
  };
  return bits(0) | bits(16) << 16 | bits(32) << 32 | bits(48) << 48;
}

// How many of the n bytes at p are c: sixteen compares at a time summed in byte counters,
// which are added up before they could pass 255.
size_t count_byte(const char* p, size_t n, char c) {
  const __m128i want = _mm_set1_epi8(c);
  size_t k = 0, i = 0;
  const size_t whole = n & ~size_t{15};
  while (i < whole) {
    __m128i counts = _mm_setzero_si128();
    const size_t stop = std::min(whole, i + 255 * 16);
    for (; i < stop; i += 16)
      counts = _mm_sub_epi8(counts, _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i)), want));
    const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
    k += static_cast<size_t>(_mm_cvtsi128_si32(sums)) + static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
  for (; i < n; ++i) k += p[i] == c;
  return k;
}
#else
constexpr size_t kBlock = 8;
inline uint64_t sep_mask(const char* p) {
  // The high bits gathered into one byte, the first byte's lowest.
  return ((core::delimit_bits(p) >> 7) * 0x0102040810204080ull) >> 56;
}

size_t count_byte(const char* p, size_t n, char c) { return static_cast<size_t>(std::count(p, p + n, c)); }
#endif

// The room kept free for the bounds and row starts ahead of a block: a block of 64 bytes has at
// most 64 cells and 32 row ends, and the wide path writes whole groups of 16. The reservations
// add it, so that the last blocks of a reply never grow the room.
constexpr size_t kRoomCells = 2 * kBlock, kRoomRows = kBlock;

// Where the wide path stopped: the next block, the start of the cell going on, and where the
// next bound and row start go.
struct WideAt {
  size_t at;
  size_t c0;
  uint32_t* b;
  uint32_t* r;
};

// Kept for its gain: docmd1 of 5,000 rows 0.35-0.38 ms against 0.54 ms by the 16-byte path alone (1.4x wall).
#if defined(__x86_64__) && defined(__GNUC__)
#define QORV_WIDE_TARGET __attribute__((target("avx512f,avx512bw,avx512vbmi,avx512vbmi2,bmi,bmi2,popcnt")))

bool wide_usable() {
  static const bool ok = [] {
    __builtin_cpu_init();  // in case no static constructor read the features yet
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi") && __builtin_cpu_supports("avx512vbmi2") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") && __builtin_cpu_supports("popcnt");
  }();
  return ok;
}

// Sixteen of the gathered bytes (group k) as numbers plus add, at o.
template <int k>
QORV_WIDE_TARGET inline __attribute__((always_inline)) void put(uint32_t* o, __m512i bytes, uint32_t add) {
  // The zeroing forms: the plain ones start from an undefined vector, which g++ 12 warns of.
  const __m512i wide = _mm512_maskz_cvtepu8_epi32(0xFFFF, _mm512_maskz_extracti32x4_epi32(0xF, bytes, k));
  _mm512_storeu_si512(o, _mm512_add_epi32(wide, _mm512_set1_epi32(static_cast<int>(add))));
}

// Blocks of 64 bytes without a cut cell and without a branch per cell, while the room lasts:
// the bounds are the start of the cell going on and then one past each #7 and one past each #6
// that ends a row (its bound is the next row's start), in order; the last one is the start of
// the cell going on into the next block. So they are one past the places of those bytes,
// gathered by one compress, and a row's end is the rank of its #6 among them.
QORV_WIDE_TARGET WideAt wide_blocks(const char* p, size_t blocks, WideAt s, const uint32_t* b0,
                                    const uint32_t* b_stop, const uint32_t* r_stop) {
  const __m512i sep = _mm512_set1_epi8(kSep);
  const __m512i row_end = _mm512_set1_epi8(kRowEnd);
  alignas(64) static constexpr uint8_t kPlaces[65] = {
      0,  1,  2,  3,  4,  5,  6,  7,  8,  9,  10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21,
      22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43,
      44, 45, 46, 47, 48, 49, 50, 51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 61, 62, 63, 64};
  const __m512i from0 = _mm512_load_si512(kPlaces);
  const __m512i from1 = _mm512_loadu_si512(kPlaces + 1);
  while (s.at + kBlock <= blocks && s.b < b_stop && s.r < r_stop) {
    const uint64_t seps = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + s.at), sep);
    // A cell over the limit ends in this block's first #7: the narrow path cuts it.
    if (seps != 0 && s.at + _tzcnt_u64(seps) - s.c0 > kCellLimit) break;
    const uint64_t ends = seps & _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + s.at + 1), row_end);
    const uint64_t places = seps | ends << 1;  // a #6 past the block's end comes below
    const auto count = static_cast<uint32_t>(_mm_popcnt_u64(places));
    const auto first = static_cast<uint32_t>(s.b - b0);
    const auto at = static_cast<uint32_t>(s.at);
    *s.b = static_cast<uint32_t>(s.c0);
    const __m512i bounds = _mm512_maskz_compress_epi8(places, from1);
    put<0>(s.b + 1, bounds, at);
    if (count > 16) {
      put<1>(s.b + 17, bounds, at);
      if (count > 32) {
        put<2>(s.b + 33, bounds, at);
        if (count > 48) put<3>(s.b + 49, bounds, at);
      }
    }
    const uint64_t row_ranks = _pext_u64(ends << 1, places);
    const auto rows = static_cast<uint32_t>(_mm_popcnt_u64(row_ranks));
    if (rows != 0) {
      const __m512i ranks = _mm512_maskz_compress_epi8(row_ranks, from0);
      put<0>(s.r, ranks, first + 1);
      if (rows > 16) put<1>(s.r + 16, ranks, first + 1);
      s.r += rows;
    }
    uint32_t taken = count;
    if (ends >> 63) {
      // The block's last byte ends a row: its #6 is the next block's first byte.
      s.b[count + 1] = at + kBlock + 1;
      *s.r++ = first + count + 1;
      ++taken;
      s.c0 = at + kBlock + 1;
    } else if (places != 0) {
      s.c0 = at + kBlock - static_cast<uint32_t>(__builtin_clzll(places));
    }
    s.b += taken;
    s.at += kBlock;
  }
  return s;
}
#else
bool wide_usable() { return false; }
WideAt wide_blocks(const char*, size_t, WideAt s, const uint32_t*, const uint32_t*, const uint32_t*) { return s; }
#endif

}  // namespace

int parse_rows_reply(std::string_view payload, core::WorkTable& grid) {
  RowsReplyParser parser(grid, std::string(payload));
  return parser.finish(payload.size());
}

RowsReplyParser::RowsReplyParser(core::WorkTable& grid, size_t size, Scan scan)
    : grid_(grid), wide_(scan == Scan::best && wide_usable()) {
  begin(std::string(size, '\0'));
}

RowsReplyParser::RowsReplyParser(core::WorkTable& grid, std::string text, Scan scan)
    : grid_(grid), wide_(scan == Scan::best && wide_usable()) {
  // Here whole: the bounds are sized exactly, and whether it has rows is known at once.
  const size_t seps = count_byte(text.data(), text.size(), kSep);
  const size_t ends = count_byte(text.data(), text.size(), kRowEnd);
  has_end_ = ends > 0;
  ends_checked_ = text.size();
  const size_t n = text.size();
  begin(std::move(text));
  if (has_end_) grid_.pack_reserve(seps + 1 + kRoomCells, ends + 1 + kRoomRows);
  reserved_ = true;
  arrived(n);
}

void RowsReplyParser::begin(std::string text) {
  kept_ = std::move(grid_);
  grid_ = core::WorkTable();
  grid_.pack_begin(std::move(text));
  p_ = grid_.packed_text(0).data();
}

RowsReplyParser::~RowsReplyParser() { abandon(); }

void RowsReplyParser::abandon() {
  if (!open_) return;
  open_ = false;
  grid_ = std::move(kept_);
}

void RowsReplyParser::arrived(size_t got) {
  if (!open_) return;
  const size_t size = grid_.packed_text(0).size();
  got = std::min(got, size);
  if (!has_end_ && got > ends_checked_) {
    has_end_ = std::memchr(p_ + ends_checked_, kRowEnd, got - ends_checked_) != nullptr;
    ends_checked_ = got;
  }
  if (!reserved_ && got > 0) {
    // The bounds sized from the first part: the rows of one answer are much alike.
    const size_t seen = std::min<size_t>(got, 8192);
    const size_t seps = count_byte(p_, seen, kSep);
    const size_t ends = count_byte(p_, seen, kRowEnd);
    const double scale = static_cast<double>(size) / static_cast<double>(seen);
    grid_.pack_reserve(static_cast<size_t>(static_cast<double>(seps) * scale * 1.05) + kRoomCells,
                       static_cast<size_t>(static_cast<double>(ends) * scale * 1.05) + kRoomRows);
    reserved_ = true;
  }
  if (size < UINT32_MAX) scan(got, false);
}

int RowsReplyParser::finish(size_t got) {
  if (!open_) return 0;
  std::string& text = grid_.packed_text(0);
  got = std::min(got, text.size());
  arrived(got);
  open_ = false;
  if (!has_end_ || got >= UINT32_MAX) {
    grid_ = std::move(kept_);
    grid_.set_row_count(1);
    grid_.set_tag(0);
    if (grid_.col_count() < 1) grid_.set_col_count(1);
    grid_.clear_row(0);
    return 0;
  }
  text.resize(got);
  n_ = got;
  scan(got, true);
  grid_.set_tag(rows_);
  grid_.set_row_count(rows_);
  grid_.set_col_count(std::max(1, widest_));
  kept_ = core::WorkTable();
  return rows_;
}

void RowsReplyParser::scan(size_t avail, bool end) {
  // The state in locals for the loop (kept in registers); back in the members at the end. The
  // bounds and row starts are written through pointers into room made ahead of each block.
  char* const p = p_;
  const size_t n = n_;
  size_t at = at_, w = w_, c0 = c0_;
  int widest = widest_;
  core::WorkTable::PackedBounds& bounds = grid_.packed_bounds();
  core::WorkTable::PackedBounds& starts = grid_.packed_row_starts();
  uint32_t* b = bounds.data() + bounds.size();
  uint32_t* r = starts.data() + starts.size();
  bounds.resize(bounds.capacity());
  starts.resize(starts.capacity());
  uint32_t* b_end = bounds.data() + bounds.size();
  uint32_t* r_end = starts.data() + starts.size();
  auto make_room = [&] {
    const size_t nb = static_cast<size_t>(b - bounds.data()), nr = static_cast<size_t>(r - starts.data());
    bounds.resize(std::max(bounds.size() * 2, nb + kRoomCells));
    starts.resize(std::max(starts.size() * 2, nr + kRoomRows));
    bounds.resize(bounds.capacity());
    starts.resize(starts.capacity());
    b = bounds.data() + nb;
    r = starts.data() + nr;
    b_end = bounds.data() + bounds.size();
    r_end = starts.data() + starts.size();
  };
  // A row ends after the cell whose bound was written last: its end, then the row's start.
  auto end_row = [&](size_t cell_end) {
    *b++ = static_cast<uint32_t>(cell_end + 1);
    *r++ = static_cast<uint32_t>(b - bounds.data());
  };
  // Whole blocks are taken while the byte after each of their #7 is there, which says whether
  // the row ends; at the end the last bytes are taken one by one.
  const size_t blocks = avail > 0 ? avail - 1 : 0;
  const size_t rows_before = static_cast<size_t>(r - starts.data());
  bool last_cell = !end;  // the cell after the last #7, up to the end of the text, is taken
  for (;;) {
    if (static_cast<size_t>(b_end - b) < kRoomCells || static_cast<size_t>(r_end - r) < kRoomRows) make_room();
    if (wide_ && w == c0 && at + kBlock <= blocks) {
      const WideAt s =
          wide_blocks(p, blocks, WideAt{at, c0, b, r}, bounds.data(), b_end - kRoomCells, r_end - kRoomRows);
      at = s.at;
      c0 = w = s.c0;
      b = s.b;
      r = s.r;
      if (static_cast<size_t>(b_end - b) < kRoomCells || static_cast<size_t>(r_end - r) < kRoomRows) continue;
    }
    // The next block's #7: a whole block, the last bytes, and at the end a #7 of its own right
    // after the text for the last cell.
    size_t base = at;
    uint64_t mask;
    if (at + kBlock <= blocks) {
      mask = sep_mask(p + at);
      at += kBlock;
      if (w == c0 && (mask == 0 || base + static_cast<size_t>(__builtin_ctzll(mask)) - c0 <= kCellLimit)) {
        // No cell cut so far and none in this block (the block's later cells are shorter than
        // it): the cells stay where they are.
        for (; mask != 0; mask &= mask - 1) {
          const size_t c1 = base + static_cast<size_t>(__builtin_ctzll(mask));
          *b++ = static_cast<uint32_t>(c0);
          if (p[c1 + 1] == kRowEnd) {
            end_row(c1);
            c0 = c1 + 2;
          } else {
            c0 = c1 + 1;
          }
        }
        w = c0;
        continue;
      }
    } else if (end && at < avail) {
      mask = 0;
      for (size_t i = 0; at + i < avail; ++i)
        if (p[at + i] == kSep) mask |= uint64_t{1} << i;
      at = avail;
    } else if (!last_cell) {
      last_cell = true;
      if (c0 >= avail) continue;
      base = avail;
      mask = 1;
    } else {
      break;
    }
    for (; mask != 0; mask &= mask - 1) {
      // The cell from c0 up to c1, its #7 (or the end of the text).
      const size_t c1 = base + static_cast<size_t>(__builtin_ctzll(mask));
      const size_t len = c1 - c0;
      if (w == c0 && len <= kCellLimit) {
        *b++ = static_cast<uint32_t>(w);
        w = c1;
      } else {
        const size_t keep = len > kCellLimit ? kCellLimit - 1 : len;
        if (w != c0) std::memmove(p + w, p + c0, keep);
        *b++ = static_cast<uint32_t>(w);
        w += keep;
        if (c1 < n) p[w] = kSep;
      }
      // The row ends at a #6 after the cell's #7, and at the end of the text.
      const bool row_end = c1 + 1 >= n || p[c1 + 1] == kRowEnd;
      if (row_end) end_row(w);
      const size_t next = c1 + (row_end ? 2 : 1);
      w += next - c1;
      c0 = next;
    }
  }
  // The widest of the rows added.
  for (const uint32_t* q = starts.data() + rows_before; q < r; ++q)
    widest = std::max(widest, static_cast<int>(q[0] - q[-1] - 1));
  bounds.resize(static_cast<size_t>(b - bounds.data()));
  starts.resize(static_cast<size_t>(r - starts.data()));
  at_ = at;
  w_ = w;
  c0_ = c0;
  rows_ = static_cast<int>(starts.size() - 1);
  widest_ = widest;
}

}  // namespace qorv::portals
