// The vault record tables: the per-server vault settings `vaultarr` (vaultarr.dat, 31 x 8,492
// bytes), the vault definitions `vaultctrl` (vaultctrl.dat, 31 x 404 bytes) and the in-memory
// vault status `vaultstat` (31 x 2,152 bytes). Each record keeps its whole byte image, so bytes
// the collector does not name travel unchanged; the accessors read and write the named fields.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "core/base/service_env.h"
#include "platform/record_codec.h"

namespace qorv::vaulting {

constexpr size_t kVaultrecSize = 8492;
constexpr size_t kVaultarrFileSize = core::kSlots * kVaultrecSize;  // 263,252
constexpr size_t kVaultdefSize = 404;
constexpr size_t kVaultctrlFileSize = core::kSlots * kVaultdefSize;  // 12,524
constexpr size_t kVaultstatSize = 2152;
constexpr int kLayoutCurrent = 63;
constexpr int kLayout47 = 47;
constexpr int kLibraries = 10;
constexpr int kVaults = 31;
constexpr int kOnsiteVault = 30;

constexpr const char* kDefaultUnixDir = "/usr/tivoli/tsm/server/bin";
constexpr const char* kDefaultSharePath = "\\\\server\\c$\\progra~1\\tivoli\\tsm\\server1\\";

// One library entry (64 bytes) of a vault record.
struct LibraryEntry {
  bool defined = false;
  bool barcode = false;
  std::string name;       // string[40]
  int32_t station = 0;    // i/o-station slots as stored; station_slots() reads a negative count as 0
  int32_t method = 0;     // checkout method 1, 2 or 3
  std::array<bool, 4> checkin{};  // scratch/private through the station, scratch/private by search
  bool leave_out = false;
  int station_slots() const { return station < 0 ? 0 : station; }
};

// `tvaultrec`: strings 1..30 (string[255]), integers 1..17, flags 1..45, library entries 1..10.
class tvaultrec {
 public:
  tvaultrec() : img_(kVaultrecSize) {}
  explicit tvaultrec(const platform::RecordImage& img, size_t off = 0);

  std::string str(int k) const;
  void set_str(int k, const std::string& v);
  int32_t int_(int k) const;
  void set_int(int k, int32_t v);
  uint8_t flag_byte(int k) const;
  bool flag(int k) const { return flag_byte(k) != 0; }
  void set_flag(int k, uint8_t v);
  LibraryEntry library(int i) const;
  void set_library(int i, const LibraryEntry& e);
  // Raw byte of library entry i at offset `at` within the entry (the conversion reads 52..56).
  uint8_t library_byte(int i, size_t at) const;

  // Every short string written back cut to its field (a stored length above it shrinks).
  void clamp_lengths();
  const platform::RecordImage& image() const { return img_; }
  bool operator==(const tvaultrec& o) const { return img_.bytes() == o.img_.bytes(); }

  static size_t str_offset(int k) { return static_cast<size_t>(k - 1) * 256; }
  static size_t int_offset(int k) { return 7676 + 4 * static_cast<size_t>(k); }
  static size_t flag_offset(int k) { return 7799 + static_cast<size_t>(k); }
  static size_t library_offset(int i) { return 7788 + 64 * static_cast<size_t>(i); }

 private:
  platform::RecordImage img_;
};

// `tvaultdef`: defined flag, name string[40], description string[255], 26 Integers for clients.
class tvaultdef {
 public:
  tvaultdef() : img_(kVaultdefSize) {}
  explicit tvaultdef(const platform::RecordImage& img, size_t off = 0);
  bool defined() const { return img_.get_bool(0); }
  void set_defined(bool d) { img_.put_bool(0, d); }
  std::string name() const { return img_.get_short(1, 40); }
  void set_name(const std::string& v) { img_.put_short(1, 40, v); }
  std::string desc() const { return img_.get_short(42, 255); }
  void set_desc(const std::string& v) { img_.put_short(42, 255, v); }
  int32_t int_(int k) const { return img_.get_i32(300 + 4 * static_cast<size_t>(k)); }
  void clamp_lengths();
  const platform::RecordImage& image() const { return img_; }

 private:
  platform::RecordImage img_;
};

// `tvaultstatrec`: strings 0..7 (string[255]) and Integers 0..25.
class tvaultstatrec {
 public:
  tvaultstatrec() : img_(kVaultstatSize) {}
  std::string str(int k) const { return img_.get_short(static_cast<size_t>(k) * 256, 255); }
  void set_str(int k, const std::string& v) { img_.put_short(static_cast<size_t>(k) * 256, 255, v); }
  int32_t int_(int k) const { return img_.get_i32(2048 + 4 * static_cast<size_t>(k)); }
  void set_int(int k, int32_t v) { img_.put_i32(2048 + 4 * static_cast<size_t>(k), v); }
  const platform::RecordImage& image() const { return img_; }

 private:
  platform::RecordImage img_;
};

// The guarded tables. Readers get copies; writers replace under the lock.
class VaultTables {
 public:
  tvaultrec record(int slot) const;
  void set_record(int slot, const tvaultrec& r);
  tvaultdef vault(int n) const;
  void set_vaults(const std::array<tvaultdef, kVaults>& defs);
  std::array<tvaultdef, kVaults> vaults() const;
  tvaultstatrec status(int slot) const;
  template <class F>
  void update_status(int slot, F&& f) {
    if (slot < 0 || slot >= core::kSlots) return;
    std::lock_guard l(mu_);
    f(stat_[static_cast<size_t>(slot)]);
  }
  template <class F>
  void update_records(F&& f) {
    std::lock_guard l(mu_);
    f(arr_);
  }
  std::array<tvaultrec, core::kSlots> records() const;
  void reset_status();

 private:
  mutable std::mutex mu_;
  std::array<tvaultrec, core::kSlots> arr_{};
  std::array<tvaultdef, kVaults> ctrl_{};
  std::array<tvaultstatrec, core::kSlots> stat_{};
};

VaultTables& vault_tables();

// The record of a missing file for slot s.
tvaultrec default_vaultrec(int slot);
// The definitions of a missing file, and the on-site vault every load puts at 30 when undefined.
std::array<tvaultdef, kVaults> default_vaultctrl();
tvaultdef onsite_vault();

// vaultarr.dat: the load rules (defaults for a missing file, integer 13 := slot, the old release
// schedule from the old checkout schedule where integer 8 is 0, lengths clamped); string 2 comes
// from the secret store, or from the file when it holds it in clear (protected at the next save).
void loadvaultarr();
// Saves from a copy: string 2 into the secret store, empty in the file. False on failure (traced).
bool savevaultarr();
void loadvaultctrl();
bool savevaultctrl();
// Every status zeroed, strings 0 and 1 "Waiting for next job to start".
void initvaultstat();

// The file images (string 2 empty) and the protocol images (clear).
platform::RecordImage vaultarr_disk_image(const std::array<tvaultrec, core::kSlots>& t);
platform::RecordImage vaultctrl_image(const std::array<tvaultdef, kVaults>& t);

// A vault number usable as an index: 0..30, defined and with a name without quotes or control
// characters; else the default vault when that is, else 0. `why` gets a reason when the value was not taken as it is.
int usable_vault(int wanted, int fallback, std::string* why = nullptr);

}  // namespace qorv::vaulting
