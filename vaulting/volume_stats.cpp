// Volume statistics: the record codec, the error-total rules, the collections and their files.
#include "vaulting/volume_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <unordered_map>

#include "core/base/row_text.h"
#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "platform/file_store.h"

namespace qorv::vaulting {

namespace {

// Turns the answers of two TSM selects into running totals per volume and keeps them in files of
// fixed-size records. VolumeStats hands out one tvolcol per server slot; its daily check queries
// TSM, folds each row into a record found by name, merges new names in and saves. The global
// collection is then rebuilt from copies of the server lists. Every search and merge relies on the
// lists being sorted by volname_less. VolumeStats has a lock for its slots and each tvolcol one
// for its list, and queries run with neither held.
constexpr const char* kVolcolFile = "volcol.dat";
constexpr const char* kGlobalFile = "globvolcol.dat";

// do_daily_check reads the columns by position: 0 name, 1 write errors, 2 read errors, 3 times
// mounted. A change of order here must be made there too.
constexpr const char* kVolumesSql =
    "select volume_name,write_errors,read_errors,times_mounted from volumes where devclass_name in (select "
    "devclass_name from devclasses where (devtype not in ('SERVER','FILE')) and "
    "upper(access_strategy)='SEQUENTIAL')";
// Covers the last 24 hours, and the counts are added to the stored mounts. A second check within
// the same day would add the same mounts again.
constexpr const char* kMountsSql =
    "select volume_name,count(*) from summary where activity='TAPE MOUNT' and start_time>(current_timestamp-1 day) "
    "group by volume_name";

char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A reading as TSM gives it; anything that is not a whole number reads as 0.
int32_t reading(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\r')) t.remove_suffix(1);
  int32_t v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  // Both tests are needed: "12a" converts without an error but stops at the a, and a number too
  // big for 32 bits sets ec.
  if (ec != std::errc() || p != t.data() + t.size()) return 0;
  return v;
}

// Adds to tot only what is new since the last reading. Readings 3, 0, 2 go: tot 3 and last 3; last
// -1 with tot kept; tot 5 and last 2.
void adjust(int32_t r, int32_t& tot, int32_t& last) {
  if (r == 0) {
    last = -1;  // TSM's counter was reset
  } else if (last == -1 || r < last) {
    // The counter started over, so the whole reading is new: 5 then 2 gives 7. A negative reading
    // changes neither value.
    if (r > 0) {
      tot += r;
      last = r;
    }
  } else if (r > last) {
    // The counter went on from the last reading, so only the growth counts: 3 then 5 adds 2.
    tot += r - last;
    last = r;
  }
}

class TaggedTsm : public VaultTsm {
 public:
  explicit TaggedTsm(std::string tag) : tag_(std::move(tag)) {}
  int submit(int slot, const std::string& cmd, bool tab, std::vector<std::string>& out) override {
    // Fetched for each command, so a changed administrator or password applies from the next
    // submit on.
    const core::tservrec r = core::servarr().get(slot);
    return core::submitjob(tag_, slot, cmd, r.admin_id(), r.password(), tab, out);
  }
  int query(int slot, const std::string& sql, core::WorkTable& grid) override {
    return core::localquery(tag_, slot, sql, grid);
  }

