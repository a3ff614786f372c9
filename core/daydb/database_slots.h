// The per-slot day-series databases (`databases`[0..30]): created at start, loaded for the slots
// with a server name, freed at stop, and renewed when the registry renames or deletes a server.
#pragma once
#include <memory>
#include <mutex>
#include <string>

#include "core/base/service_env.h"
#include "core/daydb/day_database.h"

namespace qorv::core {

class DatabaseSlots {
 public:
  explicit DatabaseSlots(ServerNameSource names = {}) : names_(std::move(names)) {}
  ~DatabaseSlots() { free_all(); }
  DatabaseSlots(const DatabaseSlots&) = delete;
  DatabaseSlots& operator=(const DatabaseSlots&) = delete;

  // Where the databases learn the server name of their slot (the registry). Called with no
  // database lock held; set before create_all.
  void set_name_source(ServerNameSource names);

  // The slot's database; null for a slot outside 0..30 or one that has none (before start,
  // after stop, during a server rename). Holding it keeps the object alive, not usable: once
  // freed it does nothing.
  std::shared_ptr<tdatabase> get(int slot) const;

  // Start: a database object for the slot (not loaded), with the slot's current name.
  void create(int slot);
  // End of the delayed start: loads the slot's database when its server has a name.
  void load(int slot);
  // Stop: frees the slot's database; waits while another thread runs a load on it.
  void free(int slot);
  void create_all();
  void load_all();
  void free_all();

  // Registry, rename of a server: free(slot) before its folder is renamed; afterwards the slot
  // gets a new object under `name` (the new name, or the old one when the rename failed),
  // loaded when `load` is set.
  void renew(int slot, const std::string& name, bool load);
  // Registry, delete of a server: the slot gets a fresh object without a name, so that a server
  // added to the slot later never writes the deleted server's file. The files stay.
  void reset(int slot);

 private:
  static bool in_range(int slot) { return slot >= 0 && slot < kSlots; }
  std::shared_ptr<tdatabase> take(int slot);
  void put(int slot, std::shared_ptr<tdatabase> db);
  std::string name_of(int slot) const;

  mutable std::mutex mu_;  // guards the table, never held while a database works
  ServerNameSource names_;
  std::shared_ptr<tdatabase> slots_[kSlots];
};

// The collector's table.
DatabaseSlots& databases();

}  // namespace qorv::core
