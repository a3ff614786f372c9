// The server registry: record codec, the older layout and its keyless password scramble,
// initservrec, loadservers and saveservers.
#include "core/records/server_record.h"

#include <algorithm>
#include <exception>
#include <fmt/format.h>
#include <optional>
#include <stdexcept>
#include <vector>

#include "core/log/trace.h"
#include "core/records/record_secrets.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/secrets/secret_store.h"

namespace qorv::core {
namespace {

namespace off = servrec_off;
// Serves both as the name under env().datapath and, through secret_of, as the first part of each
// slot's secret name. A new value here would also make loads ask the secret store for names that
// earlier saves did not use.
constexpr const char* kFile = "servrec.dat";
constexpr size_t kConLen = 80;

// The older 232-byte layout.
namespace old_off {
// The starts lie 26 bytes apart, one length byte plus 25 characters, so the port at 110 ends at
// 136, where lastacc begins.
constexpr size_t strings[5] = {6, 32, 58, 84, 110};  // address, name, id, password, port: string[25]
constexpr size_t lastacc = 136, index = 144, tsmvers = 156, genbol = 160, genint = 184;
}  // namespace old_off
constexpr size_t kOldStrLen = 25;

// Held by saveservers across snapshot, secret update and file write, so that two saves cannot mix
// one's passwords with the other's file. The function-local static is built on first use.
std::mutex& save_mutex() {
  static std::mutex m;
  return m;
}

// Slot 4 gives "servrec.dat/4/con3". Loading and saving must build the same name, or a saved
// password is not found again.
std::string secret_of(int slot) { return secret_name(kFile, slot, "con3"); }

// Older files hold characters 1 to 25 of the password chained by exclusive-or with the byte
// before (the length byte stays plain); undone from the top down. Characters beyond the
// length are not taken, so a writer that chained only the used characters reads the same.
std::string unscrambled_short(const platform::RecordImage& img, size_t at, size_t maxlen) {
  std::string raw = img.get_bytes(at, 26);
  // The loop below indexes bytes 0 to 25, so the buffer is brought to that size whatever get_bytes
  // returned.
  raw.resize(26, '\0');
  // Going down keeps raw[i - 1] scrambled while it is needed. For "ab" the stored bytes are 02 63
  // 01: first 01 ^ 63 gives 62 ('b'), then 63 ^ 02 gives 61 ('a'). Going up would use the already
  // restored 'a' and spoil the second character.
  for (size_t i = 25; i >= 1; --i) raw[i] = static_cast<char>(raw[i] ^ raw[i - 1]);
  // The cast keeps a length byte above 127 from turning negative where char is signed. maxlen then
  // caps it at the field's size, 25 in the older layout and 80 in the present one.
  size_t len = std::min<size_t>(static_cast<uint8_t>(raw[0]), maxlen);
  std::string out = raw.substr(1, std::min<size_t>(len, 25));
  // Characters past the 25th were not chained and are taken as stored: a 30-character password
  // takes its last 5 from at + 26.
  if (len > 25) out += img.get_bytes(at + 26, len - 25);
  return out;
}

// A file below the older layout's limit that is shorter than its 7,192 bytes was cut short: it
// is of the older layout only when at least two whole older records carry their own slot
// numbers; a present-layout file cut short has other bytes there.
bool short_file_is_old(const std::string& bytes) {
  const size_t count = std::min<size_t>(bytes.size() / kOldServrecSize, kSlots);
  // One record proves nothing, since slot 0's number is zero and four zero bytes would match it.
  if (count < 2) return false;
  platform::RecordImage img(bytes.size());
  img.put_bytes(0, bytes);
  // Slot 1 is the first telling probe: its index sits at 232 + 144 = 376, which in the present
  // layout falls inside slot 0's plat string.
  for (size_t s = 0; s < count; ++s)
    if (img.get_i32(s * kOldServrecSize + old_off::index) != static_cast<int32_t>(s)) return false;
  return true;
}

// Takes the reset record by value and overwrites what the older layout holds, so emailalert,
// yellowalert and the padding keep the caller's values. The password goes through
// unscrambled_short, the other strings are read plainly.
tservrec convert_old(const platform::RecordImage& img, size_t at, tservrec rec) {
  rec.inuse = img.get_u8(at + 0);
  rec.perm = img.get_u8(at + 1);
  rec.temp = img.get_u8(at + 2);
  rec.alert = img.get_u8(at + 3);
  rec.os390 = img.get_u8(at + 4);
  rec.badlogon = img.get_u8(at + 5);
  for (int i = 0; i < 3; ++i) rec.con[i] = img.get_short(at + old_off::strings[i], kOldStrLen);
  rec.con[3] = unscrambled_short(img, at + old_off::strings[3], kOldStrLen);
  rec.port = img.get_short(at + old_off::strings[4], kOldStrLen);
  rec.desc.clear();
  rec.plat.clear();
  rec.lastacc = img.get_f64(at + old_off::lastacc);
  rec.index = img.get_i32(at + old_off::index);
  rec.d1 = platform::now();
  rec.d2 = rec.d3 = 0;
  // The older layout counts versions in a tenth of the present scale: 63 becomes 630, which lies
  // above the 1 to 100 range that loadservers rescales.
  rec.tsmvers = img.get_i32(at + old_off::tsmvers) * 10;
  for (size_t i = 0; i <= 20; ++i) rec.genbol[i] = img.get_u8(at + old_off::genbol + i);
  // The older record has room for 11 integers, 184 + 44 = 228 of its 232 bytes. Reading on to 50
  // would run into the next slot, so the rest are set to zero.
  for (size_t i = 0; i <= 50; ++i) rec.genint[i] = i <= 10 ? img.get_i32(at + old_off::genint + 4 * i) : 0;
  return rec;
}

}  // namespace

// Mirror of from_image: a field added or moved must change in both, or an image read and written
// again no longer matches.
void tservrec::put(platform::RecordImage& img, size_t at) const {
  // The array order is the layout, as element i goes to byte i; it must follow the offsets from
  // inuse at 0 to badlogon at 5.
  const uint8_t flags[6] = {inuse, perm, temp, alert, os390, badlogon};
  for (size_t i = 0; i < 6; ++i) img.put_u8(at + i, flags[i]);
  const size_t cons[4] = {off::con0, off::con1, off::con2, off::con3};
  for (size_t i = 0; i < 4; ++i) img.put_short(at + cons[i], kConLen, con[i]);
  img.put_short(at + off::port, 39, port);
  img.put_short(at + off::plat, 40, plat);
  img.put_short(at + off::desc, 150, desc);
  for (size_t i = 0; i < pad562.size(); ++i) img.put_u8(at + off::pad562 + i, pad562[i]);
  img.put_f64(at + off::lastacc, lastacc);
  img.put_f64(at + off::d1, d1);
  img.put_f64(at + off::d2, d2);
  img.put_f64(at + off::d3, d3);
  img.put_i32(at + off::index, index);
  img.put_i32(at + off::emailalert, emailalert);
  img.put_i32(at + off::yellowalert, yellowalert);
  img.put_i32(at + off::tsmvers, tsmvers);
  for (size_t i = 0; i < genbol.size(); ++i) img.put_u8(at + off::genbol + i, genbol[i]);
  for (size_t i = 0; i < pad637.size(); ++i) img.put_u8(at + off::pad637 + i, pad637[i]);
  for (size_t i = 0; i < genint.size(); ++i) img.put_i32(at + off::genint + 4 * i, genint[i]);
  for (size_t i = 0; i < pad844.size(); ++i) img.put_u8(at + off::pad844 + i, pad844[i]);
}

platform::RecordImage tservrec::to_image() const {
  platform::RecordImage img(kServrecSize);
  put(img, 0);
  return img;
}

platform::RecordImage tservrec::to_disk_image() const {
  platform::RecordImage img = to_image();
  // Overwrites the whole field, not just the length byte, so no password characters remain behind
  // an empty string.
  img.put_short(off::con3, kConLen, "");
  return img;
}

// Takes con[3] as stored, without unscrambling or asking the secret store; loadservers does both
// afterwards. The index is also taken as stored and not checked against the slot.
tservrec tservrec::from_image(const platform::RecordImage& img, size_t at) {
  tservrec r;
  r.inuse = img.get_u8(at + off::inuse);
  r.perm = img.get_u8(at + off::perm);
  r.temp = img.get_u8(at + off::temp);
  r.alert = img.get_u8(at + off::alert);
  r.os390 = img.get_u8(at + off::os390);
  r.badlogon = img.get_u8(at + off::badlogon);
  const size_t cons[4] = {off::con0, off::con1, off::con2, off::con3};
  for (size_t i = 0; i < 4; ++i) r.con[i] = img.get_short(at + cons[i], kConLen);
  r.port = img.get_short(at + off::port, 39);
  r.plat = img.get_short(at + off::plat, 40);
  r.desc = img.get_short(at + off::desc, 150);
  for (size_t i = 0; i < r.pad562.size(); ++i) r.pad562[i] = img.get_u8(at + off::pad562 + i);
  r.lastacc = img.get_f64(at + off::lastacc);
  r.d1 = img.get_f64(at + off::d1);
  r.d2 = img.get_f64(at + off::d2);
  r.d3 = img.get_f64(at + off::d3);
  r.index = img.get_i32(at + off::index);
  r.emailalert = img.get_i32(at + off::emailalert);
  r.yellowalert = img.get_i32(at + off::yellowalert);
  r.tsmvers = img.get_i32(at + off::tsmvers);
  for (size_t i = 0; i < r.genbol.size(); ++i) r.genbol[i] = img.get_u8(at + off::genbol + i);
  for (size_t i = 0; i < r.pad637.size(); ++i) r.pad637[i] = img.get_u8(at + off::pad637 + i);
  for (size_t i = 0; i < r.genint.size(); ++i) r.genint[i] = img.get_i32(at + off::genint + 4 * i);
  for (size_t i = 0; i < r.pad844.size(); ++i) r.pad844[i] = img.get_u8(at + off::pad844 + i);
  return r;
}

platform::RecordImage servtable_to_image(const tservtable& table) {
  platform::RecordImage img(kServrecFileSize);
  for (size_t s = 0; s < table.size(); ++s) table[s].put(img, s * kServrecSize);
  return img;
}

platform::RecordImage servtable_to_disk_image(const tservtable& table) {
  platform::RecordImage img = servtable_to_image(table);
  // The clear image is built first and then each slot's password is blanked in place, so the two
  // table images differ in no other field.
  for (size_t s = 0; s < table.size(); ++s) img.put_short(s * kServrecSize + off::con3, kConLen, "");
  return img;
}

tservtable servtable_from_image(const platform::RecordImage& img) {
  tservtable table;
  for (size_t s = 0; s < table.size(); ++s) table[s] = tservrec::from_image(img, s * kServrecSize);
  return table;
}

// Writes into rec without checking s, so callers check the range where it matters. The padding is
// left alone too.
void initservrec(tservrec& rec, int s) {
  rec.inuse = rec.perm = rec.temp = rec.os390 = rec.badlogon = 0;
  rec.tsmvers = 600;
  rec.lastacc = rec.d1 = platform::now();
  rec.d2 = rec.d3 = 0;
  for (auto& c : rec.con) c.clear();
  rec.port.clear();
  rec.desc.clear();
  rec.index = s;
  rec.emailalert = rec.yellowalert = 0;
  for (size_t i = 0; i <= 20; ++i) rec.genbol[i] = i <= 10 ? 0 : 1;
  rec.genint.fill(0);
}

tservrec GuardedServers::get(int slot) const {
  if (slot < 0 || slot >= kSlots) {
    // The reset record carries the requested number as its index and is built without taking the
    // lock.
    tservrec r;
    initservrec(r, slot);
    return r;
  }
  // The copy is made before the lock is released, so the caller holds no reference into the table.
  std::shared_lock<std::shared_mutex> lock(mu_);
  return table_[static_cast<size_t>(slot)];
}

bool GuardedServers::set(int slot, const tservrec& rec) {
  if (slot < 0 || slot >= kSlots) return false;
  std::unique_lock<std::shared_mutex> lock(mu_);
  table_[static_cast<size_t>(slot)] = rec;
  // Must run while the exclusive lock is held, since written() reads and then stores the
  // generation in two steps.
  written();
  return true;
}

GuardedServers& servarr() {
  static GuardedServers s;
  return s;
}

void initservrec(int s) {
  if (s < 0 || s >= kSlots) return;
  // The two-argument overload touches just the record it is given, so it can run under the
  // registry's lock; calling servarr() from here would deadlock.
  servarr().update([s](tservtable& t) { initservrec(t[static_cast<size_t>(s)], s); });
}

void loadservers() {
  trace(">>> Entering loadservers");
  // Starting from the live table rather than a blank one lets alert and plat survive the reset in
  // slots the file does not supply.
  tservtable table = servarr().snapshot();
  for (int s = 0; s < kSlots; ++s) initservrec(table[static_cast<size_t>(s)], s);
  // Kept for the catch below, so a failure halfway publishes reset slots and not a half-read
  // table.
  const tservtable reset = table;
  try {
    const std::string path = env().datapath + kFile;
    bool changed = false;
    bool whole = true;
    if (platform::file_exists(path)) {
      const long long size = platform::file_size(path);
      trace("Servrec size=" + std::to_string(size));
      std::string err;
      auto bytes = platform::read_file(path, kServrecFileSize, &err);
      if (!bytes) throw std::runtime_error(err);
      // Sizes from 7,192 to 7,199 are the older layout outright; a smaller file has to pass the
      // slot number probe.
      const bool old = bytes->size() < kOldServrecLimit &&
                       (bytes->size() >= kOldServrecFileSize || short_file_is_old(*bytes));
      const size_t want = old ? kOldServrecFileSize : kServrecFileSize;
      const size_t recsize = old ? kOldServrecSize : kServrecSize;
      if (old) {
        trace("Doing servrec conversion");
        // Drops up to 7 trailing bytes, so that a 7,195-byte file still counts as whole in the
        // comparison below.
        bytes->resize(std::min(bytes->size(), want));
      }
      platform::RecordImage img(want);
      img.put_bytes(0, *bytes);
      whole = bytes->size() == want;
      // A record cut in two is left out: 10,000 bytes of the present layout give 11 records, and
      // slots 11 to 30 keep their reset values.
      const size_t count = bytes->size() / recsize;
      if (!whole)
        trace(fmt::format("Loadservers exception : servrec.dat holds {} of {} bytes; {} whole records "
                          "read, the file is neither converted nor saved",
                          bytes->size(), want, count),
              true);
      auto store = record_secrets();
      for (size_t s = 0; s < count; ++s) {
        const size_t at = s * recsize;
        tservrec& rec = table[s];
        if (old) {
          rec = convert_old(img, at, rec);
        } else {
          rec = tservrec::from_image(img, at);
          // from_image has just read this field still scrambled, so it is read again from the raw
          // bytes. A field emptied by a save gives "" and leads to the store below.
          rec.con[3] = unscrambled_short(img, at + off::con3, kConLen);
        }
        // A password found in the file wins over the store. A store error is traced and leaves the
        // password empty, while the rest of the record still loads.
        if (rec.con[3].empty()) {
          std::string perr;
          if (auto clear = store.get(secret_of(static_cast<int>(s)), &perr))
            rec.con[3] = clear->substr(0, kConLen);
          else if (!perr.empty())
            trace("Loadservers exception : " + perr, true);
        }
      }
      // A whole file of the older layout is written in the present one.
      if (old && whole) changed = true;
    }
    const platform::TDateTime now = platform::now();
    for (auto& rec : table) {
      rec.emailalert = rec.yellowalert = 0;
      rec.genbol[0] = rec.genbol[1] = rec.genbol[2] = 0;
      rec.d1 = now;
      rec.genint[1] = rec.genint[2] = rec.genint[3] = 0;
      rec.temp = 0;
      // Versions on the older scale are brought up by ten, 63 to 630, and mark the table for
      // saving. Zero and values such as 718 pass unchanged.
      if (rec.tsmvers >= 1 && rec.tsmvers <= 100) {
        rec.tsmvers *= 10;
        changed = true;
      }
    }
    // Must come before the save, because saveservers takes its own snapshot of the registry.
    servarr().replace(table);
    // A short file is left as it is even when a version was rescaled; saving would replace its
    // cut-off tail with reset slots.
    if (changed && whole) saveservers();
  } catch (const std::exception& e) {
    trace(std::string("Loadservers exception : ") + e.what(), true);
    servarr().replace(reset);
  }
  trace(">>> Leaving loadservers");
}

bool saveservers() {
  trace(">>> Entering saveservers");
  bool ok = false;
  {
    std::lock_guard<std::mutex> serial(save_mutex());
    // Taken after the save lock, so a save that waited writes the newest table. File work then
    // runs on the copy, without holding up readers of the registry.
    tservtable copy = servarr().snapshot();
    try {
      const platform::TDateTime now = platform::now();
      std::vector<platform::SecretStore::Change> changes;
      for (int s = 0; s < kSlots; ++s) {
        tservrec& rec = copy[static_cast<size_t>(s)];
        std::string clear = rec.con[3].substr(0, kConLen);
        // An empty password is passed as nullopt, which removes the slot's entry, so a password
        // cleared in memory does not come back at the next load.
        changes.push_back({secret_of(s), clear.empty() ? std::nullopt : std::optional<std::string>(clear)});
        rec.genint[1] = rec.genint[2] = rec.genint[3] = 0;
        rec.d1 = now;
      }
      std::string err;
      // The secrets go first: the file is written without passwords, so it may be replaced only
      // once the store has accepted them. If the update fails, the old file stays in place.
      if (!record_secrets().update(changes, &err))
        trace("Saveservers exception : " + err, true);
      else if (!platform::save_file_atomic(env().datapath + kFile, servtable_to_disk_image(copy).str(), &err,
                                           0600))
        trace("Saveservers exception : " + err, true);
      else
        ok = true;
    } catch (const std::exception& e) {
      trace(std::string("Saveservers exception : ") + e.what(), true);
    }
  }
  trace(">>> Leaving saveservers");
  return ok;
}

}  // namespace qorv::core
