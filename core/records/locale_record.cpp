// The 54-byte locale record: built from the format settings, image codec.
#include "core/records/locale_record.h"

namespace qorv::core {

namespace off = localerec_off;

// Turns the locale record into its 54-byte image and back, and fills it from the format settings;
// from_image undoes to_image by using the same offsets and lengths.
platform::RecordImage localerec::to_image() const {
  platform::RecordImage img(kLocalerecSize);
  img.put_short(off::shortdateformat, 25, shortdateformat);
  img.put_short(off::longtimeformat, 25, longtimeformat);
  img.put_u8(off::dateseparator, static_cast<uint8_t>(dateseparator));
  img.put_u8(off::timeseparator, static_cast<uint8_t>(timeseparator));
  return img;
}

localerec localerec::from_image(const platform::RecordImage& img) {
  localerec r;
  r.shortdateformat = img.get_short(off::shortdateformat, 25);
  r.longtimeformat = img.get_short(off::longtimeformat, 25);
  r.dateseparator = static_cast<char>(img.get_u8(off::dateseparator));
  r.timeseparator = static_cast<char>(img.get_u8(off::timeseparator));
  return r;
}

localerec localerec::from_format_settings(const platform::FormatSettings& fs) {
  localerec r;
  // Cutting here as well as in the image keeps the record equal to its decoded copy: a
  // 30-character format leaves 25 characters in both.
  r.shortdateformat = fs.short_date_format.substr(0, 25);
  r.longtimeformat = fs.long_time_format.substr(0, 25);
  r.dateseparator = fs.date_separator;
  r.timeseparator = fs.time_separator;
  return r;
}

}  // namespace qorv::core
