/*
 * Keeps the due dates in memory under one mutex and writes each change through to the attached
 * instance store. The store itself is a separate global behind its own mutex, and nothing here
 * reads saved dates back or attaches that store to due_dates().
 */
#include "core/base/due_dates.h"

#include <memory>

#include "platform/record_codec.h"

namespace qorv::core {

namespace {
std::unique_ptr<platform::InstanceStore> g_store;
std::mutex g_store_mu;
}  // namespace

platform::TDateTime DueDates::next365shot() const {
  std::lock_guard l(mu_);
  return next365shot_;
}
platform::TDateTime DueDates::nextevdata() const {
  std::lock_guard l(mu_);
  return nextevdata_;
}
platform::TDateTime DueDates::lastevgridupdate(int slot) const {
  std::lock_guard l(mu_);
  return slot >= 0 && slot < kSlots ? lastev_[slot] : 0;
}

bool DueDates::set_next365shot(platform::TDateTime t) {
  std::lock_guard l(mu_);
  next365shot_ = t;
  // Memory already holds the new date, so a failed write returns false without undoing it.
  return !store_ || store_->write_datetime("next365shot", t);
}

bool DueDates::set_nextevdata(platform::TDateTime t) {
  std::lock_guard l(mu_);
  nextevdata_ = t;
  return !store_ || store_->write_datetime("nextevdata", t);
}

bool DueDates::set_lastevgridupdate(int slot, platform::TDateTime t) {
  if (slot < 0 || slot >= kSlots) return false;
  std::lock_guard l(mu_);
  lastev_[slot] = t;
  return write_grid_dates();
}

bool DueDates::set_all_lastevgridupdate(const std::array<platform::TDateTime, kSlots>& v) {
  std::lock_guard l(mu_);
  lastev_ = v;
  return write_grid_dates();
}

// Callers hold mu_ already; locking it again here would deadlock, as std::mutex is not recursive.
bool DueDates::write_grid_dates() {
  return !store_ || store_->write_binary("lastevgridupdate1", encode_grid_dates(lastev_));
}

void DueDates::attach(platform::InstanceStore* store) {
  std::lock_guard l(mu_);
  store_ = store;
}

DueDates& due_dates() {
  static DueDates d;
  return d;
}

platform::InstanceStore& instance_key() {
  std::lock_guard l(g_store_mu);
  if (!g_store) g_store = std::make_unique<platform::InstanceStore>(env().datapath + "instancekey.txt");
  return *g_store;
}

void open_instance_key(const std::string& path) {
  std::lock_guard l(g_store_mu);
  // This destroys any earlier store, so references from instance_key() or a pointer passed to
  // attach() must not be used afterwards.
  g_store = std::make_unique<platform::InstanceStore>(path);
}

std::string encode_grid_dates(const std::array<platform::TDateTime, kSlots>& v) {
  platform::RecordImage img(8 * kSlots);
  // Slot i takes bytes 8*i to 8*i+7, so slot 30 fills 240 to 247.
  for (int i = 0; i < kSlots; ++i) img.put_f64(8 * i, v[i]);
  return img.str();
}

bool decode_grid_dates(const std::string& bytes, std::array<platform::TDateTime, kSlots>& v) {
  // Any size but 248 is refused before v is touched.
  if (bytes.size() != 8 * kSlots) return false;
  platform::RecordImage img(bytes.data(), bytes.size());
  for (int i = 0; i < kSlots; ++i) v[i] = img.get_f64(8 * i);
  return true;
}

}  // namespace qorv::core
