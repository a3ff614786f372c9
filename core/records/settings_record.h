// The settings record `tsetrec` (settings.dat, 2,200 bytes): layout, defaults, the load with its
// repairs and conversions, `savesetrec`, and the guarded process-wide record `setrec()`.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/record_codec.h"
#include "platform/tdatetime.h"

namespace qorv::core {

constexpr size_t kSetrecSize = 2200;
constexpr size_t kSetrecStrLen = 80;

// Byte offsets of the elements (1-based indexes, as the elements are named).
constexpr size_t setrec_str_off(int k) { return 81 * static_cast<size_t>(k - 1); }
constexpr size_t setrec_int_off(int k) { return 1616 + 4 * static_cast<size_t>(k); }
constexpr size_t setrec_bol_off(int k) { return 2019 + static_cast<size_t>(k); }
constexpr size_t setrec_dt_off(int k) { return 2112 + 8 * static_cast<size_t>(k); }

// The elements whose values are passwords: protected at rest, empty in settings.dat.
constexpr int kSetrecSmtpPassword = 3;
constexpr int kSetrecVendorPassword = 16;

// The settings record. Indexes are 1-based as in str[k], int[k], bol[k], dt[k]; element 0 of
// each array is unused and never stored. `int` is spelt `int_`. Booleans keep their raw byte
// (test with `!= 0`), so reserved bytes pass through unchanged.
struct tsetrec {
  std::array<std::string, 21> str{};  // str[1..20], string[80] (Windows-1252)
  std::array<int32_t, 101> int_{};    // int[1..100]
  std::array<uint8_t, 101> bol{};     // bol[1..100]
  std::array<platform::TDateTime, 11> dt{};  // dt[1..10]

  // The image the protocol sends and receives: passwords in clear.
  platform::RecordImage to_image() const;
  // The image written to settings.dat: the password elements empty.
  platform::RecordImage to_disk_image() const;
  // Reads an image of any size; missing bytes read as zero, string lengths are cut to 80.
  static tsetrec from_image(const platform::RecordImage& img);

  bool operator==(const tsetrec&) const = default;
};

// The record as it is when settings.dat is missing (by env(): instance ports, datapath,
// shortversion).
tsetrec default_setrec();

// The process-wide settings record, guarded by one lock. Readers take a copy (`get`) or read
// under the lock (`read`); an upload replaces the record whole (`set`). Never call back into
// setrec() from inside read/update.
class GuardedSettings {
 public:
  tsetrec get() const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return rec_;
  }
  void set(const tsetrec& rec) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    rec_ = rec;
    written();
  }
  template <class F>
  auto read(F&& f) const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return f(static_cast<const tsetrec&>(rec_));
  }
  // The same with the generation of what f reads.
  template <class F>
  auto read_at(F&& f) const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return f(static_cast<const tsetrec&>(rec_), gen_.load(std::memory_order_relaxed));
  }
  template <class F>
  void update(F&& f) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    f(rec_);
    written();
  }
  // Goes up with every write: a thread that read the record at the generation it still finds
  // here knows the record as it is, without the lock.
  uint64_t generation() const { return gen_.load(std::memory_order_acquire); }
  // Single elements, 1-based; 0 / empty for an index out of range.
  std::string str(int k) const;
  int32_t int_(int k) const;
  bool bol(int k) const;
  platform::TDateTime dt(int k) const;

 private:
  // Under the exclusive lock.
  void written() { gen_.store(gen_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  mutable std::shared_mutex mu_;
  tsetrec rec_;
  std::atomic<uint64_t> gen_{1};
};

GuardedSettings& setrec();

// Create handler: fills setrec() from env().datapath + "settings.dat", or with the defaults
// when it is missing (nothing is written then), with every repair and conversion; a
// conversion saves only after a whole read. Password elements come from the secret store, or
// in clear from an older file (protected at the next save).
void loadsetrec();

// Writes settings.dat from setrec() (passwords to the secret store, empty in the file, dt[1]
// zero), then moves `next365shot` to the next dt[2] (in memory and in the instance store) and
// adopts int[10] and int[14] as env().aweb_port / cweb_port. False (traced "Savesetrec
// exception : ...") on failure, which skips the rest. Saves are serialised.
bool savesetrec();

// Today at the time of day `timeofday` when `now` is before it, else tomorrow at it.
platform::TDateTime next_history_run(platform::TDateTime now, platform::TDateTime timeofday);

}  // namespace qorv::core