 private:
  std::string tag_;
};

}  // namespace

std::shared_ptr<VaultTsm> tagged_channel_tsm(std::string tag) { return std::make_shared<TaggedTsm>(std::move(tag)); }

// The record.

tvolobjrec tvolobjrec::load(const platform::RecordImage& img, size_t off) {
  tvolobjrec r;
  // Layout of the 48 bytes: a length byte and 16 characters at 0 to 16, three pad bytes at 17 to
  // 19, then seven 32-bit integers from 20 on.
  r.volname = img.get_short(off, 16);
  for (size_t i = 0; i < 3; ++i) r.pad17[i] = img.get_u8(off + 17 + i);
  r.mounts = img.get_i32(off + 20);
  r.w_tot = img.get_i32(off + 24);
  r.r_tot = img.get_i32(off + 28);
  r.w_last = img.get_i32(off + 32);
  r.r_last = img.get_i32(off + 36);
  r.unused1 = img.get_i32(off + 40);
  r.unused2 = img.get_i32(off + 44);
  return r;
}

// Must mirror load offset for offset, since existing files are read back through it. The pad and
// unused fields are written too, so a load and save keeps their bytes.
void tvolobjrec::save(platform::RecordImage& img, size_t off) const {
  img.put_short(off, 16, volname);
  for (size_t i = 0; i < 3; ++i) img.put_u8(off + 17 + i, pad17[i]);
  img.put_i32(off + 20, mounts);
  img.put_i32(off + 24, w_tot);
  img.put_i32(off + 28, r_tot);
  img.put_i32(off + 32, w_last);
  img.put_i32(off + 36, r_last);
  img.put_i32(off + 40, unused1);
  img.put_i32(off + 44, unused2);
}

void tvolobjrec::adjusterrors(std::string_view werr, std::string_view rerr) {
  adjust(reading(werr), w_tot, w_last);
  adjust(reading(rerr), r_tot, r_last);
}

std::string tvolobjrec::present_data() const {
  return fmt::format("{}{}{}{}{}{}{}{}{}", volname, core::delimit, mounts, core::delimit, w_tot, core::delimit, r_tot,
                     core::delimit, core::rowdelimit);
}

// Two names count as the same volume when neither is less than the other. Sorting, searching and
// merging must all use this order, or lower_bound misses records.
bool volname_less(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower_ascii(x) < lower_ascii(y); });
}

// A collection.

tvolcol::tvolcol(int id, std::string file) : myid_(id), fname_(std::move(file)) {
  core::trace(fmt::format("107  Entering tvolcol.create {}", myid_));
  try {
    if (!fname_.empty() && platform::file_exists(fname_)) {
      std::string err;
      auto bytes = platform::read_file(fname_, static_cast<size_t>(-1), &err);
      // Caught below: the failure is traced and the object still gets built, with an empty list
      // that flush does not write.
      if (!bytes) throw std::runtime_error(err);
      // Rounds up so that a cut-off record counts: 73 bytes give (73 + 47) / 48 = 2 records, an
      // empty file gives 0.
      const size_t n = (bytes->size() + kVolobjSize - 1) / kVolobjSize;
      platform::RecordImage img(n * kVolobjSize);
      img.put_bytes(0, *bytes);  // a short last record: what was read, the rest zero
      list_.reserve(n);
      for (size_t i = 0; i < n; ++i) list_.push_back(tvolobjrec::load(img, i * kVolobjSize));
      // The file is in list order; a file from elsewhere may not be.
      std::stable_sort(list_.begin(), list_.end(),
                       [](const tvolobjrec& a, const tvolobjrec& b) { return volname_less(a.volname, b.volname); });
      // unique drops only neighbours, so it needs the sort before it. As that sort is stable, the
      // record that came first in the file is the one kept.
      list_.erase(std::unique(list_.begin(), list_.end(),
                              [](const tvolobjrec& a, const tvolobjrec& b) {
                                return !volname_less(a.volname, b.volname) && !volname_less(b.volname, a.volname);
                              }),
                  list_.end());
    }
  } catch (const std::exception& e) {
    core::trace(fmt::format("107  tvolcol.create {} exception : {}", myid_, e.what()), true);
  }
  core::trace(fmt::format("107  Leaving tvolcol.create {} count={}", myid_, list_.size()));
}

tvolcol::~tvolcol() {
  core::trace(fmt::format("107  Entering tvolcol.destroy {}", myid_));
  flush();
  core::trace(fmt::format("107  Leaving tvolcol.destroy {}", myid_));
}

bool tvolcol::flush() {
  std::lock_guard l(mu_);
  // An empty list is not written here; deletevol, which can empty the list, saves by itself.
  if (!changed_ || list_.empty()) return true;
  return save_locked();
}

size_t tvolcol::count() const {
  std::lock_guard l(mu_);
  return list_.size();
}

