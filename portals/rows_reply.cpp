// The rows parse: a scan for #7 over the text in place, a block of bytes at a time. A cell over the limit is cut, and
// what follows it moves up in the text so that the cells stay one separator apart.
#include "portals/rows_reply.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "core/base/row_text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qorv::portals {

namespace {

constexpr char kSep = core::delimit;
constexpr char kRowEnd = core::rowdelimit;

// The #7 bytes of a block of the text as the bits of a mask, one bit a byte from the lowest:
// 64 bytes by four SSE2 compares where there is SSE2 (one test of the block for the few #7 of
// its short cells), else eight by the rows' word test.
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

}  // namespace

int parse_rows_reply(std::string_view payload, core::WorkTable& grid) {
  RowsReplyParser parser(grid, std::string(payload));
  return parser.finish(payload.size());
}

RowsReplyParser::RowsReplyParser(core::WorkTable& grid, size_t size) : grid_(grid) {
  begin(std::string(size, '\0'));
}

RowsReplyParser::RowsReplyParser(core::WorkTable& grid, std::string text) : grid_(grid) {
  // Here whole: the bounds are sized exactly, and whether it has rows is known at once.
  const size_t seps = count_byte(text.data(), text.size(), kSep);
  const size_t ends = count_byte(text.data(), text.size(), kRowEnd);
  has_end_ = ends > 0;
  ends_checked_ = text.size();
  const size_t n = text.size();
  begin(std::move(text));
  if (has_end_) grid_.pack_reserve(seps + 1, ends + 1);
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
    grid_.pack_reserve(static_cast<size_t>(static_cast<double>(seps) * scale * 1.05) + 16,
                       static_cast<size_t>(static_cast<double>(ends) * scale * 1.05) + 16);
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
  // A block of 64 bytes has at most 64 cells and 32 row ends.
  constexpr size_t kRoomCells = 2 * kBlock, kRoomRows = kBlock;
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
  // A row ends after the cell whose bound was written last: its end, the row's start, its width.
  auto end_row = [&](size_t cell_end) {
    *b++ = static_cast<uint32_t>(cell_end + 1);
    const auto row_end = static_cast<uint32_t>(b - bounds.data());
    widest = std::max(widest, static_cast<int>(row_end - r[-1] - 1));
    *r++ = row_end;
  };
  // Whole blocks are taken while the byte after each of their #7 is there, which says whether
  // the row ends; at the end the last bytes are taken one by one.
  const size_t blocks = avail > 0 ? avail - 1 : 0;
  bool last_cell = !end;  // the cell after the last #7, up to the end of the text, is taken
  for (;;) {
    if (static_cast<size_t>(b_end - b) < kRoomCells || static_cast<size_t>(r_end - r) < kRoomRows) make_room();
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
  bounds.resize(static_cast<size_t>(b - bounds.data()));
  starts.resize(static_cast<size_t>(r - starts.data()));
  at_ = at;
  w_ = w;
  c0_ = c0;
  rows_ = static_cast<int>(starts.size() - 1);
  widest_ = widest;
}

}  // namespace qorv::portals
