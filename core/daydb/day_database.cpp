// tdatabase: create and destroy, load with its checks of the header, single records, the
// collection day, and the changes of keys (replace, rename, delete).
#include "core/daydb/day_database.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <stdexcept>

#include "core/daydb/day_files.h"
#include "core/daydb/le_arrays.h"
#include "core/daydb/ring_means.h"
#include "core/log/trace.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

using platform::RecordImage;

namespace {
constexpr int64_t kLoadChunk = 256;  // records read at once while loading the keys
constexpr double kExpiryDays = 729;
constexpr size_t kKeyAt = 1, kLastuseAt = 152, kValuesAt = 160, kMeansAt = 3080;  // in a record

int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

bool is_empty_key(std::string_view key) { return KeyList::is_free(key); }

}  // namespace

tdatabase::tdatabase(int pid, std::string name, ServerNameSource names)
    : myid_(pid), names_(std::move(names)), name_(std::move(name)) {
  tr(" ) started create");
  tr(" ) ended create");
}

tdatabase::~tdatabase() { destroy(); }

void tdatabase::destroy() {
  {
    std::lock_guard<std::mutex> nl(name_mu_);
    if (destroy_started_) return;
    destroy_started_ = true;
  }
  tr(" ) started destroy");
  std::lock_guard<std::mutex> lk(mu_);  // waits for a load (or any operation) that runs
  try {
    flush_pending_locked();
  } catch (const std::exception& e) {
    trexc("destroy", e);
  }
  destroyed_ = true;
  loaded_ = false;
  list_.clear();
  forget_records_locked();
  st_.close();
  tr(" ) ended destroy");
}

std::string tdatabase::name() const {
  std::lock_guard<std::mutex> nl(name_mu_);
  return name_;
}

void tdatabase::tr(std::string_view text, bool alsoerror) const {
  thread_local std::string line;  // a collection day traces a line per new key
  line.assign("118 database (");
  {
    std::lock_guard<std::mutex> nl(name_mu_);
    line += name_;
  }
  line += text;
  trace(line, alsoerror);
}

void tdatabase::trexc(std::string_view word, const std::exception& e) const {
  tr(fmt::format(" ) exception in {} : {}", word, e.what()), true);
}

std::optional<std::string> tdatabase::name_for_load() const {
  if (loaded_.load() || !names_) return std::nullopt;
  return names_(myid_);
}

bool tdatabase::ready_locked(const std::optional<std::string>& name, const char* who) {
  if (destroyed_) {
    tr(fmt::format(" ) {} refused, the database is closed", who));
    return false;
  }
  if (loaded_) return true;
  if (load_locked(name)) return true;
  tr(fmt::format(" ) {} refused, the database is not loaded", who));
  return false;
}

bool tdatabase::load() {
  std::optional<std::string> name;
  if (names_) name = names_(myid_);
  std::lock_guard<std::mutex> lk(mu_);
  if (destroyed_) return false;
  if (day_open_ > 0) return reload_refused_locked();
  return load_locked(name);
}

bool tdatabase::load_named(const std::string& name) {
  std::lock_guard<std::mutex> lk(mu_);
  if (destroyed_) return false;
  if (day_open_ > 0) return reload_refused_locked();
  return load_locked(name);
}

// A reload would forget the open day and where its values go.
bool tdatabase::reload_refused_locked() {
  tr(" ) load refused, a collection day is open");
  return loaded_;
}

