// busetarr.dat and the backup-set settings' rules.
#include "vaulting/backup_set_records.h"

#include <fmt/format.h>

#include "core/log/trace.h"
#include "platform/file_store.h"

namespace qorv::vaulting {

namespace {

constexpr const char* kArrFile = "busetarr.dat";
constexpr int kProcessSlots = 10;

bool in_range(int slot) { return slot >= 0 && slot < core::kSlots; }

}  // namespace

// Copies one record out of a larger image, so the new object does not depend on `img` afterwards.
// Record s of the table file lies at s * 460.
tbusetrec::tbusetrec(const platform::RecordImage& img, size_t off) : img_(kBusetrecSize) {
  img_.put_bytes(0, img.get_bytes(off, kBusetrecSize));
}

// Reports the first rule that is broken, not all of them. The parallel counts are stored less one,
// so 0 to 9 stand for 1 to 10 processes. An hour of 24 is allowed in the window as the end of the
// day. An empty device class passes here, although plain_tsm_name() refuses an empty name.
std::optional<std::string> tbusetrec::refusal() const {
  auto bad = [](const char* what, int32_t v) { return fmt::format("{} {} is out of range", what, v); };
  if (first_day() < 0 || first_day() > 31) return bad("the first day", first_day());
  if (first_hour() < 0 || first_hour() > 23) return bad("the first hour", first_hour());
  if (weekday() > 7) return bad("the weekday", weekday());
  if (window_start() < 0 || window_start() > 24) return bad("the window start", window_start());
  if (window_end() < 0 || window_end() > 24) return bad("the window end", window_end());
  if (parallel_inside() < 0 || parallel_inside() >= kProcessSlots)
    return bad("the parallel count inside the window", parallel_inside());
  if (parallel_outside() < 0 || parallel_outside() >= kProcessSlots)
    return bad("the parallel count outside the window", parallel_outside());
  for (int m = 1; m <= 12; ++m)
    if (retention(m) < 0) return bad("a retention", retention(m));
  if (!devclass().empty() && !plain_tsm_name(devclass())) return std::string("the device class is not a plain TSM name");
  return std::nullopt;
}

// Fields not set here, such as the years done, keep what a fresh record image holds.
tbusetrec default_busetrec(int slot) {
  tbusetrec r;
  for (int m = 1; m <= 12; ++m) {
    r.set_retention(m, 12);
    r.set_month(m, true);
  }
  r.set_int(tbusetrec::kFirstDay, 1);
  r.set_int(tbusetrec::kFirstHour, 6);
  r.set_int(tbusetrec::kWindowStart, 8);
  r.set_int(tbusetrec::kWindowEnd, 16);
  r.set_slot(slot);
  return r;
}

// The start hour belongs to the window and the end hour does not: with 8 to 16, hour 16 is
// outside. Equal start and end make an empty window, so the outside value then holds all day.
int allowed_parallel(const tbusetrec& r, int hour) {
  int s = r.window_start();
  int e = r.window_end();
  int h = hour;
  // A window past midnight is unrolled onto a longer day. For 22 to 6 the end becomes 30; hour 3
  // becomes 27 and is inside, hour 23 stays as it is and is inside, and hour 12 becomes 36 and is
  // outside.
  if (e < s) {
    e += 24;
    if (h < s) h += 24;
  }
  const int n = (s <= h && h < e) ? r.parallel_inside() + 1 : r.parallel_outside() + 1;
  // loadbusetarr() does not run refusal(), so a record from the file can hold any number. The
  // clamp turns a stored -5 into 1 process and a stored 40 into 10.
  return n < 1 ? 1 : (n > kProcessSlots ? kProcessSlots : n);
}

bool plain_tsm_name(const std::string& n) {
  if (n.empty()) return false;
  // Read as unsigned char, bytes from 0x80 up count as large values and pass. As negative chars
  // they would fall under the test for blanks and control characters.
  for (unsigned char c : n)
    if (c <= 0x20 || c == 0x7f || c == '\'' || c == '"' || c == ',' || c == '*' || c == '?') return false;
  return true;
}

// The table.

BusetTable& buset_table() {
  static BusetTable t;
  return t;
}

// Returns a copy, which the caller may use without the lock. A slot out of range gives a blank
// record, not the defaults.
tbusetrec BusetTable::record(int slot) const {
  std::lock_guard l(mu_);
  return in_range(slot) ? arr_[static_cast<size_t>(slot)] : tbusetrec();
}

// Replaces the whole record, in memory only; savebusetarr() writes it to disk. A change another
// thread makes between a caller's record() and this call is overwritten.
void BusetTable::set_record(int slot, const tbusetrec& r) {
  if (!in_range(slot)) return;
  std::lock_guard l(mu_);
  arr_[static_cast<size_t>(slot)] = r;
}

// Changes the one field under the lock, so a thread that notes a finished month does not put back
// an old copy of the other settings.
void BusetTable::set_year_done(int slot, int month, int32_t year) {
  if (!in_range(slot) || month < 1 || month > 12) return;
  std::lock_guard l(mu_);
  arr_[static_cast<size_t>(slot)].set_year_done(month, year);
}

// One lock for the whole copy, so the slots all come from the same moment.
std::array<tbusetrec, core::kSlots> BusetTable::records() const {
  std::lock_guard l(mu_);
  return arr_;
}

void BusetTable::replace(const std::array<tbusetrec, core::kSlots>& t) {
  std::lock_guard l(mu_);
  arr_ = t;
}

// Test and set happen under one lock, so of two threads asking for the same slot only one gets
// true. That one owes a clear_running() when it ends, or the slot stays taken. False means either
// busy or out of range.
bool BusetTable::try_set_running(int slot) {
  if (!in_range(slot)) return false;
  std::lock_guard l(mu_);
  if (running_[static_cast<size_t>(slot)]) return false;
  running_[static_cast<size_t>(slot)] = true;
  return true;
}

void BusetTable::clear_running(int slot) {
  if (!in_range(slot)) return;
  std::lock_guard l(mu_);
  running_[static_cast<size_t>(slot)] = false;
}

// The answer may be outdated as soon as it is returned; to claim a slot use try_set_running().
bool BusetTable::running(int slot) const {
  if (!in_range(slot)) return false;
  std::lock_guard l(mu_);
  return running_[static_cast<size_t>(slot)];
}

void BusetTable::clear_all_running() {
  std::lock_guard l(mu_);
  running_.fill(false);
}

// Builds the new table in a local array and swaps it in at the end, so other threads do not see it
// half loaded. It also clears every running flag, so call it while no backup-set thread is at
// work.
void loadbusetarr() {
  std::array<tbusetrec, core::kSlots> t;
  for (int s = 0; s < core::kSlots; ++s) t[static_cast<size_t>(s)] = default_busetrec(s);
  const std::string path = core::env().datapath + kArrFile;
  try {
    if (platform::file_exists(path)) {
      std::string err;
      auto bytes = platform::read_file(path, kBusetarrFileSize, &err);
      // Caught below in this function: a failed read is traced and the defaults stay in place.
      if (!bytes) throw std::runtime_error(err);
      if (bytes->size() != kBusetarrFileSize)
        core::trace(fmt::format("108 busetarr.dat holds {} of {} bytes; the records it holds whole are read",
                                bytes->size(), kBusetarrFileSize),
                    true);
      platform::RecordImage img(kBusetarrFileSize);
      img.put_bytes(0, *bytes);
      // Integer division drops a cut-off last record. A file of 1000 bytes holds 2 whole records
      // (920 bytes), so slots 0 and 1 are read and the others keep their defaults.
      const size_t whole = bytes->size() / kBusetrecSize;
      for (size_t s = 0; s < whole; ++s) t[s] = tbusetrec(img, s * kBusetrecSize);
    }
  } catch (const std::exception& e) {
    core::trace(std::string("108 loadbusetarr exception : ") + e.what(), true);
  }
  // Runs for defaults and read records alike. The position in the file decides the slot, whatever
  // number the record carried.
  for (int s = 0; s < core::kSlots; ++s) {
    t[static_cast<size_t>(s)].clamp_lengths();
    t[static_cast<size_t>(s)].set_slot(s);
  }
  buset_table().replace(t);
  buset_table().clear_all_running();
}

bool savebusetarr() {
  // Held from the copy to the end of the write. Otherwise a slower save could put an older copy of
  // the table over a newer one. The table's own lock is held only for the copy, so its users do
  // not wait for the disk.
  static std::mutex serial;
  std::lock_guard l(serial);
  const auto t = buset_table().records();
  platform::RecordImage img(kBusetarrFileSize);
  // Record s goes to s * 460, the place loadbusetarr() reads it from; slot 2 starts at byte 920.
  for (int s = 0; s < core::kSlots; ++s)
    img.put_bytes(static_cast<size_t>(s) * kBusetrecSize, t[static_cast<size_t>(s)].image().str());
  std::string err;
  if (!platform::save_file_atomic(core::env().datapath + kArrFile, img.str(), &err)) {
    core::trace("108 savebusetarr exception : " + err, true);
    return false;
  }
  return true;
}

}  // namespace qorv::vaulting
