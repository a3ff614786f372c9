// The tab-mode walk into a work table as the output arrives.
#include "core/channel/streamed_rows.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>

#include "core/base/row_text.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// A small result fits the first block; a large one goes on in blocks of this size, so that the
// output is never copied to a larger buffer as it grows.
constexpr size_t kFirstBlock = 65536;
constexpr size_t kBlock = 1u << 20;

static_assert(delimit < '\t' && rowdelimit < '\t');  // the walk's byte test passes over neither

bool begins_with_any(std::string_view line, std::initializer_list<std::string_view> heads) {
  for (auto h : heads)
    if (line.starts_with(h)) return true;
  return false;
}

bool has_high(const char* p, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (static_cast<unsigned char>(p[i]) >= 0x80) return true;
  return false;
}

// The line's Windows-1252 form written over it (never longer); its new length.
size_t to_cp1252_in_place(char* p, size_t n) {
  const std::string t = platform::utf8_to_cp1252(std::string_view(p, n));
  std::memcpy(p, t.data(), t.size());
  return t.size();
}

}  // namespace

StreamedRows::StreamedRows(WorkTable& grid, WalkRules rules, bool interactive, std::string_view command_line)
    : grid_(grid), rules_(rules), interactive_(interactive), command_line_(command_line) {
  reset();
}

void StreamedRows::reset() {
  blocks_.clear();
  blocks_.emplace_back().reserve(kFirstBlock);
  line_at_ = 0;
  lines_ = 0;
  partial_ = false;
  expired_ = false;
  pending_.clear();
  next_head_try_ = 2 * kHeadSearchLines + 1;
  head_known_ = false;
  head_ = 0;
  first_.clear();
  first_text_.clear();
  data_ = true;
  walk_done_ = false;
  outcome_ = {};
  rows_ = 0;
  last_cells_ = -1;
  row_text_.clear();
  finished_ = false;
  grid_.pack_begin(std::vector<std::string>{});
}

bool StreamedRows::feed(std::string_view piece) {
  if (expired_) return false;
  if (walk_done_ && lines_ >= kExpiredSearchLines) {
    // Nothing more is kept: the lines are only counted.
    const char* p = piece.data();
    const char* const end = p + piece.size();
    bool lf = false;
    while (const void* nl = std::memchr(p, '\n', static_cast<size_t>(end - p))) {
      ++lines_;
      lf = true;
      p = static_cast<const char*>(nl) + 1;
    }
    if (lf) partial_ = p != end;
    else if (!piece.empty()) partial_ = true;
    return true;
  }
  std::string* b = &blocks_.back();
  if (b->capacity() - b->size() < piece.size()) {
    const size_t tail = b->size() - line_at_;
    const size_t want = std::max(kBlock, 2 * (tail + piece.size()));
    if (line_at_ == 0) {
      b->reserve(want);  // no complete line in it yet: nothing points into it
    } else {
      // The line not yet complete moves to a new block; what points into this one stays valid.
      std::string next;
      next.reserve(want);
      next.append(*b, line_at_, tail);
      b->resize(line_at_);
      blocks_.push_back(std::move(next));
      b = &blocks_.back();
      line_at_ = 0;
    }
  }
  size_t scan = b->size();
  b->append(piece);
  for (const char* base = b->data();;) {
    const void* nl = std::memchr(base + scan, '\n', b->size() - scan);
    if (!nl) break;
    const size_t end = static_cast<size_t>(static_cast<const char*>(nl) - base);
    take_line(line_at_, end, true);
    if (expired_) return false;
    line_at_ = scan = end + 1;
  }
  if (lines_ < kExpiredSearchLines &&
      std::string_view(*b).substr(line_at_).find(kPasswordExpired) != std::string_view::npos) {
    expired_ = true;
    return false;
  }
  if (walk_done_ && lines_ >= kExpiredSearchLines) {
    partial_ = line_at_ < b->size();
    b->resize(line_at_);
  }
  return true;
}

void StreamedRows::take_line(size_t at, size_t end, bool lf) {
  std::string& text = blocks_.back();
  char* p = text.data() + at;
  size_t len = end - at;
  if (lf && len > 0 && p[len - 1] == '\r') --len;
  if (lines_ < kExpiredSearchLines && std::string_view(p, len).find(kPasswordExpired) != std::string_view::npos)
    expired_ = true;
  ++lines_;
  if (walk_done_) return;
  if (!head_known_) {
    if (has_high(p, len)) len = to_cp1252_in_place(p, len);
    pending_.push_back({blocks_.size() - 1, at, len});
    if (pending_.size() >= next_head_try_) decide_head(false);
    return;
  }
  body_line(blocks_.size() - 1, at, len, false);
}