bool tdatabase::load_locked(const std::optional<std::string>& name) {
  if (name) {
    std::lock_guard<std::mutex> nl(name_mu_);
    name_ = *name;
  }
  tr(" ) started loading");
  try {
    flush_pending_locked();
  } catch (const std::exception& e) {
    trexc("loading", e);
  }
  pend_size_ = 0;
  pend_recs_.clear();
  pend_read_ = 0;
  infra_ = tdbinfra{};
  list_.clear();
  forget_records_locked();
  st_.close();
  loaded_ = false;
  day_open_ = 0;
  day_cut_ = false;
  header_written_ = false;
  folder_.clear();
  try {
    const std::string server = this->name();
    if (server.empty()) throw std::runtime_error(fmt::format("slot {} has no server", myid_));
    auto dir = servdir(server);
    if (!dir) throw std::runtime_error("the server name is no folder name");
    folder_ = *dir;
    int vstat = 0;
    if (platform::file_exists(path_of(kDa4File)))
      vstat = 4;
    else if (platform::file_exists(path_of(kDa3File)))
      vstat = 3;
    else if (platform::file_exists(path_of(kDa1File)))
      vstat = 1;
    tr(fmt::format(" ) vstat={}", vstat));
    if (vstat == 1) {
      convert1to3_locked();
      convert3to4_locked();
    } else if (vstat == 3) {
      convert3to4_locked();
    } else if (vstat == 0) {
      create_file_locked();
    }
    st_.open(path_of(kDa4File));
    const int64_t size = st_.size();
    if (size < static_cast<int64_t>(kInfraSize))
      throw std::runtime_error(fmt::format("the file holds {} bytes, less than its header", size));
    RecordImage head(kInfraSize);
    st_.read_at(0, head.data(), kInfraSize);
    infra_ = decode_infra(head);
    check_header_locked(size);
    closed_nextfree_ = infra_.nextfree;
    read_keys_locked();
    loaded_ = true;
  } catch (const std::exception& e) {
    trexc("loading", e);
    st_.close();
    list_.clear();
    forget_records_locked();
    infra_ = tdbinfra{};
  }
  tr(fmt::format(" ) ended loading, entries : {} version={}", infra_.numdb, infra_.version));
  tr(fmt::format(" ) ended loading, list.count : {}", list_.size()));
  tr(fmt::format(" ) ended loading, list size : {}", list_.text_length()));
  return loaded_;
}

// A header that names more records than the file holds, or a ring position outside the ring,
// is repaired in memory (the next header write keeps the repair); a negative count is refused.
void tdatabase::check_header_locked(int64_t file_size) {
  if (infra_.numdb < 0)
    throw std::runtime_error(fmt::format("the header's record count {} is negative", infra_.numdb));
  const int64_t whole = (file_size - static_cast<int64_t>(kInfraSize)) / static_cast<int64_t>(kRecSize);
  if (infra_.numdb > whole) {
    tr(fmt::format(" ) loading, the file holds {} whole records of numdb={}, numdb set to {}", whole,
                   infra_.numdb, whole),
       true);
    infra_.numdb = static_cast<int32_t>(whole);
  }
  if (infra_.nextfree < 0 || infra_.nextfree >= kDaySlots) {
    int newest = -1;
    for (int i = 0; i < kDaySlots; ++i) {
      if (infra_.dates[i] > 0 && (newest < 0 || infra_.dates[i] > infra_.dates[newest])) newest = i;
    }
    const int repaired = newest < 0 ? kNewFileNextFree : slot_after(newest);
    tr(fmt::format(" ) loading, free index {} out of range, set to {}", infra_.nextfree, repaired), true);
    infra_.nextfree = repaired;
  }
}

void tdatabase::read_keys_locked() {
  std::vector<std::pair<std::string, int32_t>> pairs;
  pairs.reserve(static_cast<size_t>(infra_.numdb));
  RecordImage chunk(static_cast<size_t>(kLoadChunk) * kRecSize);
  std::string key;
  bool inuse = false;
  forget_records_locked();
  inuse_.reserve(static_cast<size_t>(infra_.numdb));
  lastuse_.reserve(static_cast<size_t>(infra_.numdb));
  for (int64_t i = 0; i < infra_.numdb; i += kLoadChunk) {
    const int64_t n = std::min<int64_t>(kLoadChunk, infra_.numdb - i);
    st_.read_at(record_offset(i), chunk.data(), static_cast<size_t>(n) * kRecSize);
    for (int64_t j = 0; j < n; ++j) {
      const size_t base = static_cast<size_t>(j) * kRecSize;
      decode_rec_key(chunk, base, inuse, key);
      pairs.emplace_back(inuse ? key : std::string(kEmptyKey), static_cast<int32_t>(i + j));
      inuse_.push_back(inuse);
      lastuse_.push_back(chunk.get_f64(base + kLastuseAt));
    }
  }
  cleared_.assign(inuse_.size(), false);
  list_.assign(pairs);
}

void tdatabase::forget_records_locked() {
  inuse_ = {};
  lastuse_ = {};
  cleared_ = {};
  cleared_count_ = 0;
}

