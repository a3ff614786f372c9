// The message store ring, its file and its readers.
#include "console/msg_store.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <exception>

#include "core/base/service_env.h"
#include "core/log/password_mask.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::console {

namespace {

// Keeps console texts in a ring of slots, each with an id, while their bytes share one arena. A
// text is masked if it may hold a password; then, under the lock, it takes the next id, pushes out
// what its slot held and is written straight into room found in the arena. The walks for readers
// and for saving start at the newest slot and go back. An id of 0 marks an empty slot, which both
// the walks and the arena code rely on. The private helpers expect the lock to be held, since the
// mutex is not recursive.
int prev_slot(int i) { return i == 0 ? kStoreSlots - 1 : i - 1; }
int next_slot(int i) { return i + 1 == kStoreSlots ? 0 : i + 1; }

// What an arena keeps beyond its texts, so that it is not rebuilt line after line.
constexpr size_t kArenaSlack = 8192;

// A file's lines, split at LF with an optional CR before it.
std::vector<std::string> file_lines(const std::string& bytes) {
  // Empty lines are kept, so an empty first line still counts as the count line in load. A last
  // line without LF is taken too, and a final LF adds no empty line.
  std::vector<std::string> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t nl = bytes.find('\n', pos);
    if (nl == std::string::npos) nl = bytes.size();
    size_t end = nl;
    // The test against pos keeps an empty line from looking at the byte before it.
    if (end > pos && bytes[end - 1] == '\r') --end;
    out.emplace_back(bytes, pos, end - pos);
    pos = nl + 1;
  }
  return out;
}

// The whole string must be one number, with spaces allowed around it: " 1 " gives 1 and "-1600"
// gives -1600, while "x1", an empty string or a value too large for int gives 0.
int leading_number(const std::string& s) {
  int v = 0;
  const char* b = s.data();
  const char* e = s.data() + s.size();
  while (b < e && *b == ' ') ++b;
  auto r = std::from_chars(b, e, v);
  if (r.ec != std::errc() || r.ptr == b) return 0;
  while (r.ptr < e && *r.ptr == ' ') ++r.ptr;
  return r.ptr == e ? v : 0;
}

// n bytes (w <= n <= 2w) as the first w and the last w, which overlap: moves of a fixed size.
template <size_t W>
void copy_ends(char* to, const char* from, size_t n) {
  // For n = 20 and W = 16 the two pieces cover bytes 0 to 15 and 4 to 19. Above 2W a gap would
  // stay unwritten, and below W the copy would leave the text.
  char a[W], b[W];
  std::memcpy(a, from, W);
  std::memcpy(b, from + n - W, W);
  std::memcpy(to, a, W);
  std::memcpy(to + n - W, b, W);
}

// Appends p at to: pieces of up to 32 bytes (a console line's but the line itself) as a few
// plain moves.
inline void put(char*& to, std::string_view p) {
  const size_t n = p.size();
  const char* from = p.data();
  if (n > 32) {
    std::memcpy(to, from, n);
  } else if (n >= 16) {
    copy_ends<16>(to, from, n);
  } else if (n >= 8) {
    copy_ends<8>(to, from, n);
  } else if (n >= 4) {
    copy_ends<4>(to, from, n);
  } else if (n > 0) {
    // Covers 1 to 3 bytes without a loop: the indexes are 0, 0, 0 for one byte, 0, 1, 1 for two
    // and 0, 1, 2 for three.
    to[0] = from[0];
    to[n / 2] = from[n / 2];
    to[n - 1] = from[n - 1];
  }
  // The pointer is the caller's own, so the next put continues where this one ended.
  to += n;
}

// Holds views only, so the parts must outlive the call that stores them. size() must equal what
// write() puts down, because the room is reserved from the one and the other checks no bounds.
struct JoinedText {
  std::initializer_list<std::string_view> parts;
  size_t size() const {
    size_t n = 0;
    for (std::string_view p : parts) n += p.size();
    return n;
  }
  void write(char* to) const {
    for (std::string_view p : parts) put(to, p);
  }
};

// category + [server + " : "] + stamp + " " + line
struct LineText {
  char category;
  bool global;
  std::string_view server, stamp, line;
  // The 3 is the length of " : ". Category X, server S, an empty stamp and a line of 1,595 bytes
  // make 1 + 4 + 0 + 1 + 1595 = 1601, one over the limit.
  size_t size() const { return 1 + (global ? server.size() + 3 : 0) + stamp.size() + 1 + line.size(); }
  void write(char* to) const {
    *to++ = category;
    if (global) {
      put(to, server);
      put(to, " : ");
    }
    put(to, stamp);
    *to++ = ' ';
    std::memcpy(to, line.data(), line.size());
  }
};

}  // namespace

