// The settings record: image codec, defaults, load with repairs and conversions, and the save.
#include "core/records/settings_record.h"

#include <cmath>
#include <exception>
#include <fmt/format.h>

#include "core/base/due_dates.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/records/record_secrets.h"
#include "platform/clock.h"
#include "platform/file_store.h"

namespace qorv::core {
namespace {

// Moves the settings between a fixed-size file image, the secret store and the process-wide
// guarded record. Loading decodes the image, fills in empty passwords from the store, repairs
// unset values, converts older layouts, publishes the result and saves if a conversion ran. Saving
// works from one copy of the published record: secrets first, then the file with its password
// elements blank, then the next history run and the ports in env(). Publishing must therefore come
// before saving, because savesetrec takes no record and reads setrec().
constexpr const char* kFile = "settings.dat";
constexpr const char* kVendorHost = "ftp.example.com";
constexpr platform::TDateTime kSixOClock = 0.25;

std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// Load and save both build the store key here, ending in "str3" or "str16"; a different key would
// orphan the passwords already stored.
std::string secret_of(int k) { return secret_name(kFile, "str" + std::to_string(k)); }

std::string report_folder() {
  // No separator is added, so datapath has to end with one.
  std::string dir = env().datapath + "myfiles/";
  if (dir.size() > kSetrecStrLen) {
    trace("Report directory " + dir + " is longer than 80 characters and was cut", true);
    dir.resize(kSetrecStrLen);
  }
  return dir;
}

// The hour of a TDateTime; a garbled value gives 0.
int hour_of(platform::TDateTime t) {
  if (!std::isfinite(t) || std::fabs(t) > 1e7) return 0;
  double frac = std::fabs(t - std::trunc(t));
  // Rounding to whole milliseconds hides floating-point noise: 0.75 gives 64800000 ms and hour 18.
  // A time just short of midnight can round up to a full day, hour 24, which the last line caps at
  // 23.
  auto ms = static_cast<int64_t>(std::llround(frac * platform::kMsPerDay));
  int h = static_cast<int>(ms / 3600000);
  return h > 23 ? 23 : h;
}

int64_t ms_of_day(platform::TDateTime t) {
  return static_cast<int64_t>(std::llround(platform::time_of(t) * platform::kMsPerDay));
}

// A password element empty in the file is taken from the secret store; one that holds text is
// an older file's clear form, kept and protected at the next save.
void read_passwords(tsetrec& rec) {
  auto store = record_secrets();
  for (int k : {kSetrecSmtpPassword, kSetrecVendorPassword}) {
    if (!rec.str[k].empty()) continue;
    std::string err;
    // An empty result without an error means nothing is stored, and the element quietly stays
    // empty; only a store error is traced.
    if (auto clear = store.get(secret_of(k), &err))
      rec.str[k] = clear->substr(0, kSetrecStrLen);
    else if (!err.empty())
      trace("Loading settings.dat exception : " + err, true);
  }
}

// Zero, or a string under two characters, counts as unset. This runs on whole and truncated
// records alike, so missing tail bytes also end up with usable values.
void repair(tsetrec& rec) {
  if (rec.str[12].size() < 2) rec.str[12] = report_folder();
  if (rec.str[13].size() < 2) rec.str[13] = kVendorHost;
  if (rec.int_[10] == 0) rec.int_[10] = env().default_aweb_port;
  // The intervals for levels 2 and 3 are filled in only while int[2] is positive; with int[2] at
  // zero, their zeros stay.
  if (rec.int_[2] > 0 && rec.int_[16] == 0) rec.int_[16] = 10;
  if (rec.int_[2] > 0 && rec.int_[17] == 0) rec.int_[17] = 1;
  if (rec.int_[18] == 0) rec.int_[18] = 25;
  if (rec.int_[19] < 20) rec.int_[19] = 120;
  if (rec.int_[21] == 0) rec.int_[21] = 15;
  if (rec.int_[62] == 0) rec.int_[62] = 3;
  if (rec.dt[2] == 0) rec.dt[2] = kSixOClock;
}

// A file of the older layout holds one report time in dt[1]: it becomes the hour of every
// daily report. True when it did (the file is then saved in the present layout).
bool convert_report_time(tsetrec& rec) {
  if (rec.dt[1] == 0) return false;
  const int h = hour_of(rec.dt[1]);
  // Covers the 31 server slots in int[30..60] and the consolidated report in int[61]; a dt[1] of
  // 0.25 puts 6 in all of them.
  for (int k = 30; k <= 61; ++k) rec.int_[k] = h;
  rec.dt[1] = 0;
  rec.int_[22] = 95;
  return true;
}

}  // namespace

// The elements fill the record without gaps: strings in bytes 0-1619, integers in 1620-2019,
// booleans in 2020-2119 and times in 2120-2199.
platform::RecordImage tsetrec::to_image() const {
  platform::RecordImage img(kSetrecSize);
  for (int k = 1; k <= 20; ++k) img.put_short(setrec_str_off(k), kSetrecStrLen, str[k]);
  for (int k = 1; k <= 100; ++k) img.put_i32(setrec_int_off(k), int_[k]);
  for (int k = 1; k <= 100; ++k) img.put_u8(setrec_bol_off(k), bol[k]);
  for (int k = 1; k <= 10; ++k) img.put_f64(setrec_dt_off(k), dt[k]);
  return img;
}

platform::RecordImage tsetrec::to_disk_image() const {
  platform::RecordImage img = to_image();
  // The present layout has no single report time: a dt[1] that came back in an upload must
  // not convert the report hours at the next start.
  img.put_f64(setrec_dt_off(1), 0);
  for (int k : {kSetrecSmtpPassword, kSetrecVendorPassword}) img.put_short(setrec_str_off(k), kSetrecStrLen, "");
  return img;
}

tsetrec tsetrec::from_image(const platform::RecordImage& img) {
  tsetrec rec;
  for (int k = 1; k <= 20; ++k) rec.str[k] = img.get_short(setrec_str_off(k), kSetrecStrLen);
  for (int k = 1; k <= 100; ++k) rec.int_[k] = img.get_i32(setrec_int_off(k));
  for (int k = 1; k <= 100; ++k) rec.bol[k] = img.get_u8(setrec_bol_off(k));
  for (int k = 1; k <= 10; ++k) rec.dt[k] = img.get_f64(setrec_dt_off(k));
  return rec;
}

tsetrec default_setrec() {
  tsetrec rec;
  rec.str[1] = "Your SMTP server";
  rec.str[12] = report_folder();
  rec.str[13] = kVendorHost;
  const std::pair<int, int32_t> ints[] = {
      {1, 3},   {2, 30},  {3, 90},  {4, 90},  {5, 30},  {6, 3},   {7, 25},  {8, 90},   {9, 5},
      {11, 10}, {12, 10}, {13, 95}, {15, 99}, {16, 10}, {17, 1},  {18, 25}, {19, 120}, {21, 15},
      {61, 7},  {62, 3}};
  for (auto [k, v] : ints) rec.int_[k] = v;
  rec.int_[10] = env().default_aweb_port;
  rec.int_[14] = env().default_cweb_port;
  // Fills int[30..60]; int[61] gets its 7 from the table above.
  for (int s = 0; s <= 30; ++s) rec.int_[30 + s] = 7;
  rec.int_[100] = env().shortversion;
  rec.dt[2] = kSixOClock;
  return rec;
}

// The range check matters because std::array does not check its index. The string is returned by
// value, so it stays valid after the lock is released.
std::string GuardedSettings::str(int k) const {
  return read([k](const tsetrec& r) { return k >= 1 && k <= 20 ? r.str[k] : std::string(); });
}
int32_t GuardedSettings::int_(int k) const {
  return read([k](const tsetrec& r) { return k >= 1 && k <= 100 ? r.int_[k] : 0; });
}
bool GuardedSettings::bol(int k) const {
  return read([k](const tsetrec& r) { return k >= 1 && k <= 100 && r.bol[k] != 0; });
}
platform::TDateTime GuardedSettings::dt(int k) const {
  return read([k](const tsetrec& r) { return k >= 1 && k <= 10 ? r.dt[k] : 0.0; });
}

GuardedSettings& setrec() {
  static GuardedSettings s;
  return s;
}

platform::TDateTime next_history_run(platform::TDateTime now, platform::TDateTime timeofday) {
  const platform::TDateTime tod = platform::time_of(timeofday);
  const platform::TDateTime day = platform::date_of(now);
  // The comparison is strict: with a time of 06:00, a call at 05:59 gives today, and one at
  // exactly 06:00 gives tomorrow, so a run is never scheduled for the current moment.
  return ms_of_day(now) < ms_of_day(timeofday) ? day + tod : day + 1 + tod;
}

void loadsetrec() {
  const std::string path = env().datapath + kFile;
  if (!platform::file_exists(path)) {
    setrec().set(default_setrec());
  } else {
    platform::RecordImage img(kSetrecSize);
    std::string err;
    auto bytes = platform::read_file(path, kSetrecSize, &err);
    if (bytes) img.put_bytes(0, *bytes);
    const size_t got = bytes ? bytes->size() : 0;
    const bool whole = got == kSetrecSize;
    if (!bytes) {
      trace("Loading settings.dat exception : " + err, true);
      eventlog('E', "100014");
    } else if (!whole) {
      trace(fmt::format("Loading settings.dat exception : settings.dat holds {} of {} bytes", got, kSetrecSize),
            true);
      eventlog('E', "100014");
    }
    tsetrec rec = tsetrec::from_image(img);
    read_passwords(rec);
    repair(rec);
    if (!whole) {
      // A record cut short is no older layout: converting it would empty the SMTP credentials.
      // It keeps what was read, is not saved, and is marked current so that a later save does
      // not make the next start convert it.
      trace("settings.dat is incomplete: taken as far as it goes, not converted and not saved", true);
      // int[100] ends at byte 2020, so a shorter file has not delivered its version in full and
      // the decoded number cannot be relied on.
      if (got < setrec_int_off(100) + 4 || rec.int_[100] < 53) rec.int_[100] = env().shortversion;
      rec.dt[1] = 0;
      setrec().set(rec);
      return;
    }
    bool convert = convert_report_time(rec);
    if (rec.int_[100] < 47) {
      convert = true;
      trace("Converting setrec from pre 4.7");
      rec.int_[100] = env().shortversion;
      rec.str[2].clear();
      rec.str[3].clear();
      rec.bol[1] = 0;
      rec.int_[18] = 25;
    }
    // Published before the save, which copies from setrec().
    setrec().set(rec);
    if (convert) savesetrec();
  }
  if (setrec().int_(100) < 53) {
    trace("Converting setrec to version 5.3");
    setrec().update([](tsetrec& r) {
      // Prices become hundredths, so 5 turns into 500. The version is raised in the same update,
      // which keeps a later load of the saved file from multiplying again.
      for (int k = 23; k <= 25; ++k) r.int_[k] *= 100;
      r.int_[100] = 53;
    });
    // Called after update has returned, since savesetrec takes the record's lock itself.
    savesetrec();
  }
}

bool savesetrec() {
  // Held from the copy to the end, so overlapping saves cannot write an older copy over a newer
  // one. The record's own lock is held only while copying, so readers do not wait for the disk.
  std::lock_guard<std::mutex> serial(save_mutex());
  const tsetrec rec = setrec().get();
  try {
    std::vector<platform::SecretStore::Change> changes;
    for (int k : {kSetrecSmtpPassword, kSetrecVendorPassword}) {
      std::string clear = rec.str[k].substr(0, kSetrecStrLen);
      changes.push_back({secret_of(k), clear.empty() ? std::nullopt : std::optional<std::string>(clear)});
    }
    std::string err;
    // The secrets go first: if the store fails, settings.dat is left untouched, including any
    // clear passwords an older file still holds.
    if (!record_secrets().update(changes, &err)) {
      trace("Savesetrec exception : " + err, true);
      return false;
    }
    if (!platform::save_file_atomic(env().datapath + kFile, rec.to_disk_image().str(), &err, 0600)) {
      trace("Savesetrec exception : " + err, true);
      return false;
    }
  } catch (const std::exception& e) {
    trace(std::string("Savesetrec exception : ") + e.what(), true);
    return false;
  }
  // Reached only once the file is written. A failure here is traced, but the save still counts as
  // successful.
  if (!due_dates().set_next365shot(next_history_run(platform::now(), rec.dt[2])))
    trace(">>> next365shot could not be saved in the instance store", true);
  // Taken from the saved copy, so the ports match the file even if the record has changed
  // meanwhile.
  env().aweb_port = rec.int_[10];
  env().cweb_port = rec.int_[14];
  return true;
}

}  // namespace qorv::core