// The caller must hold mu_. Without a file name the result is false and nothing is written.
bool tvolcol::save_locked() {
  if (fname_.empty()) return false;
  platform::RecordImage img(list_.size() * kVolobjSize);
  for (size_t i = 0; i < list_.size(); ++i) list_[i].save(img, i * kVolobjSize);
  std::string err;
  if (!platform::save_file_atomic(fname_, img.str(), &err)) {
    core::trace(fmt::format("107  volcol {} save exception : {}", myid_, err), true);
    return false;
  }
  // Cleared only after a successful write, so when the save of a daily check fails, a later flush
  // tries again.
  changed_ = false;
  return true;
}

// The records of names not in the list go into `added` (kept in row order, one per name) and are
// merged into the list in one pass: inserting each into the sorted list would move the list's
// tail once per new volume.
void tvolcol::merge_added(std::vector<tvolobjrec>& added) {
  if (added.empty()) return;
  // The names in added are unique and absent from list_, so sorting them is enough for the merge
  // to give a sorted list without duplicates.
  std::stable_sort(added.begin(), added.end(),
                   [](const tvolobjrec& a, const tvolobjrec& b) { return volname_less(a.volname, b.volname); });
  std::vector<tvolobjrec> out;
  out.reserve(list_.size() + added.size());
  // Moves the records out of both inputs, which leaves list_ with moved-from names until the next
  // statement replaces it. Pointers from find_locked are invalid afterwards.
  std::merge(std::make_move_iterator(list_.begin()), std::make_move_iterator(list_.end()),
             std::make_move_iterator(added.begin()), std::make_move_iterator(added.end()), std::back_inserter(out),
             [](const tvolobjrec& a, const tvolobjrec& b) { return volname_less(a.volname, b.volname); });
  list_ = std::move(out);
  added.clear();
}

// The caller must hold mu_, and the pointer holds only until list_ changes. lower_bound finds the
// first record not less than name, which is a match only if name is not less than it either.
tvolobjrec* tvolcol::find_locked(const std::string& name) {
  auto it = std::lower_bound(list_.begin(), list_.end(), name,
                             [](const tvolobjrec& r, const std::string& n) { return volname_less(r.volname, n); });
  return it == list_.end() || volname_less(name, it->volname) ? nullptr : &*it;
}

void tvolcol::do_daily_check(VaultTsm& tsm, int slot) {
  core::trace(fmt::format("107  Entering do_daily_check {}", myid_));
  core::WorkTable vols;
  core::WorkTable mounts;
  // The selects run before the lock is taken: the client may take minutes.
  const int nv = tsm.query(slot, kVolumesSql, vols);
  const int nm = tsm.query(slot, kMountsSql, mounts);
  {
    std::lock_guard l(mu_);
    std::vector<tvolobjrec> added;
    // Holds indexes, not pointers, because added may move its records when it grows.
    std::unordered_map<std::string, size_t> new_at;  // lower-cased name -> index in added
    // Finds or creates the record for a name. list_ stays untouched until merge_added, so
    // references into it last through both loops, but one into added is good only until the next
    // new name.
    auto record = [&](const std::string& name, bool* is_new) -> tvolobjrec& {
      *is_new = false;
      if (tvolobjrec* r = find_locked(name)) return *r;
      std::string key = name;
      for (char& ch : key) ch = lower_ascii(ch);
      // added.size() is taken before the push_back, so it is the index the new record will get.
      auto [it, fresh] = new_at.try_emplace(key, added.size());
      if (fresh) {
        tvolobjrec r;
        r.volname = name;
        added.push_back(std::move(r));
        *is_new = true;
      }
      return added[it->second];
    };
    for (int row = 0; row < nv; ++row) {
      const std::string name(vols.cell_view(0, row));
      if (name.empty() || name.size() >= kVolnameLimit) continue;
      bool is_new = false;
      tvolobjrec& r = record(name, &is_new);
      if (is_new) {
        core::trace(fmt::format("107 volcol do_daily_check({}) adding record for  {}", myid_, name));
        // TSM's own mount count is used only as the starting value; later runs add just the day's
        // mounts. A volume first seen with 40 and mounted twice that day gets 42.
        r.mounts = reading(vols.cell_view(3, row));
      }
      r.adjusterrors(vols.cell_view(1, row), vols.cell_view(2, row));
      changed_ = true;
    }
    for (int row = 0; row < nm; ++row) {
      const std::string name(mounts.cell_view(0, row));
      if (name.empty() || name.size() >= kVolnameLimit) continue;
      bool is_new = false;
      // A volume known only from the summary starts from 0 mounts and no error readings, so its
      // total is the day's count.
      record(name, &is_new).incmount(reading(mounts.cell_view(1, row)));
      changed_ = true;
    }
    // Has to follow both loops, since new_at and the references from record point into added,
    // which is emptied here.
    merge_added(added);
    if (changed_ && !list_.empty()) save_locked();
  }
  core::trace(fmt::format("107  Leaving do_daily_check {}", myid_));
}