void StreamedRows::decide_head(bool ended) {
  bool short_of_lines = false;
  const size_t k = head_lines_of(
      [&](size_t i, std::string_view& line) {
        if (i >= pending_.size()) {
          short_of_lines = !ended;
          return false;
        }
        const Pending& l = pending_[i];
        line = std::string_view(blocks_[l.block].data() + l.at, l.len);
        return true;
      },
      interactive_, command_line_);
  if (short_of_lines) {
    // Asked again once there are twice as many lines: the search stays linear in the output.
    next_head_try_ = 2 * pending_.size();
    return;
  }
  head_known_ = true;
  head_ = k;
  const size_t n = std::min(pending_.size(), kHeadSearchLines);
  for (size_t i = 0; i < n; ++i) first_text_.emplace_back(blocks_[pending_[i].block].data() + pending_[i].at, pending_[i].len);
  for (const std::string& t : first_text_) first_.emplace_back(t);
  for (size_t i = k; i < pending_.size() && !walk_done_; ++i) body_line(pending_[i].block, pending_[i].at, pending_[i].len, true);
  std::vector<Pending>().swap(pending_);
}

void StreamedRows::end_walk(WalkOutcome w) {
  outcome_ = w;
  walk_done_ = true;
}

void StreamedRows::body_line(size_t block, size_t at, size_t len, bool converted) {
  char* p = blocks_[block].data() + at;
  // A long line is made Windows-1252 first, as its length decides what becomes of it; a shorter
  // one stays shorter than the cut either way and is made so only when the walk meets a high byte.
  if (!converted && len >= rules_.cut) {
    if (has_high(p, len)) len = to_cp1252_in_place(p, len);
    converted = true;
  }
  std::string_view line(p, len);
  // Every message the walk looks for begins with 'A' or '8'; a data line seldom does.
  const bool message = len > 0 && (p[0] == 'A' || p[0] == '8');
  if (message && begins_with_any(line, {"ANS8002I", "8002I", "ANR1688I"})) data_ = false;
  if (message && begins_with_any(line, {"ANR2034E", "ANR2624E", "ANS1033E", "ANS8023E"})) {
    grid_.clear_cells();
    rows_ = 0;
    last_cells_ = -1;
    end_walk({WalkEnd::NoData, {}});
    return;
  }
  if (!data_ || len == 0) return;
  if (len == rules_.buffer) {
    end_walk({WalkEnd::BufferFull, line});
    return;
  }
  if (len > rules_.buffer) len = rules_.cut;
  WorkTable::PackedBounds& bounds = grid_.packed_bounds();
  const size_t mark = bounds.size();
  bounds.push_back(static_cast<uint32_t>(at));
  int cells = 1;
  for (size_t k = 0; k < len; ++k) {
    const auto c = static_cast<unsigned char>(p[k]);
    if (static_cast<unsigned char>(c - '\n') < 0x80 - '\n') continue;  // LF to DEL: nearly every byte
    if (c == '\t') {
      bounds.push_back(static_cast<uint32_t>(at + k + 1));
      ++cells;
    } else if (c == static_cast<unsigned char>(delimit) || c == static_cast<unsigned char>(rowdelimit)) {
      p[k] = ' ';
    } else if (c >= 0x80 && !converted) {
      bounds.resize(mark);
      body_line(block, at, to_cp1252_in_place(p, len), true);
      return;
    }
  }
  bounds.push_back(static_cast<uint32_t>(at + len + 1));
  grid_.packed_row_starts().push_back(static_cast<uint32_t>(bounds.size()));
  row_text_.push_back(static_cast<uint32_t>(block));
  last_cells_ = cells;
  ++rows_;
}

void StreamedRows::finish() {
  if (finished_) return;
  finished_ = true;
  std::string& b = blocks_.back();
  if (line_at_ < b.size()) {
    take_line(line_at_, b.size(), false);  // the last line without LF
    line_at_ = b.size();
  } else if (partial_) {
    ++lines_;
  }
  if (!head_known_) decide_head(true);
  if (outcome_.end != WalkEnd::NoData) grid_.pack_texts(std::move(blocks_), std::move(row_text_));
  grid_.set_row_count(rows_);
  grid_.set_col_count(last_cells_ < 0 ? 1 : last_cells_);
}

}  // namespace qorv::core
