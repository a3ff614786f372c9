// The table of per-slot databases. A database leaves the table before it is freed, so a thread
// that still holds it finishes its operation first and later calls do nothing.
#include "core/daydb/database_slots.h"

namespace qorv::core {

void DatabaseSlots::set_name_source(ServerNameSource names) {
  std::lock_guard<std::mutex> lk(mu_);
  // Replaces only the table's copy; database objects already created keep the source they were
  // constructed with.
  names_ = std::move(names);
}

std::shared_ptr<tdatabase> DatabaseSlots::get(int slot) const {
  if (!in_range(slot)) return nullptr;
  std::lock_guard<std::mutex> lk(mu_);
  return slots_[slot];
}

// The source is copied under the lock and called after it is released, so a source that takes its
// own lock or calls back into this table cannot deadlock on mu_.
std::string DatabaseSlots::name_of(int slot) const {
  ServerNameSource names;
  {
    std::lock_guard<std::mutex> lk(mu_);
    names = names_;
  }
  return names ? names(slot) : std::string();
}

// Moving the pointer out leaves the slot null, so a second free finds nothing to destroy. The
// index is not checked here; callers test in_range first.
std::shared_ptr<tdatabase> DatabaseSlots::take(int slot) {
  std::lock_guard<std::mutex> lk(mu_);
  return std::move(slots_[slot]);
}

void DatabaseSlots::put(int slot, std::shared_ptr<tdatabase> db) {
  std::shared_ptr<tdatabase> old;
  {
    std::lock_guard<std::mutex> lk(mu_);
    old = std::move(slots_[slot]);
    slots_[slot] = std::move(db);
  }
  // Runs after mu_ is released, because destroy may wait for a running operation and would
  // otherwise block access to all the other slots.
  if (old) old->destroy();
}

void DatabaseSlots::create(int slot) {
  if (!in_range(slot)) return;
  ServerNameSource names;
  {
    std::lock_guard<std::mutex> lk(mu_);
    names = names_;
  }
  put(slot, std::make_shared<tdatabase>(slot, names ? names(slot) : std::string(), names));
}

void DatabaseSlots::load(int slot) {
  auto db = get(slot);
  // An out-of-range slot gives a null db, so name_of, which does not check its index, is not
  // reached.
  if (db && !name_of(slot).empty()) db->load();
}

void DatabaseSlots::free(int slot) {
  if (!in_range(slot)) return;
  auto db = take(slot);
  if (db) db->destroy();
}

void DatabaseSlots::create_all() {
  for (int s = 0; s < kSlots; ++s) create(s);
}

void DatabaseSlots::load_all() {
  for (int s = 0; s < kSlots; ++s) load(s);
}

void DatabaseSlots::free_all() {
  for (int s = 0; s < kSlots; ++s) free(s);
}

void DatabaseSlots::renew(int slot, const std::string& name, bool load) {
  if (!in_range(slot)) return;
  ServerNameSource names;
  {
    std::lock_guard<std::mutex> lk(mu_);
    names = names_;
  }
  auto db = std::make_shared<tdatabase>(slot, name, names);
  // Loading before put means other threads cannot get the new object half loaded. The old object
  // is destroyed only after this, so the caller frees the slot first when the folder changes.
  if (load) db->load_named(name);
  put(slot, std::move(db));
}

void DatabaseSlots::reset(int slot) {
  if (!in_range(slot)) return;
  ServerNameSource names;
  {
    std::lock_guard<std::mutex> lk(mu_);
    names = names_;
  }
  // The object has no name but keeps the source, through which a later operation can find a new
  // server's name and load its file.
  put(slot, std::make_shared<tdatabase>(slot, std::string(), names));
}

DatabaseSlots& databases() {
  // Never destroyed: the stop frees the databases while tracing still works.
  static DatabaseSlots* table = new DatabaseSlots;
  return *table;
}

}  // namespace qorv::core