void tdatabase::note_rec_locked(int64_t index, bool inuse, double lastuse) {
  const auto i = static_cast<size_t>(index);
  if (i == inuse_.size()) {  // a new record at the end, one at a time on a first day
    inuse_.push_back(false);
    lastuse_.push_back(0);
    cleared_.push_back(false);
  } else if (i > inuse_.size()) {
    inuse_.resize(i + 1, false);
    lastuse_.resize(i + 1, 0);
    cleared_.resize(i + 1, false);
  }
  inuse_[i] = inuse;
  lastuse_[i] = lastuse;
  if (cleared_[i]) {
    cleared_[i] = false;
    --cleared_count_;
  }
}

void tdatabase::flush_cleared_slots_locked() {
  flush_pending_locked();
  if (cleared_count_ == 0) return;
  const uint8_t zero[4] = {0, 0, 0, 0};
  const int64_t at = static_cast<int64_t>(kValuesAt) + 4 * static_cast<int64_t>(cleared_slot_);
  for (size_t i = 0; i < cleared_.size(); ++i) {
    if (!cleared_[i]) continue;
    st_.write_at(record_offset(static_cast<int64_t>(i)) + at, zero, sizeof zero);
    cleared_[i] = false;
    --cleared_count_;
  }
}

bool tdatabase::pending_holds(int64_t index) const {
  if (pend_recs_.empty()) return false;
  const int64_t first = pend_recs_.front().recno;
  return index >= first && index < first + static_cast<int64_t>(pend_recs_.size());
}

void tdatabase::run_for_locked(int32_t recno) {
  if (day_open_ == 0 || pend_recs_.empty()) return;
  const int64_t end = pend_recs_.front().recno + static_cast<int64_t>(pend_recs_.size());
  const int64_t read_end = pend_recs_.front().recno + static_cast<int64_t>(pend_read_);
  const bool next = recno == end && pend_recs_.size() < kPendingMax;
  const bool carried = recno > end && recno < read_end && recno - end <= static_cast<int64_t>(kCarryMax);
  if (!next && !carried) flush_pending_locked();
}

void tdatabase::read_run_locked(int32_t recno) {
  if (recno < 0 || recno >= infra_.numdb)
    throw std::runtime_error(fmt::format("record {} is not in 0..{}", recno, infra_.numdb - 1));
  // A run that breaks soon has read little; one that goes on reads twice what it has each time.
  const size_t at = pend_read_;
  const size_t want = std::min({kPendingMax - at, std::max(kFirstRead, at), static_cast<size_t>(infra_.numdb - recno)});
  const size_t got =
      st_.read_some_at(record_offset(recno), pend_.get() + at * kRecSize, want * kRecSize) / kRecSize;
  if (got == 0) throw std::runtime_error("file " + st_.path() + " ends before the record");
  pend_read_ = at + got;
}

void tdatabase::carry_to_locked(int32_t recno) {
  while (!pend_recs_.empty() && pend_recs_.front().recno + static_cast<int32_t>(pend_recs_.size()) < recno) {
    const int32_t r = pend_recs_.front().recno + static_cast<int32_t>(pend_recs_.size());
    const auto i = static_cast<size_t>(r);
    PendingRec c;
    c.recno = r;
    c.carried = true;
    if (i < inuse_.size()) {
      c.was_cleared = cleared_[i];
      c.old_inuse = inuse_[i];
      c.old_lastuse = lastuse_[i];
    }
    uint8_t* img = pend_.get() + pend_recs_.size() * kRecSize;
    pend_recs_.push_back(c);
    pend_size_ = pend_recs_.size() * kRecSize;
    // Its day's 0 goes out with it, not later by itself.
    if (c.was_cleared) {
      std::memset(img + kValuesAt + 4 * static_cast<size_t>(cleared_slot_), 0, 4);
      cleared_[i] = false;
      --cleared_count_;
    }
  }
}

