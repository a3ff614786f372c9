// The per-server local settings record: image codec, load with the older layout, save.
#include "core/records/local_settings_record.h"

#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "platform/file_store.h"

namespace qorv::core {
namespace {
// Converts the local settings record to and from its fixed byte image and keeps it in one file per
// server folder. Loading starts from defaults, reads the file if there is one, converts the older
// layout and then sets the slot; saving writes the whole image. The overloads without a folder
// look it up from the slot's server name and then call the others.
constexpr const char* kFile = "locsetrec.dat";
}  // namespace

platform::RecordImage tlocsetrec::to_image() const {
  platform::RecordImage img(kLocsetrecSize);
  for (int k = 1; k <= 10; ++k) img.put_short(locsetrec_str_off(k), 80, str[k]);
  // The padding bytes are carried along so that a loaded record is written back with them
  // unchanged.
  for (size_t i = 0; i < pad810.size(); ++i) img.put_u8(kLocsetrecPad810 + i, pad810[i]);
  for (int k = 1; k <= 10; ++k) img.put_i32(locsetrec_int_off(k), int_[k]);
  for (int k = 1; k <= 10; ++k) img.put_u8(locsetrec_bol_off(k), bol[k]);
  for (size_t i = 0; i < pad862.size(); ++i) img.put_u8(kLocsetrecPad862 + i, pad862[i]);
  for (int k = 1; k <= 5; ++k) img.put_f64(locsetrec_dt_off(k), dt[k]);
  for (int k = 1; k <= 10; ++k) img.put_zstr(locsetrec_recv_off(k), kLocsetrecRecvLen, recv[k]);
  return img;
}

// Must mirror to_image field by field; a field missing in one of them would be lost on the next
// load and save.
tlocsetrec tlocsetrec::from_image(const platform::RecordImage& img) {
  tlocsetrec r;
  for (int k = 1; k <= 10; ++k) r.str[k] = img.get_short(locsetrec_str_off(k), 80);
  for (size_t i = 0; i < r.pad810.size(); ++i) r.pad810[i] = img.get_u8(kLocsetrecPad810 + i);
  for (int k = 1; k <= 10; ++k) r.int_[k] = img.get_i32(locsetrec_int_off(k));
  for (int k = 1; k <= 10; ++k) r.bol[k] = img.get_u8(locsetrec_bol_off(k));
  for (size_t i = 0; i < r.pad862.size(); ++i) r.pad862[i] = img.get_u8(kLocsetrecPad862 + i);
  for (int k = 1; k <= 5; ++k) r.dt[k] = img.get_f64(locsetrec_dt_off(k));
  for (int k = 1; k <= 10; ++k) r.recv[k] = img.get_zstr(locsetrec_recv_off(k), kLocsetrecRecvLen);
  return r;
}

bool loadlocsetrec(int s, tlocsetrec& rec, const std::string& serverdir) {
  trace(">>> Loading local settings");
  // Clears what the caller's record held, so a missing file gives defaults and not leftovers.
  rec = tlocsetrec{};
  const std::string path = serverdir + kFile;
  if (platform::file_exists(path)) {
    std::string err;
    auto bytes = platform::read_file(path, kLocsetrecSize, &err);
    if (!bytes) {
      trace("Loadlocsetrec exception : " + err, true);
      return false;
    }
    rec = tlocsetrec::from_image(platform::RecordImage(bytes->data(), bytes->size()));
    if (bytes->size() < kOldLocsetrecLimit) {
      // The older layout kept the extra recipients in str[1] and str[2].
      const std::string& a = rec.str[1];
      const std::string& b = rec.str[2];
      // "a" and "b" become "a,b"; with one of them empty the sum is just the other, without a
      // stray comma.
      rec.recv[1] = !a.empty() && !b.empty() ? a + "," + b : a + b;
      rec.str[1].clear();
      rec.str[2].clear();
    }
    // Zero counts as not set, so a saved 0 comes back as 10.
    if (rec.int_[3] == 0) rec.int_[3] = 10;
  } else {
    rec.int_[3] = 10;
  }
  // The slot stored in the file is overridden, as the caller's number is the one that counts.
  rec.int_[1] = s;
  return true;
}

bool savelocsetrec(int s, const tlocsetrec& rec, const std::string& serverdir) {
  trace(">>> Saving local settings");
  std::string err;
  if (!platform::save_file_atomic(serverdir + kFile, rec.to_image().str(), &err)) {
    trace("Savelocsetrec exception : " + err, true);
    return false;
  }
  return true;
}

bool loadlocsetrec(int s, tlocsetrec& rec) {
  auto dir = servdir(servarr().get(s).con[1]);
  if (!dir) {
    trace(">>> Loading local settings");
    trace("Loadlocsetrec exception : slot " + std::to_string(s) + " has no usable server folder", true);
    return false;
  }
  return loadlocsetrec(s, rec, *dir);
}

bool savelocsetrec(int s, const tlocsetrec& rec) {
  auto dir = servdir(servarr().get(s).con[1]);
  if (!dir) {
    trace(">>> Saving local settings");
    trace("Savelocsetrec exception : slot " + std::to_string(s) + " has no usable server folder", true);
    return false;
  }
  return savelocsetrec(s, rec, *dir);
}

}  // namespace qorv::core
