// The slot tables of the 31 vaults: one row per shelf place (slot number, volume, time put in,
// server slot, status, previous volume, time emptied), kept in vaultdata<n>.dat of the data
// path as row text. Every change is written (atomically) before it returns: a location that
// names a slot must never reach TSM, nor a client's edit be answered, before the slot is on disk.
#pragma once
#include <array>
#include <memory>
#include <optional>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "vaulting/vault_records.h"

namespace qorv::vaulting {

using SlotRow = std::array<std::string, 7>;

class tvault {
 public:
  explicit tvault(int id) : id_(id) {}
  void load();
  void save();
  // The first slot holding vol (exact comparison).
  bool findvol(int& sl, const std::string& vol) const;
  // Puts vol into the slot already holding it, else the first free one, else a new one at the
  // end; returns the slot's location text.
  std::string putvol(const std::string& vol, const std::string& typ, int tsm);
  void updatevol(const std::string& vol, const std::string& stat, int sl);
  // Empties slot sl when it holds vol (previous volume and time emptied kept); false on a mismatch.
  bool removevol(const std::string& vol, int sl);
  // Slot sl takes the text as its volume, "Manually updated"; false when there is no such slot.
  bool updateslot(const std::string& txt, int sl);
  // Empties slot sl whatever it holds; the row as it was before, nullopt when there is no such slot.
  std::optional<SlotRow> clearslot(int sl);
  void addemptylines();  // 20 rows "Manually added"
  void compressdata();   // drops the empty rows at the end, keeping one
  // Readers (a copy taken under the shared lock).
  int getserv(int sl) const;  // 99 when empty or not a number
  std::string getstat(int sl) const;
  std::string getvol(int sl) const;
  double gettime(int sl) const;  // 99999 when it cannot be read
  void getgrid1(std::vector<std::string>& list) const;
  int row_count() const;
  std::vector<SlotRow> rows() const;
  void set_rows(std::vector<SlotRow> rows);
  bool changed() const;
  int id() const { return id_; }

 private:
  std::optional<SlotRow> row(int sl) const;
  void save_locked();

  int id_;
  // Readers share it; putvol may grow the table while a reader walks it.
  mutable std::shared_mutex mu_;
  std::vector<SlotRow> rows_;
  bool changed_ = false;
};

// A slot whose status is empty or begins with "copy" or "prim" holds a storage-pool volume,
// whose TSM location follows the slot.
bool is_pool_status(const std::string& status);

// "OFFSITE in <vault name> slot <nnnnn>" and "<vault name> slot <nnnnn>".
std::string slot_location(int vault, int sl);
std::string return_location(int vault, int sl);

class VaultSlots {
 public:
  VaultSlots();
  tvault& vault(int n);  // n 0..30
  void loadall();
  void saveallvaults();
  // Searches vaults 0 to 30 in order.
  bool v_find_vol(const std::string& vol, int& vault, int& slot);

 private:
  std::array<std::unique_ptr<tvault>, kVaults> vaults_;
};

VaultSlots& vault_slots();

}  // namespace qorv::vaulting