uint8_t* tdatabase::image_for_add_locked(int32_t recno, std::string_view fresh_key, bool fresh) {
  uint8_t* p = scratch_.data();
  if (day_open_ > 0) {
    run_for_locked(recno);
    // Not cleared: every image is read or made whole before it is written.
    if (!pend_) pend_.reset(new uint8_t[kPendingMax * kRecSize]);
    carry_to_locked(recno);
    const size_t at = pend_recs_.size();
    p = pend_.get() + pend_size_;
    pend_size_ += kRecSize;
    if (!fresh) {
      if (at == pend_read_) read_run_locked(recno);  // the run's first record, or the end of what it read
      if (at < pend_read_) {
        // As read with the run; a day slot cleared by the open day and not yet written reads as 0.
        const auto i = static_cast<size_t>(recno);
        if (i < cleared_.size() && cleared_[i]) std::memset(p + kValuesAt + 4 * static_cast<size_t>(cleared_slot_), 0, 4);
        return p;
      }
    }
  }
  if (fresh) {
    std::memset(p, 0, kRecSize);
    p[0] = 1;
    const size_t n = std::min(fresh_key.size(), kKeyMax);
    p[kKeyAt] = static_cast<uint8_t>(n);
    std::memcpy(p + kKeyAt + 1, fresh_key.data(), n);
  } else {
    read_image_into_locked(recno, p);
  }
  return p;
}

void tdatabase::queue_rec_locked(int32_t recno, const NewRecord& fresh, double today) {
  PendingRec p;
  p.recno = recno;
  p.appended = fresh.appended;
  p.reused = fresh.recno >= 0 && !fresh.appended;
  const auto i = static_cast<size_t>(recno);
  if (i < inuse_.size()) {
    p.was_cleared = cleared_[i];
    p.old_inuse = inuse_[i];
    p.old_lastuse = lastuse_[i];
  }
  pend_recs_.push_back(p);
  note_rec_locked(recno, pend_[(pend_recs_.size() - 1) * kRecSize] != 0, today);
}

// An image begun in the run that did not become a queued record.
void tdatabase::drop_unqueued_image_locked() {
  pend_size_ = pend_recs_.size() * kRecSize;
  pend_read_ = std::min(pend_read_, pend_recs_.size());  // the image may have been changed
}

void tdatabase::flush_pending_locked() {
  if (pend_recs_.empty()) return;
  bool appended = false;
  for (const PendingRec& p : pend_recs_) appended = appended || p.appended;
  try {
    st_.write_at(record_offset(pend_recs_.front().recno), pend_.get(), pend_size_);
  } catch (...) {
    undo_pending_locked();
    throw;
  }
  pend_size_ = 0;
  pend_recs_.clear();
  pend_read_ = 0;
  if (appended) write_count_locked();  // the header names the new records now they are written
}

// Memory as it was before the run's adds: the file holds none of them.
void tdatabase::undo_pending_locked() {
  for (size_t n = pend_recs_.size(); n-- > 0;) {
    const PendingRec& p = pend_recs_[n];
    const auto i = static_cast<size_t>(p.recno);
    const uint8_t* img = pend_.get() + n * kRecSize;
    const std::string key(reinterpret_cast<const char*>(img + kKeyAt + 1), std::min<size_t>(img[kKeyAt], kKeyMax));
    if (p.appended || p.reused) {
      list_.remove(key, p.recno);
      if (p.appended)
        --infra_.numdb;  // the run's new records are the file's last
      else
        list_.add(kEmptyKey, p.recno);
    }
    if (i < inuse_.size()) {
      inuse_[i] = p.old_inuse;
      lastuse_[i] = p.old_lastuse;
      if (p.was_cleared && !cleared_[i]) {
        cleared_[i] = true;
        ++cleared_count_;
      }
    }
  }
  pend_size_ = 0;
  pend_recs_.clear();
  pend_read_ = 0;
}

void tdatabase::write_header_locked() {
  flush_pending_locked();  // the header names no record before it is written
  tdbinfra h = infra_;
  h.nextfree = closed_nextfree_;
  const RecordImage img = encode_infra(h);
  header_written_ = false;
  st_.write_at(0, img.data(), img.size());
  header_written_ = true;
}

void tdatabase::write_count_locked() {
  flush_pending_locked();
  if (!header_written_) return write_header_locked();
  // The rest of the header is on disk as it stands in memory.
  RecordImage count(4);
  count.put_i32(0, infra_.numdb);
  st_.write_at(0, count.data(), 4);
}

bool tdatabase::saveinfra_locked() {
  bool ok = true;
  tr(" ) started saveinfra");
  try {
    tr(fmt::format(" ) saveinfra, infra.numdb={}", infra_.numdb));
    write_header_locked();
  } catch (const std::exception& e) {
    trexc("saveinfra", e);
    ok = false;
  }
  tr(" ) ended saveinfra");
  return ok;
}

