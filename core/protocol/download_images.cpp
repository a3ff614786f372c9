// Download images: a copy of the record with the mask in its password fields, encoded by the
// record's own codec, so the live record and its stored passwords are never touched.
#include "core/protocol/download_images.h"

#include "core/records/locale_record.h"
#include "core/wire/wire_format.h"
#include "platform/record_codec.h"

namespace qorv::core {

std::string masked_settings_image(const tsetrec& rec) {
  tsetrec copy = rec;
  copy.str[kSetrecSmtpPassword] = std::string(kPasswordMask);
  copy.str[kSetrecVendorPassword] = std::string(kPasswordMask);
  return copy.to_image().str();
}

std::string masked_server_image(const tservrec& rec) {
  tservrec copy = rec;
  copy.password() = std::string(kPasswordMask);
  return copy.to_image().str();
}

std::string masked_server_table_image(const tservtable& table, int32_t versionnumfull) {
  tservtable copy = table;
  for (tservrec& r : copy) r.password() = std::string(kPasswordMask);
  platform::RecordImage img = servtable_to_image(copy);
  img.put_i32(kServtableVersionOffset, versionnumfull);
  return img.str();
}

std::string int32_image(int32_t v) {
  platform::RecordImage img(4);
  img.put_i32(0, v);
  return img.str();
}

std::string datetime_image(platform::TDateTime t) {
  platform::RecordImage img(8);
  img.put_f64(0, t);
  return img.str();
}

std::string int32_array_image(std::span<const int32_t> values) {
  platform::RecordImage img(4 * values.size());
  for (size_t i = 0; i < values.size(); ++i) img.put_i32(4 * i, values[i]);
  return img.str();
}

std::string locale_image(const platform::FormatSettings& fs) {
  return localerec::from_format_settings(fs).to_image().str();
}

}  // namespace qorv::core
