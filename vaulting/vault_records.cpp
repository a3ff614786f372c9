// The vault record tables: field codecs, defaults, load and save.
#include "vaulting/vault_records.h"

#include <exception>
#include <optional>
#include <vector>

#include "core/log/trace.h"
#include "core/records/record_secrets.h"
#include "platform/file_store.h"

namespace qorv::vaulting {

namespace {

constexpr const char* kArrFile = "vaultarr.dat";
constexpr const char* kCtrlFile = "vaultctrl.dat";

// Copies n bytes into a new image that starts at 0, so a record cut from a table file owns its
// bytes and the field offsets hold whatever slot it came from.
platform::RecordImage slice(const platform::RecordImage& img, size_t off, size_t n) {
  platform::RecordImage out(n);
  out.put_bytes(0, img.get_bytes(off, n));
  return out;
}

// Field numbers start at 1. These ranges guard the offset arithmetic: a number outside them reads
// as empty or zero and a write to it is dropped. The last library entry starts at 7788 + 640 =
// 8428 and ends at 8492, exactly the record size, so entry 11 would lie outside the image.
bool str_ok(int k) { return k >= 1 && k <= 30; }
bool int_ok(int k) { return k >= 1 && k <= 17; }
bool flag_ok(int k) { return k >= 1 && k <= 45; }
bool lib_ok(int i) { return i >= 1 && i <= kLibraries; }

std::string secret_of(int slot) { return core::secret_name(kArrFile, slot, "str2"); }

}  // namespace

tvaultrec::tvaultrec(const platform::RecordImage& img, size_t off) : img_(slice(img, off, kVaultrecSize)) {}

std::string tvaultrec::str(int k) const { return str_ok(k) ? img_.get_short(str_offset(k), 255) : std::string(); }
void tvaultrec::set_str(int k, const std::string& v) {
  if (str_ok(k)) img_.put_short(str_offset(k), 255, v);
}
int32_t tvaultrec::int_(int k) const { return int_ok(k) ? img_.get_i32(int_offset(k)) : 0; }
void tvaultrec::set_int(int k, int32_t v) {
  if (int_ok(k)) img_.put_i32(int_offset(k), v);
}
uint8_t tvaultrec::flag_byte(int k) const { return flag_ok(k) ? img_.get_u8(flag_offset(k)) : 0; }
void tvaultrec::set_flag(int k, uint8_t v) {
  if (flag_ok(k)) img_.put_u8(flag_offset(k), v);
}

// Offsets are relative to the entry: the name has its length byte at 2 and its characters at
// 3..42, and the integers follow from 44. Entry 3 starts at 7788 + 192 = 7980, so its station
// count is at 8024. Must stay the mirror of set_library.
LibraryEntry tvaultrec::library(int i) const {
  LibraryEntry e;
  if (!lib_ok(i)) return e;
  const size_t o = library_offset(i);
  e.defined = img_.get_bool(o);
  e.barcode = img_.get_bool(o + 1);
  e.name = img_.get_short(o + 2, 40);
  e.station = img_.get_i32(o + 44);
  e.method = img_.get_i32(o + 48);
  for (size_t j = 0; j < 4; ++j) e.checkin[j] = img_.get_bool(o + 52 + j);
  e.leave_out = img_.get_bool(o + 56);
  return e;
}

// Writes only the named fields; bytes 43 and 57..63 of the entry keep what they held.
void tvaultrec::set_library(int i, const LibraryEntry& e) {
  if (!lib_ok(i)) return;
  const size_t o = library_offset(i);
  img_.put_bool(o, e.defined);
  img_.put_bool(o + 1, e.barcode);
  img_.put_short(o + 2, 40, e.name);
  img_.put_i32(o + 44, e.station);
  img_.put_i32(o + 48, e.method);
  for (size_t j = 0; j < 4; ++j) img_.put_bool(o + 52 + j, e.checkin[j]);
  img_.put_bool(o + 56, e.leave_out);
}

uint8_t tvaultrec::library_byte(int i, size_t at) const {
  return lib_ok(i) && at < 64 ? img_.get_u8(library_offset(i) + at) : 0;
}

void tvaultrec::clamp_lengths() {
  // string[255] cannot overflow its field; the library names (string[40]) can.
  for (int i = 1; i <= kLibraries; ++i) {
    const size_t o = library_offset(i) + 2;
    // Reading stops at 40 characters and writing stores the matching length, so a stored length of
    // 200 becomes 40 and the name no longer claims the bytes of the fields behind it.
    img_.put_short(o, 40, img_.get_short(o, 40));
  }
}

tvaultdef::tvaultdef(const platform::RecordImage& img, size_t off) : img_(slice(img, off, kVaultdefSize)) {}

void tvaultdef::clamp_lengths() { img_.put_short(1, 40, img_.get_short(1, 40)); }

tvaultrec VaultTables::record(int slot) const {
  // A slot outside the table yields the defaults of slot 0, so integer 13 of the result is then 0
  // and not the number asked for.
  if (slot < 0 || slot >= core::kSlots) return default_vaultrec(0);
  std::lock_guard l(mu_);
  return arr_[static_cast<size_t>(slot)];
}

// Replaces the whole record in memory only; savevaultarr puts it on disk. To change one field,
// start from a copy taken with record(), or the other fields are lost.
void VaultTables::set_record(int slot, const tvaultrec& r) {
  if (slot < 0 || slot >= core::kSlots) return;
  std::lock_guard l(mu_);
  arr_[static_cast<size_t>(slot)] = r;
}

tvaultdef VaultTables::vault(int n) const {
  if (n < 0 || n >= kVaults) return {};
  std::lock_guard l(mu_);
  return ctrl_[static_cast<size_t>(n)];
}

void VaultTables::set_vaults(const std::array<tvaultdef, kVaults>& defs) {
  std::lock_guard l(mu_);
  ctrl_ = defs;
}

std::array<tvaultdef, kVaults> VaultTables::vaults() const {
  std::lock_guard l(mu_);
  return ctrl_;
}

tvaultstatrec VaultTables::status(int slot) const {
  if (slot < 0 || slot >= core::kSlots) return {};
  std::lock_guard l(mu_);
  return stat_[static_cast<size_t>(slot)];
}

std::array<tvaultrec, core::kSlots> VaultTables::records() const {
  std::lock_guard l(mu_);
  return arr_;
}

void VaultTables::reset_status() {
  std::lock_guard l(mu_);
  for (auto& s : stat_) {
    s = tvaultstatrec();
    s.set_str(0, "Waiting for next job to start");
    s.set_str(1, "Waiting for next job to start");
  }
}

VaultTables& vault_tables() {
  // Built on the first call, and the language makes that first construction thread-safe. Loads,
  // saves and lookups all work on this one instance.
  static VaultTables t;
  return t;
}

tvaultrec default_vaultrec(int slot) {
  tvaultrec r;
  r.set_int(1, kLayoutCurrent);
  r.set_int(13, slot);
  r.set_str(3, kDefaultUnixDir);
  r.set_str(4, kDefaultSharePath);
  return r;
}

tvaultdef onsite_vault() {
  tvaultdef d;
  d.set_defined(true);
  d.set_name("Onsite storage");
  d.set_desc("Volumes that are onsite, but not in a library");
  return d;
}

// Only entries 0 and 30 are defined; the rest stay value-initialized and therefore undefined.
std::array<tvaultdef, kVaults> default_vaultctrl() {
  std::array<tvaultdef, kVaults> t{};
  t[0].set_defined(true);
  t[0].set_name("Vault");
  t[0].set_desc("Default vault for Qorvane");
  t[kOnsiteVault] = onsite_vault();
  return t;
}

platform::RecordImage vaultarr_disk_image(const std::array<tvaultrec, core::kSlots>& t) {
  platform::RecordImage img(kVaultarrFileSize);
  for (size_t s = 0; s < t.size(); ++s) {
    img.put_bytes(s * kVaultrecSize, t[s].image().str());
    // Must follow the copy of the record, which brings string 2 along in clear; in the other order
    // the copy would put it back into the file image.
    img.put_short(s * kVaultrecSize + tvaultrec::str_offset(2), 255, "");
  }
  return img;
}

platform::RecordImage vaultctrl_image(const std::array<tvaultdef, kVaults>& t) {
  platform::RecordImage img(kVaultctrlFileSize);
  for (size_t n = 0; n < t.size(); ++n) img.put_bytes(n * kVaultdefSize, t[n].image().str());
  return img;
}

// Builds the table in a local array and publishes it at the end, so readers see the old table or
// the new one, not a mix. An exception does not stop that: slots read before it keep their file
// contents and the others keep their defaults.
void loadvaultarr() {
  std::array<tvaultrec, core::kSlots> t;
  for (int s = 0; s < core::kSlots; ++s) t[static_cast<size_t>(s)] = default_vaultrec(s);
  const std::string path = core::env().datapath + kArrFile;
  try {
    if (platform::file_exists(path)) {
      std::string err;
      auto bytes = platform::read_file(path, kVaultarrFileSize, &err);
      if (!bytes) throw std::runtime_error(err);
      if (bytes->size() != kVaultarrFileSize)
        core::trace("110 vaultarr.dat holds " + std::to_string(bytes->size()) + " of " +
                        std::to_string(kVaultarrFileSize) + " bytes; the records it holds whole are read",
                    true);
      platform::RecordImage img(kVaultarrFileSize);
      img.put_bytes(0, *bytes);
      // The division drops a record that is cut off. A file of 10,000 bytes gives 10,000 / 8,492 =
      // 1, so slot 0 is read and slots 1 and up keep their defaults.
      const size_t whole = bytes->size() / kVaultrecSize;
      auto store = core::record_secrets();
      for (size_t s = 0; s < whole; ++s) {
        tvaultrec r(img, s * kVaultrecSize);
        // A string 2 found in the file wins and the store is not asked. When the file has none, a
        // missing secret without an error text just leaves it empty, while an error is traced and
        // the rest of the record is still taken.
        if (r.str(2).empty()) {
          std::string perr;
          if (auto clear = store.get(secret_of(static_cast<int>(s)), &perr))
            r.set_str(2, *clear);
          else if (!perr.empty())
            core::trace("110 loadvaultarr : " + perr, true);
        }
        t[s] = r;
      }
    }
  } catch (const std::exception& e) {
    core::trace(std::string("110 loadvaultarr exception : ") + e.what(), true);
  }
  // Runs after the try block and over every slot, so defaults and records from the file pass
  // through the same corrections.
  for (int s = 0; s < core::kSlots; ++s) {
    tvaultrec& r = t[static_cast<size_t>(s)];
    r.clamp_lengths();
    // The position in the file decides: a record stored at slot 2 that says 9 becomes 2.
    r.set_int(13, s);
    if (r.int_(8) == 0) {
      // Flags 1..7 go to 39..45. With integers 1 and 2 holding 8 and 15, integers 8 and 9 become 8
      // and 15 as well.
      for (int k = 1; k <= 7; ++k) r.set_flag(38 + k, r.flag_byte(k));
      r.set_int(8, r.int_(1));
      r.set_int(9, r.int_(2));
    }
  }
  vault_tables().update_records([&](auto& live) { live = t; });
}

bool savevaultarr() {
  static std::mutex serial;
  // Taken before the table is copied, so saves run one after another and a later one writes a copy
  // at least as new; an older copy cannot land on top of a newer one. It is separate from the
  // table lock, which is held only while copying, so readers do not wait for the disk.
  std::lock_guard l(serial);
  const auto t = vault_tables().records();
  try {
    std::vector<platform::SecretStore::Change> changes;
    for (int s = 0; s < core::kSlots; ++s) {
      const std::string clear = t[static_cast<size_t>(s)].str(2);
      changes.push_back({secret_of(s), clear.empty() ? std::nullopt : std::optional<std::string>(clear)});
    }
    std::string err;
    // The secrets go first because the file image has string 2 blanked. Were the file written
    // first and the store then failed, a password held only in the old file would be gone. On
    // failure here the file is left untouched.
    if (!core::record_secrets().update(changes, &err)) {
      core::trace("110 savevaultarr exception : " + err, true);
      return false;
    }
    if (!platform::save_file_atomic(core::env().datapath + kArrFile, vaultarr_disk_image(t).str(), &err, 0600)) {
      core::trace("110 savevaultarr exception : " + err, true);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    core::trace(std::string("110 savevaultarr exception : ") + e.what(), true);
    return false;
  }
}

void loadvaultctrl() {
  // Starting from the defaults covers both a missing file and a short one: 1,000 bytes hold two
  // whole definitions of 404, and those from 2 on keep their defaults.
  std::array<tvaultdef, kVaults> t = default_vaultctrl();
  const std::string path = core::env().datapath + kCtrlFile;
  try {
    if (platform::file_exists(path)) {
      std::string err;
      auto bytes = platform::read_file(path, kVaultctrlFileSize, &err);
      if (!bytes) throw std::runtime_error(err);
      platform::RecordImage img(kVaultctrlFileSize);
      img.put_bytes(0, *bytes);
      const size_t whole = bytes->size() / kVaultdefSize;
      for (size_t n = 0; n < whole; ++n) {
        t[n] = tvaultdef(img, n * kVaultdefSize);
        t[n].clamp_lengths();
      }
      // Only vault 30 is restored. Vault 0 stays as the file has it, even when undefined.
      if (!t[kOnsiteVault].defined()) t[kOnsiteVault] = onsite_vault();
    }
  } catch (const std::exception& e) {
    core::trace(std::string("110 loadvaultctrl exception : ") + e.what(), true);
  }
  vault_tables().set_vaults(t);
}

bool savevaultctrl() {
  std::string err;
  if (!platform::save_file_atomic(core::env().datapath + kCtrlFile, vaultctrl_image(vault_tables().vaults()).str(),
                                  &err)) {
    core::trace("110 savevaultctrl exception : " + err, true);
    return false;
  }
  return true;
}

void initvaultstat() { vault_tables().reset_status(); }

// Tries wanted, then fallback, and last returns 0 without putting it through the same test. why is
// written only when wanted was not taken, so a caller that checks it for text must pass it in
// empty.
int usable_vault(int wanted, int fallback, std::string* why) {
  // Its name goes into TSM locations inside quotes: an older file may hold one that uploads refuse.
  auto ok = [](int n) {
    if (n < 0 || n >= kVaults) return false;
    const tvaultdef d = vault_tables().vault(n);
    if (!d.defined()) return false;
    // Read as unsigned char because a plain char may be signed: bytes from 0x80 up would then be
    // negative, fall below 0x20 and make names with such letters unusable.
    for (unsigned char c : d.name())
      if (c < 0x20 || c == 0x7f || c == '\'' || c == '"') return false;
    return true;
  };
  if (ok(wanted)) return wanted;
  if (ok(fallback)) {
    if (why) *why = "vault " + std::to_string(wanted) + " is not a defined vault, the default vault " +
                    std::to_string(fallback) + " is used";
    return fallback;
  }
  if (why) *why = "vault " + std::to_string(wanted) + " and the default vault " + std::to_string(fallback) +
                  " are not defined vaults, vault 0 is used";
  return 0;
}

}  // namespace qorv::vaulting