// Meant for texts in the global form, as it takes whatever stands between the category and the
// first " : ". "Bsrv1 : 2026 x" has the separator at 5, so four characters from index 1 give
// "SRV1".
std::string store_text_server(std::string_view text) {
  const size_t sep = text.find(" : ");
  if (sep == std::string_view::npos || sep < 1) return {};
  return platform::upper1252(text.substr(1, sep - 1));
}

tmsglist::tmsglist(int myid) : myid_(myid), at_(kStoreSlots), id_(kStoreSlots, 0) {}

std::string tmsglist::prefix() const {
  // An id outside the server array falls back to entry 0, so that a trace line never indexes out
  // of range.
  const int id = myid_ >= 0 && myid_ < core::kSlots ? myid_ : 0;
  return "109 console " + core::servarr().get(id).name();
}

std::string tmsglist::status_locked() const {
  return fmt::format("newest={} nextentry={} lastalert={}", newest_, nextentry_, lastalert_);
}

std::string tmsglist::status() const {
  std::lock_guard l(mu_);
  return status_locked();
}

void tmsglist::init() {
  std::lock_guard l(mu_);
  nextentry_ = 0;
  // add_locked counts up before it assigns, so the first text gets id 2, and lastid 0 asks for
  // everything.
  newest_ = 1;
  lastalert_ = 0;
  arena_.reset();
  cap_ = head_ = live_ = 0;
  std::fill(at_.begin(), at_.end(), Span{});
  std::fill(id_.begin(), id_.end(), 0);
}

void tmsglist::load(const std::string& fname) {
  // init takes the lock itself, so it has to run before the lock here.
  init();
  std::lock_guard l(mu_);
  // Set before the file is looked for, so that a store whose file does not exist yet can still be
  // saved.
  myfilename_ = fname;
  try {
    if (platform::file_exists(fname)) {
      core::trace(prefix() + " msglist.load file exists : " + platform::utf8_to_cp1252(fname));
      std::string err;
      const std::optional<std::string> bytes = platform::read_file(fname, static_cast<size_t>(-1), &err);
      if (!bytes) throw std::runtime_error("cannot read " + platform::utf8_to_cp1252(fname) + " : " + err);
      const std::vector<std::string> lines = file_lines(*bytes);
      // A file of an older version may hold a password in the clear: loaded masked, saved so.
      for (size_t i = lines.size(); i-- > 1;) {
        if (core::may_hold_password(lines[i])) {
          const std::string masked = core::mask_passwords(lines[i]);
          add_locked(JoinedText{{masked}});
        } else {
          add_locked(JoinedText{{lines[i]}});
        }
      }
      if (!lines.empty()) {
        // With two lines loaded newest is 3: a count of 2 gives 1, so both ids 2 and 3 are
        // unalerted. A count of 5 gives -2 and is reset to 0, as is -1600, which gives 1603.
        lastalert_ = newest_ - leading_number(lines[0]);
        if (lastalert_ < 0 || lastalert_ > kStoreAlertClamp) lastalert_ = 0;
      }
    }
  } catch (const std::exception& e) {
    core::trace(prefix() + " exception in msglist.load : " + e.what(), true);
  }
  core::trace(prefix() + " msglist.load " + status_locked());
}

bool tmsglist::save() {
  std::lock_guard l(mu_);
  const std::string p = prefix();
  core::trace(p + " msglist.save started");
  bool ok = false;
  try {
    // Never negative, also when newest has wrapped to 1 and lastalert is still large.
    std::string out = std::to_string(std::max(newest_ - lastalert_, 0)) + "\r\n";
    int count = 0;
    // Ends at the first empty slot or after 1,500 lines, so a full ring leaves its oldest line out
    // of the file.
    for (int i = prev_slot(nextentry_); count < kStoreWalk && id_[i] > 0; i = prev_slot(i)) {
      out += text_of(i);
      out += "\r\n";
      ++count;
    }
    std::string err;
    if (myfilename_.empty()) throw std::runtime_error("no file name");
    // The lines may carry what a server said about its nodes and administrators: ours alone.
    if (!platform::save_file_atomic(myfilename_, out, &err, 0600))
      throw std::runtime_error("cannot save " + platform::utf8_to_cp1252(myfilename_) + " : " + err);
    core::trace(fmt::format("{} msglist.save saved entries : {}", p, count));
    core::trace(p + " msglist.save " + status_locked());
    ok = true;
  } catch (const std::exception& e) {
    core::trace(p + " exception in msglist.save : " + e.what(), true);
  }
  core::trace(p + " msglist.save ended");
  return ok;
}