bool tdatabase::saveinfra() {
  std::lock_guard<std::mutex> lk(mu_);
  if (destroyed_ || !loaded_) return false;
  return saveinfra_locked();
}

int32_t tdatabase::index_locked(std::string_view key) const {
  if (is_empty_key(key)) return -1;  // the mark of free records is no key
  // A day adds its keys in the order their records were made: the record after the last add.
  if (list_.only_entry_at(key, next_guess_)) return next_guess_;
  return list_.find(key);
}

int32_t tdatabase::getindex(std::string_view key) {
  std::lock_guard<std::mutex> lk(mu_);
  if (destroyed_ || !loaded_) return -1;
  try {
    return index_locked(key);
  } catch (const std::exception& e) {
    trexc("getindex", e);
    return -1;
  }
}

tdatabase::NewRecord tdatabase::addrecord_locked() {
  NewRecord r;
  r.recno = list_.take_free();
  if (r.recno >= 0) return r;
  if (infra_.numdb == INT32_MAX) throw std::runtime_error("the database holds the largest number of records");
  r.recno = infra_.numdb++;
  r.appended = true;
  return r;
}

void tdatabase::read_image_locked(int64_t index) { read_image_into_locked(index, scratch_.data()); }

void tdatabase::read_image_into_locked(int64_t index, uint8_t* out) {
  if (index < 0 || index >= infra_.numdb)
    throw std::runtime_error(fmt::format("record {} is not in 0..{}", index, infra_.numdb - 1));
  if (pending_holds(index)) flush_pending_locked();
  st_.read_at(record_offset(index), out, kRecSize);
  // A day slot cleared by the open day and not yet written reads as 0.
  if (static_cast<size_t>(index) < cleared_.size() && cleared_[static_cast<size_t>(index)])
    std::memset(out + kValuesAt + 4 * static_cast<size_t>(cleared_slot_), 0, 4);
}

void tdatabase::read_rec_locked(int64_t index, tdbrec& out) {
  read_image_locked(index);
  out = decode_rec(scratch_);
}

void tdatabase::read_values_locked(int64_t index, tdata730& out) {
  read_image_locked(index);
  decode_rec_values(scratch_, 0, out);
}

void tdatabase::write_rec_locked(int64_t index, const tdbrec& rec) {
  if (index < 0 || index >= infra_.numdb)
    throw std::runtime_error(fmt::format("record {} is not in 0..{}", index, infra_.numdb - 1));
  const RecordImage img = encode_rec(rec);
  flush_pending_locked();
  st_.write_at(record_offset(index), img.data(), kRecSize);
  note_rec_locked(index, rec.inuse, rec.lastuse);
}

bool tdatabase::getrec(int64_t index, tdbrec& out) {
  std::lock_guard<std::mutex> lk(mu_);
  if (destroyed_ || !loaded_) return false;
  try {
    read_rec_locked(index, out);
    return true;
  } catch (const std::exception& e) {
    trexc("getrec", e);
    return false;
  }
}

bool tdatabase::putrec(int64_t index, const tdbrec& dat) {
  const auto fresh = name_for_load();
  std::lock_guard<std::mutex> lk(mu_);
  if (!ready_locked(fresh, "putrec")) return false;
  try {
    write_rec_locked(index, dat);
    return true;
  } catch (const std::exception& e) {
    trexc("putred", e);
    return false;
  }
}

// Mean g is that of the ten slots ending (72 - g) * 10 slots before the day before nextfree,
// counted back around the ring: the ring read from nextfree on, in groups of ten.
void tdatabase::means_locked(const int32_t* values, int32_t* means) const {
  std::array<uint8_t, 4 * kDaySlots> raw;
  put_i32s(raw.data(), values, kDaySlots);
  ring_means(raw.data(), static_cast<size_t>(infra_.nextfree), means);
}

void tdatabase::calc_average_locked(tdbrec& rec) const { means_locked(rec.datrec.data(), rec.avgrec.data()); }

