// The backup-set settings: `tbusetrec` (460 bytes) per server slot, the table `busetarr`
// (busetarr.dat, 31 x 460 = 14,260 bytes, the memory image) and the per-slot running flags.
#pragma once
#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "core/base/service_env.h"
#include "platform/record_codec.h"

namespace qorv::vaulting {

constexpr size_t kBusetrecSize = 460;
constexpr size_t kBusetarrFileSize = core::kSlots * kBusetrecSize;  // 14,260
constexpr size_t kDevclassMax = 207;  // the next field starts at 208

// One server's backup-set settings. The record keeps its whole image: bytes not named travel as
// they came.
class tbusetrec {
 public:
  tbusetrec() : img_(kBusetrecSize) {}
  explicit tbusetrec(const platform::RecordImage& img, size_t off = 0);

  std::string devclass() const { return img_.get_short(0, kDevclassMax); }
  void set_devclass(const std::string& v) { img_.put_short(0, kDevclassMax, v); }
  // Months 1..12.
  int32_t retention(int m) const { return img_.get_i32(208 + 4 * static_cast<size_t>(m - 1)); }
  void set_retention(int m, int32_t v) { img_.put_i32(208 + 4 * static_cast<size_t>(m - 1), v); }
  int32_t year_done(int m) const { return img_.get_i32(256 + 4 * static_cast<size_t>(m - 1)); }
  void set_year_done(int m, int32_t y) { img_.put_i32(256 + 4 * static_cast<size_t>(m - 1), y); }
  bool month(int m) const { return img_.get_bool(408 + static_cast<size_t>(m - 1)); }
  void set_month(int m, bool on) { img_.put_bool(408 + static_cast<size_t>(m - 1), on); }

  int32_t first_day() const { return img_.get_i32(304); }
  int32_t first_hour() const { return img_.get_i32(308); }
  int32_t weekday() const { return img_.get_i32(316); }
  int32_t parallel_outside() const { return img_.get_i32(320); }  // less one
  int32_t slot() const { return img_.get_i32(324); }
  int32_t window_start() const { return img_.get_i32(328); }
  int32_t window_end() const { return img_.get_i32(332); }
  int32_t parallel_inside() const { return img_.get_i32(336); }  // less one
  int32_t toc() const { return img_.get_i32(340); }
  bool enabled() const { return img_.get_bool(420); }
  bool all_nodes() const { return img_.get_bool(421); }

  void set_int(size_t off, int32_t v) { img_.put_i32(off, v); }
  void set_flag(size_t off, bool v) { img_.put_bool(off, v); }
  void set_slot(int32_t s) { img_.put_i32(324, s); }

  void clamp_lengths() { set_devclass(devclass()); }
  // Why an uploaded record cannot be taken (hours, days, weekday, parallel counts, the device
  // class's characters); nullopt when it can.
  std::optional<std::string> refusal() const;

  const platform::RecordImage& image() const { return img_; }

  static constexpr size_t kFirstDay = 304, kFirstHour = 308, kWeekday = 316, kParallelOutside = 320,
                          kWindowStart = 328, kWindowEnd = 332, kParallelInside = 336, kToc = 340,
                          kEnabled = 420, kAllNodes = 421;

 private:
  platform::RecordImage img_;
};

// The record of a missing file for slot s: retention 12, first day 1, first hour 6, window 8 to
// 16, every month set, its slot.
tbusetrec default_busetrec(int slot);

// The parallel processes allowed at hour h: inside the window (which may pass midnight) the
// inside value plus one, else the outside value plus one; at most the 10 process slots.
int allowed_parallel(const tbusetrec& r, int hour);

// A name TSM takes as one word: not empty, no blank, quote, comma, "*", "?" or control character.
bool plain_tsm_name(const std::string& n);

class BusetTable {
 public:
  tbusetrec record(int slot) const;
  void set_record(int slot, const tbusetrec& r);
  void set_year_done(int slot, int month, int32_t year);
  std::array<tbusetrec, core::kSlots> records() const;
  void replace(const std::array<tbusetrec, core::kSlots>& t);

  // Running flags: set when a thread is decided on, cleared as it ends.
  bool try_set_running(int slot);
  void clear_running(int slot);
  bool running(int slot) const;
  void clear_all_running();

 private:
  mutable std::mutex mu_;
  std::array<tbusetrec, core::kSlots> arr_{};
  std::array<bool, core::kSlots> running_{};
};

BusetTable& buset_table();

// busetarr.dat: defaults for a missing file; the records a short file holds whole are read, the
// rest keep their defaults; each record's slot field := its index, lengths clamped.
void loadbusetarr();
// The whole table, saved atomically; false (traced) on failure.
bool savebusetarr();

}  // namespace qorv::vaulting