template <class Text>
bool tmsglist::add_locked(const Text& text) {
  const size_t size = text.size();
  // Tested before anything changes, so a refused text uses up no id and pushes nothing out.
  if (size < kStoreMinText || size > kStoreMaxText) {
    core::trace(fmt::format("{} msglist.add exiting, length={}", prefix(), size));
    return false;
  }
  // Wrapping one step early keeps the increment from ever overflowing an int.
  if (++newest_ >= kStoreNewestWrap) {
    newest_ = 1;
    core::trace(prefix() + " msglist.add : newest wrapped");
    core::trace(prefix() + " msglist.add " + status_locked());
  }
  const int n = nextentry_;
  if (id_[n] > 0) live_ -= at_[n].len;  // the oldest text leaves the ring
  // Must come before room_for, which may then reuse the old bytes. If the allocation there throws,
  // the slot is simply empty and its length is not taken off live_ a second time on the next add.
  id_[n] = 0;
  const size_t off = room_for(size);
  text.write(arena_.get() + off);
  // 32 bits are plenty: at most 1,500 other texts of 1,600 bytes, the new one and a quarter as
  // slack make about 3 MB.
  at_[n] = {static_cast<uint32_t>(off), static_cast<uint32_t>(size)};
  head_ = off + size;
  live_ += size;
  id_[nextentry_] = newest_;
  if (++nextentry_ >= kStoreSlots) {
    nextentry_ = 0;
    core::trace(prefix() + " msglist.add : nextentry wrapped");
    core::trace(prefix() + " msglist.add " + status_locked());
  }
  return true;
}

int tmsglist::oldest_live() const {
  // The slot at nextentry_ is about to be filled and does not count, so the oldest text of a
  // wrapped ring is one further on. Before the wrap the texts start at slot 0; with nextentry_ 0
  // there are none.
  const int after = next_slot(nextentry_);
  if (id_[after] > 0) return after;  // the ring has wrapped
  return nextentry_ != 0 && id_[0] > 0 ? 0 : -1;
}

size_t tmsglist::room_for(size_t len) {
  const int oldest = oldest_live();
  if (oldest < 0) head_ = 0;  // nothing is kept: the arena starts over
  const size_t tail = oldest < 0 ? 0 : at_[oldest].off;
  // head_ never meets tail while texts are kept, so that equal means empty.
  if (oldest < 0 || head_ > tail) {
    if (cap_ - head_ >= len) return head_;
    if (tail > len) {
      // Back to the start: an arena grown by a run of long lines is given back here.
      if (cap_ > 4 * (live_ + len) + 4 * kArenaSlack) {
        rebuild(live_ + len + std::max(live_ / 4, kArenaSlack));
        return head_;
      }
      return 0;
    }
  } else if (tail - head_ > len) {
    return head_;
  }
  // The slack of a quarter, or at least 8 KB, spreads the cost of copying everything over many
  // later lines.
  rebuild(live_ + len + std::max(live_ / 4, kArenaSlack));
  return head_;
}

void tmsglist::rebuild(size_t cap) {
  // Allocated before any offset changes, so a failure leaves the old arena and its slots as they
  // were.
  std::unique_ptr<char[]> next(new char[cap]);
  size_t pos = 0;
  const int oldest = oldest_live();
  if (oldest >= 0)
    for (int i = oldest; i != nextentry_; i = next_slot(i)) {
      if (id_[i] <= 0) continue;
      std::memcpy(next.get() + pos, arena_.get() + at_[i].off, at_[i].len);
      at_[i].off = static_cast<uint32_t>(pos);
      pos += at_[i].len;
    }
  // Views from text_of end here, so they may be used only while the lock is held.
  arena_ = std::move(next);
  cap_ = cap;
  head_ = pos;
}

template <class Text>
bool tmsglist::add_guarded(const Text& text) {
  // Taken outside the try block, so the handler still holds the lock when prefix reads myid_.
  std::lock_guard l(mu_);
  try {
    return add_locked(text);
  } catch (const std::exception& e) {
    core::trace(prefix() + " exception in msglist.add : " + e.what(), true);
    return false;
  }
}

// A server may echo a command with its password (ANR2017I of an older server): the stores, their
// files and every batch read from them hold the text masked as the trace masks it.
bool tmsglist::add(std::string_view txt) { return add_joined({txt}); }

bool tmsglist::add_joined(std::initializer_list<std::string_view> parts) {
  for (std::string_view p : parts)
    if (core::may_hold_password(p)) {
      std::string whole;
      for (std::string_view q : parts) whole += q;
      // The mask works on the joined text, and the length rule then counts the masked result. This
      // happens before the lock is taken, so other threads do not wait for it.
      const std::string masked = core::mask_passwords(whole);
      return add_guarded(JoinedText{{masked}});
    }
  return add_guarded(JoinedText{parts});
}