// The add on a record image: value, lastuse and means, and the in-use byte and key field in the
// form a whole-record write gives them. A fresh image holds only its key: its one value lies in
// the first group of ten, which is then its only mean that is not 0.
void tdatabase::add_in_image_locked(uint8_t* p, int32_t value, double today, bool fresh) {
  if (fresh) {
    const auto from = static_cast<size_t>(infra_.nextfree);
    put_i32s(p + kValuesAt + 4 * from, &value, 1);
    put_f64_le(p + kLastuseAt, today);
    const int32_t mean = value / 10;  // toward zero, as every mean
    put_i32s(p + kMeansAt, &mean, 1);
    return;
  }
  if (p[0] > 1) p[0] = 1;
  if (p[kKeyAt] > kKeyMax) p[kKeyAt] = static_cast<uint8_t>(kKeyMax);
  std::memset(p + kKeyAt + 1 + p[kKeyAt], 0, kKeyMax - p[kKeyAt]);
  const auto from = static_cast<size_t>(infra_.nextfree);
  uint8_t* values = p + kValuesAt;
  int32_t v = 0;
  get_i32s(values + 4 * from, &v, 1);
  v = wrapping_add(v, value);
  put_i32s(values + 4 * from, &v, 1);
  put_f64_le(p + kLastuseAt, today);
  std::array<int32_t, kMeanSlots> means;
  ring_means(values, from, means.data());
  put_i32s(p + kMeansAt, means.data(), kMeanSlots);
}

void tdatabase::calc_average(tdbrec& dbbuf) {
  std::lock_guard<std::mutex> lk(mu_);
  calc_average_locked(dbbuf);
}

void tdatabase::startupdate() {
  const auto fresh = name_for_load();
  std::lock_guard<std::mutex> lk(mu_);
  tr(" ) started startupdate");
  if (!ready_locked(fresh, "startupdate")) {
    tr(" ) ended startupdate");
    return;
  }
  if (day_open_ > 0) {
    // Another collection has this day open: its slot takes our values too.
    ++day_open_;
    tr(fmt::format(" ) startupdate joins the open collection day in slot {}", infra_.nextfree));
    tr(" ) ended startupdate");
    return;
  }
  const platform::TDateTime now = platform::now();
  const platform::TDateTime yesterday = platform::date_of(now) - 1;
  const int p = slot_before(infra_.nextfree);
  day_open_ = 1;
  if (infra_.dates[p] == yesterday) {
    infra_.nextfree = p;  // today's run is continued: later values add to slot p
  } else {
    const int slot = infra_.nextfree;
    try {
      flush_cleared_slots_locked();  // a day that could not write its zeros
      // Every record's value in the new slot is 0 from now; it is written once, by the day's
      // add to the record or at the day's end. Only the records that expire are written now.
      const auto n = static_cast<size_t>(infra_.numdb);
      if (inuse_.size() < n) throw std::runtime_error("the record table does not match the file");
      cleared_slot_ = slot;
      tdbrec rec;
      for (size_t i = 0; i < n; ++i) {
        if (inuse_[i] && now - lastuse_[i] > kExpiryDays) {
          const auto recno = static_cast<int32_t>(i);
          read_rec_locked(recno, rec);
          rec.datrec[slot] = 0;
          tr(" ) startupdate is deleting : " + rec.key);
          list_.remove(rec.key, recno);
          rec.inuse = false;
          rec.key = kEmptyKey;
          write_rec_locked(recno, rec);
          list_.add(kEmptyKey, recno);
        } else if (!cleared_[i]) {
          cleared_[i] = true;
          ++cleared_count_;
        }
      }
      list_.order_equals_by_record();
    } catch (const std::exception& e) {
      trexc("startupdate", e);
      try {
        read_keys_locked();  // the list follows what the file now holds
      } catch (const std::exception& e2) {
        trexc("loading", e2);
        loaded_ = false;
        st_.close();
        list_.clear();
      }
    }
  }
  tr(" ) ended startupdate");
}

