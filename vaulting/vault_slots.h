// The slot tables of the 31 vaults: one row per shelf place (slot number, volume, time put in,
// server slot, status, previous volume, time emptied), kept in vaultdata<n>.dat of the data
// path as row text and written only when changed.
#pragma once
#include <array>
#include <memory>
#include <mutex>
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
  std::vector<SlotRow> rows() const;
  void set_rows(std::vector<SlotRow> rows);
  bool changed() const;

 private:
  int id_;
  mutable std::mutex mu_;
  std::vector<SlotRow> rows_;
  bool changed_ = false;
};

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