// Appends to the caller's list and does not clear it first.
void tvolcol::getdata(std::vector<std::string>& list) const {
  std::lock_guard l(mu_);
  core::trace(fmt::format("107  Entering volcol getdata {} count={}", myid_, list_.size()));
  list.reserve(list.size() + list_.size());
  for (const auto& r : list_) list.push_back(r.present_data());
  core::trace(fmt::format("107  Leaving volcol getdata {}", myid_));
}

std::vector<tvolobjrec> tvolcol::getorgdata() const {
  std::lock_guard l(mu_);
  core::trace(fmt::format("107  Entering volcol getorgdata {}", myid_));
  std::vector<tvolobjrec> out = list_;
  core::trace(fmt::format("107  Leaving volcol getorgdata {}", myid_));
  return out;
}

void tvolcol::deletevol(const std::string& vol) {
  std::lock_guard l(mu_);
  core::trace(fmt::format("107  Entering volcol deletevol {} volume to be deleted={}", myid_, vol));
  auto it = std::lower_bound(list_.begin(), list_.end(), vol,
                             [](const tvolobjrec& r, const std::string& n) { return volname_less(r.volname, n); });
  // An unknown volume leaves the file unwritten.
  if (it == list_.end() || volname_less(vol, it->volname)) return;
  list_.erase(it);
  save_locked();  // also when the list is now empty
}

void tvolcol::globalsum(const std::vector<std::shared_ptr<tvolcol>>& servers) {
  core::trace(fmt::format("107  Entering tvolcol.globalsum {}", myid_));
  // Gathered one server lock at a time, never two, and never this collection's with one of them.
  std::vector<tvolobjrec> all;
  for (const auto& c : servers) {
    // Slots without a server come in as null. This collection is skipped so that its old sums are
    // not added to the new ones.
    if (!c || c.get() == this) continue;
    std::lock_guard l(c->mu_);
    all.insert(all.end(), c->list_.begin(), c->list_.end());
  }
  // Stable, so records of one volume stay in server order and the first server's spelling is kept:
  // VOL1 before vol1 gives VOL1.
  std::stable_sort(all.begin(), all.end(),
                   [](const tvolobjrec& a, const tvolobjrec& b) { return volname_less(a.volname, b.volname); });
  std::vector<tvolobjrec> sum;
  sum.reserve(all.size());
  for (const auto& r : all) {
    // In sorted order, "not less" means the same volume. Mounts of 10 and 5 become 15, write
    // errors of 2 and 3 become 5.
    if (!sum.empty() && !volname_less(sum.back().volname, r.volname)) {
      sum.back().mounts += r.mounts;
      sum.back().w_tot += r.w_tot;
      sum.back().r_tot += r.r_tot;
      continue;
    }
    // Built fresh rather than copied, so w_last and r_last stay -1: a sum over servers has no
    // single TSM counter to compare with.
    tvolobjrec g;
    g.volname = r.volname;
    g.mounts = r.mounts;
    g.w_tot = r.w_tot;
    g.r_tot = r.r_tot;
    sum.push_back(std::move(g));
  }
  {
    std::lock_guard l(mu_);
    list_ = std::move(sum);
    changed_ = false;
    if (!list_.empty()) save_locked();
  }
  core::trace(fmt::format("107  Leaving tvolcol.globalsum {}", myid_));
}