void tdatabase::addvalue(std::string_view key, int32_t value) {
  if (key.size() > kKeyMax) {
    tr(fmt::format(" ) addvalue, key is too long, key={} length={}", key, key.size()));
    return;
  }
  const auto fresh = name_for_load();
  std::lock_guard<std::mutex> lk(mu_);
  if (!ready_locked(fresh, "addvalue")) return;
  try {
    std::string& ukey = ukey_;
    ukey.resize(key.size());
    const std::array<char, 256>& upper = platform::upper1252_table();  // every key of a collection day
    std::transform(key.begin(), key.end(), ukey.begin(),
                   [&upper](char c) { return upper[static_cast<unsigned char>(c)]; });
    if (is_empty_key(ukey)) {
      tr(" ) addvalue, key is reserved for free records, key=" + ukey);
      return;
    }
    NewRecord fresh_rec;
    // As index_locked, with the key's hash kept for the add of a new key.
    uint32_t hash = 0;
    int32_t idx = next_guess_;
    if (!list_.only_entry_at(ukey, idx)) {
      hash = KeyList::hash(ukey);
      idx = list_.find(ukey, hash);
    }
    if (idx < 0) {
      if (tracing()) {
        // A line per new key, made in place as tr makes it (the name changes only under mu_,
        // which is held).
        char v[16], n[16];
        const char* ve = std::to_chars(v, v + sizeof v, value).ptr;
        const char* ne = std::to_chars(n, n + sizeof n, ukey.size()).ptr;
        trace({"118 database (", name_, " ) addvalue creating new entry, key=", ukey, " value=",
               std::string_view(v, static_cast<size_t>(ve - v)), " length=",
               std::string_view(n, static_cast<size_t>(ne - n))});
      }
      // The run goes out before the count grows for a record outside it: the count it writes
      // names only records on disk.
      const int32_t free_rec = list_.first_free();
      run_for_locked(free_rec >= 0 ? free_rec : infra_.numdb);
      fresh_rec = addrecord_locked();
      idx = fresh_rec.recno;
    }
    const double today = platform::date_of(platform::now());
    try {
      uint8_t* img = image_for_add_locked(idx, ukey, fresh_rec.recno >= 0);
      add_in_image_locked(img, value, today, fresh_rec.recno >= 0);
      if (day_open_ > 0) {
        queue_rec_locked(idx, fresh_rec, today);
      } else {
        st_.write_at(record_offset(idx), img, kRecSize);
        note_rec_locked(idx, img[0] != 0, today);
      }
    } catch (...) {
      drop_unqueued_image_locked();
      if (fresh_rec.appended)
        --infra_.numdb;
      else if (fresh_rec.recno >= 0)
        list_.add(kEmptyKey, fresh_rec.recno);
      throw;
    }
    next_guess_ = idx + 1;
    if (fresh_rec.recno >= 0) {
      list_.add(ukey, idx, hash);
      // The header names a new record only once the record is written.
      if (fresh_rec.appended && pend_recs_.empty()) write_count_locked();
    }
  } catch (const std::exception& e) {
    trexc("addvalue", e);
  }
}

void tdatabase::endupdate() {
  std::lock_guard<std::mutex> lk(mu_);
  tr(" ) started endupdate");
  if (destroyed_ || !loaded_) {
    tr(" ) endupdate refused, the database is not loaded");
    tr(" ) ended endupdate");
    return;
  }
  if (day_open_ > 1) {
    --day_open_;
    tr(" ) endupdate leaves the day open for the other collection");
    tr(" ) ended endupdate");
    return;
  }
  if (day_cut_) {
    leave_day_locked();
    tr(" ) endupdate leaves the day open, a collection of it was cut short");
    tr(" ) ended endupdate");
    return;
  }
  day_open_ = 0;
  try {
    flush_cleared_slots_locked();  // the waiting records first
    pend_.reset();  // a megabyte for each database of the estate otherwise
    shrink_after_day_locked();
    st_.datasync();  // the day's values reach the disk before the header names the day
  } catch (const std::exception& e) {
    trexc("endupdate", e);
  }
  infra_.dates[infra_.nextfree] = platform::date_of(platform::now()) - 1;
  infra_.nextfree = slot_after(infra_.nextfree);
  closed_nextfree_ = infra_.nextfree;
  if (saveinfra_locked()) {
    try {
      st_.datasync();
    } catch (const std::exception& e) {
      trexc("endupdate", e);
    }
  }
  tr(" ) ended endupdate");
}

void tdatabase::shrink_after_day_locked() {
  // A first day adds every key one at a time: the tables grew by doubling, up to twice their
  // size (some 20 MB over the estate's million keys).
  list_.compact();
  inuse_.shrink_to_fit();
  lastuse_.shrink_to_fit();
  cleared_.shrink_to_fit();
}

void tdatabase::leave_day_locked() {
  day_open_ = 0;
  day_cut_ = false;
  try {
    flush_pending_locked();
  } catch (const std::exception& e) {
    trexc("leaveupdate", e);
  }
  pend_.reset();
  shrink_after_day_locked();
  // A continued day had moved back to the closed slot; a new day's slot stays the next one.
  infra_.nextfree = closed_nextfree_;
}

