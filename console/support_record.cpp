// The support record's layout, and its file with the password kept in the secrets folder.
#include "console/support_record.h"

#include <cctype>

#include "core/base/service_env.h"
#include "core/records/record_secrets.h"
#include "platform/file_store.h"

namespace qorv::console {

namespace {
// A short string takes one length byte plus its capacity: 32 + 41 = 73, 73 + 41 = 114, and 114 +
// 46 = 160, the record's size. Moving an offset makes existing files unreadable.
constexpr size_t kActive = 0, kMinutes = 4, kUnread = 8, kUnreadLen = 16, kEnd = 24, kAdmin = 32, kPass = 73,
                 kServer = 114;

std::string secret_field() { return core::secret_name(kSupportRecFile, "password"); }
std::string file_path() { return core::env().datapath + kSupportRecFile; }
}  // namespace

platform::RecordImage tsupportrec::to_image() const {
  platform::RecordImage img(kSupportRecSize);
  img.put_bool(kActive, active);
  img.put_i32(kMinutes, minutes);
  // Padded or cut to 16 bytes, so that the field fills exactly 8..23 and cannot run into the end
  // time at 24.
  std::string u = unread;
  u.resize(kUnreadLen, '\0');
  img.put_bytes(kUnread, u);
  img.put_f64(kEnd, endtime);
  img.put_short(kAdmin, 40, admin);
  img.put_short(kPass, 40, password);
  img.put_short(kServer, 45, server);
  return img;
}

tsupportrec tsupportrec::from_image(const platform::RecordImage& img) {
  tsupportrec r;
  r.active = img.get_u8(kActive) != 0;
  r.minutes = img.get_i32(kMinutes);
  r.unread = img.get_bytes(kUnread, kUnreadLen);
  r.endtime = img.get_f64(kEnd);
  r.admin = img.get_short(kAdmin, 40);
  r.password = img.get_short(kPass, 40);
  r.server = img.get_short(kServer, 45);
  return r;
}

bool is_plain_tsm_name(std::string_view name) {
  if (name.empty() || name.size() > 40 || name[0] == '-' || name[0] == '.') return false;
  // Taken as unsigned char because isalnum is undefined for negative values, which bytes above
  // 0x7F may be as plain char.
  for (unsigned char c : name)
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.' && c != '+' && c != '&' && c != '@') return false;
  return true;
}

bool load_supportrec(tsupportrec& rec, std::string* err) {
  std::string why;
  // Asks for one byte more than a record, so that a longer file is not mistaken for a whole one.
  auto bytes = platform::read_file(file_path(), kSupportRecSize + 1, &why);
  if (!bytes) {
    if (err) *err = platform::file_exists(file_path()) ? why : "no such file";
    return false;
  }
  if (bytes->size() != kSupportRecSize) {
    if (err) *err = "the file holds " + std::to_string(bytes->size()) + " bytes, not 160";
    return false;
  }
  // `rec` is first touched here; after a failed load the caller's record is unchanged.
  rec = tsupportrec::from_image(platform::RecordImage(bytes->data(), bytes->size()));
  // An older file holds the password in clear; the store's value wins when there is one.
  if (auto clear = core::record_secrets().get(secret_field(), &why)) rec.password = *clear;
  return true;
}

bool store_supportrec(const tsupportrec& rec, std::string* err) {
  const auto store = core::record_secrets();
  // The secret is settled before the file, and a failure there leaves the file unwritten. An empty
  // password erases the stored one, which the next load would otherwise bring back.
  if (rec.password.empty()) {
    if (!store.erase(secret_field(), err)) return false;
  } else if (!store.put(secret_field(), rec.password, err)) {
    return false;
  }
  // Blanks the password in a copy, so the caller's record keeps it.
  tsupportrec disk = rec;
  disk.password.clear();
  return platform::save_file_atomic(file_path(), disk.to_image().str(), err, 0600);
}

}  // namespace qorv::console