// The collector's collections.

VolumeStats& volume_stats() {
  static VolumeStats v;
  return v;
}

std::shared_ptr<tvolcol> VolumeStats::make_server(int slot, const std::string& name) {
  std::string file;
  // Without a folder for the server the name stays empty, which makes a collection that lives in
  // memory only.
  if (auto dir = core::servdir(name)) file = *dir + kVolcolFile;
  return std::make_shared<tvolcol>(slot, file);
}

void VolumeStats::create_all() {
  auto g = std::make_shared<tvolcol>(kGlobalVolcol, core::env().datapath + kGlobalFile);
  const auto servers = core::servarr().snapshot();
  std::array<std::shared_ptr<tvolcol>, core::kSlots> made{};
  std::array<std::string, core::kSlots> names{};
  for (int s = 0; s < core::kSlots; ++s) {
    const auto& r = servers[static_cast<size_t>(s)];
    if (!r.inuse) continue;
    names[static_cast<size_t>(s)] = r.name();
    // Loads the file, so it is done before mu_ is taken and other callers do not wait for the
    // disk.
    made[static_cast<size_t>(s)] = make_server(s, r.name());
  }
  std::lock_guard l(mu_);
  global_ = g;
  servers_ = made;
  names_ = names;
}

void VolumeStats::free_all() {
  std::shared_ptr<tvolcol> g;
  std::array<std::shared_ptr<tvolcol>, core::kSlots> s{};
  {
    std::lock_guard l(mu_);
    // The pointers are only swapped out under the lock; dropping them can write files, which is
    // left until after it.
    g.swap(global_);
    s.swap(servers_);
    names_ = {};
  }
  // Each saves itself when changed, once its last user lets go.
  g.reset();
  for (auto& c : s) c.reset();
}

std::shared_ptr<tvolcol> VolumeStats::global() const {
  std::lock_guard l(mu_);
  return global_;
}

std::shared_ptr<tvolcol> VolumeStats::server(int slot) {
  if (slot < 0 || slot >= core::kSlots) return nullptr;
  const core::tservrec r = core::servarr().get(slot);
  // Declared ahead of the lock guards so that it is destroyed after they release: the replaced
  // collection may save its file then, without holding mu_.
  std::shared_ptr<tvolcol> old;
  {
    std::lock_guard l(mu_);
    auto& c = servers_[static_cast<size_t>(slot)];
    auto& n = names_[static_cast<size_t>(slot)];
    if (!r.inuse) {
      old.swap(c);
      n.clear();
    } else if (c && n == r.name()) {
      // Same server as before, so the loaded collection is shared with the caller.
      return c;
    }
  }
  if (!r.inuse) return nullptr;
  auto made = make_server(slot, r.name());
  std::lock_guard l(mu_);
  auto& c = servers_[static_cast<size_t>(slot)];
  // The lock was released while loading, so the slot is checked again. The spare collection is
  // unchanged and is dropped without writing.
  if (c && names_[static_cast<size_t>(slot)] == r.name()) return c;  // made by another thread meanwhile
  // Callers still holding the former server's collection can go on using it; it saves to its own
  // file when the last one lets go.
  old.swap(c);
  c = made;
  names_[static_cast<size_t>(slot)] = r.name();
  return c;
}

void VolumeStats::do_daily_check(int slot, VaultTsm& tsm) {
  if (auto c = server(slot)) c->do_daily_check(tsm, slot);
}

void VolumeStats::globalsum() {
  auto g = global();
  // There is no global collection before create_all or after free_all.
  if (!g) return;
  std::vector<std::shared_ptr<tvolcol>> all;
  // Going through server() also replaces collections whose slot has changed hands, so the sum
  // covers the current servers.
  for (int s = 0; s < core::kSlots; ++s) all.push_back(server(s));
  g->globalsum(all);
}

}  // namespace qorv::vaulting