bool tmsglist::add_line(char category, std::string_view stamp, std::string_view line) {
  if (core::may_hold_password(line)) {
    const std::string masked = core::mask_passwords(line);
    return add_guarded(LineText{category, false, {}, stamp, masked});
  }
  return add_guarded(LineText{category, false, {}, stamp, line});
}

// Category C and server SRV1 give "CSRV1 : " before the stamp, the form that store_text_server
// takes apart.
bool tmsglist::add_line(char category, std::string_view server, std::string_view stamp, std::string_view line) {
  if (core::may_hold_password(line)) {
    const std::string masked = core::mask_passwords(line);
    return add_guarded(LineText{category, true, server, stamp, masked});
  }
  return add_guarded(LineText{category, true, server, stamp, line});
}

int tmsglist::walk_locked(int lastid, int nummsg, std::vector<std::string>& out, std::string_view server) const {
  std::vector<std::string_view> got;
  int visited = 0;
  // Ids fall on the way back, so the first one not above lastid ends the walk, as does an empty
  // slot. With ids 2 to 6, lastid 3 and nummsg 2, it visits 6 and 5 and stops.
  for (int i = prev_slot(nextentry_); visited < kStoreWalk && visited < nummsg && id_[i] > lastid; i = prev_slot(i)) {
    ++visited;
    const std::string_view text = text_of(i);
    // A text of another server has already been counted, so nummsg limits the lines looked at, not
    // those returned. The filter must come in upper case, as only the text's name is converted.
    if (!server.empty() && store_text_server(text) != server) continue;
    got.push_back(text);
  }
  std::vector<std::string> batch;
  batch.reserve(got.size() + out.size());
  for (auto it = got.rbegin(); it != got.rend(); ++it) batch.emplace_back(*it);
  // Old entries are moved only after every new text has been copied, so an exception before this
  // leaves the caller's list as it was.
  batch.insert(batch.end(), std::make_move_iterator(out.begin()), std::make_move_iterator(out.end()));
  out = std::move(batch);
  return newest_;
}

int tmsglist::getuntil(int lastid, int nummsg, std::vector<std::string>& retlist, std::string_view server) const {
  std::lock_guard l(mu_);
  try {
    return walk_locked(lastid, nummsg, retlist, server);
  } catch (const std::exception& e) {
    core::trace(std::string("109 console exception in msglist.getuntil : ") + e.what(), true);
    return newest_;
  }
}

std::vector<std::string> tmsglist::take_unalerted() {
  std::lock_guard l(mu_);
  std::vector<std::string> out;
  try {
    walk_locked(lastalert_, kStoreWalk, out, {});
  } catch (const std::exception& e) {
    core::trace(std::string("109 console exception in msglist.getuntil : ") + e.what(), true);
  }
  // With newest 1501 and lastalert 1498, ids 1499 to 1501 are returned, and a second call returns
  // nothing.
  lastalert_ = newest_;
  return out;
}

void tmsglist::getnode(std::string_view node, std::vector<std::string>& st) const {
  std::lock_guard l(mu_);
  const std::string key = "Node: " + std::string(node);
  int found = 0;
  int i = prev_slot(nextentry_);
  // Empty slots count among the 100 as well, so the loop ends soon on a store with few lines. The
  // node is matched as a case-sensitive substring, and results are appended to st, newest first.
  for (int looked = 0; looked < 100 && found < 20; ++looked, i = prev_slot(i)) {
    if (id_[i] <= 0) continue;
    const std::string_view s = text_of(i);
    if (s.find(key) == std::string_view::npos) continue;
    ++found;
    const size_t ane = s.find("ANE");
    if (ane != std::string_view::npos) st.emplace_back(s.substr(ane));
  }
}

int tmsglist::newest() const {
  std::lock_guard l(mu_);
  return newest_;
}
int tmsglist::nextentry() const {
  std::lock_guard l(mu_);
  return nextentry_;
}
int tmsglist::lastalert() const {
  std::lock_guard l(mu_);
  return lastalert_;
}
void tmsglist::set_lastalert(int v) {
  std::lock_guard l(mu_);
  lastalert_ = v;
}
void tmsglist::set_myid(int id) {
  std::lock_guard l(mu_);
  myid_ = id;
}
// Only the name changes; nothing is written until the next save.
void tmsglist::retarget(const std::string& fname) {
  std::lock_guard l(mu_);
  myfilename_ = fname;
}

std::string tmsglist::filename() const {
  std::lock_guard l(mu_);
  return myfilename_;
}

}  // namespace qorv::console