void tdatabase::leaveupdate() {
  std::lock_guard<std::mutex> lk(mu_);
  tr(" ) started leaveupdate");
  if (destroyed_ || !loaded_ || day_open_ == 0) {
    tr(" ) ended leaveupdate");
    return;
  }
  if (day_open_ > 1) {
    --day_open_;
    day_cut_ = true;
    tr(" ) leaveupdate leaves the day to the other collection, not to be closed");
  } else {
    leave_day_locked();
  }
  tr(" ) ended leaveupdate");
}

bool tdatabase::has_yesterday() {
  const auto fresh = name_for_load();
  std::lock_guard<std::mutex> lk(mu_);
  if (!ready_locked(fresh, "has_yesterday") || day_open_ > 0) return false;
  return infra_.dates[slot_before(infra_.nextfree)] == platform::date_of(platform::now()) - 1;
}

void tdatabase::replacevalue(std::string_view key, int item, int32_t value) {
  const auto fresh = name_for_load();
  std::lock_guard<std::mutex> lk(mu_);
  tr(" ) started replacevalue");
  if (item < 0 || item >= kDaySlots) {
    tr(fmt::format(" ) replacevalue refused, slot {} is not in 0..729", item));
  } else if (ready_locked(fresh, "replacevalue")) {
    try {
      const int32_t idx = index_locked(platform::upper1252(key));
      if (idx >= 0) {
        tdbrec rec;
        read_rec_locked(idx, rec);
        rec.datrec[item] = value;
        write_rec_locked(idx, rec);
      }
    } catch (const std::exception& e) {
      trexc("replacevalue", e);
    }
  }
  tr(" ) ended replacevalue");
}

std::string tdatabase::renameentry(std::string_view oldname, std::string_view newname) {
  if (oldname.empty() || newname.empty()) return "Both old and new must be specified";
  const auto fresh = name_for_load();
  std::lock_guard<std::mutex> lk(mu_);
  tr(" ) renameentry start");
  int changed = 0;
  if (ready_locked(fresh, "renameentry")) {
    try {
      // The keys as they are now: a new key that again ends with oldname is not renamed twice.
      std::vector<std::pair<std::string, int32_t>> hits;
      list_.walk([&](std::string_view key, int32_t recno) {
        if (!is_empty_key(key) && key.ends_with(oldname)) hits.emplace_back(key, recno);
      });
      for (const auto& [key, recno] : hits) {
        std::string nk = key.substr(0, key.size() - oldname.size());
        nk += newname;
        if (nk.size() > kKeyMax || is_empty_key(nk)) {
          tr(fmt::format(" ) renaming {} skipped, the new key {} is too long or reserved", key, nk));
          continue;
        }
        tr(" ) renaming " + key + " to " + nk);
        tdbrec rec;
        read_rec_locked(recno, rec);
        rec.key = nk;
        write_rec_locked(recno, rec);
        list_.remove(key, recno);
        list_.add(nk, recno);
        ++changed;
      }
    } catch (const std::exception& e) {
      trexc("renaming", e);
    }
  }
  tr(" ) renameentry end");
  if (changed == 0) return "No entries found";
  return fmt::format("{} entries changed", changed);
}

void tdatabase::deleteentry(std::string_view key) {
  const auto fresh = name_for_load();
  std::lock_guard<std::mutex> lk(mu_);
  if (!ready_locked(fresh, "deleteentry")) return;
  try {
    const int32_t idx = is_empty_key(key) ? -1 : list_.find(key);
    if (idx < 0) return;
    tdbrec rec;
    read_rec_locked(idx, rec);
    rec.inuse = false;
    rec.key = kEmptyKey;  // the values stay until the record is used again
    write_rec_locked(idx, rec);
    list_.take_first(key);
    list_.add(kEmptyKey, idx);
  } catch (const std::exception& e) {
    trexc("deleteentry", e);
  }
}

tdbinfra tdatabase::infra() {
  std::lock_guard<std::mutex> lk(mu_);
  return infra_;
}

size_t tdatabase::key_count() {
  std::lock_guard<std::mutex> lk(mu_);
  return list_.size();
}

int tdatabase::open_days() {
  std::lock_guard<std::mutex> lk(mu_);
  return day_open_;
}

}  // namespace qorv::core
