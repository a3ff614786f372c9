// The 54-byte `localerec`: the collector's short date format, long time format and the two
// separators, as sent to clients (the same bytes on the wire).
#pragma once
#include <cstddef>
#include <string>

#include "platform/record_codec.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

constexpr size_t kLocalerecSize = 54;

namespace localerec_off {
constexpr size_t shortdateformat = 0;  // string[25]
constexpr size_t longtimeformat = 26;  // string[25]
constexpr size_t dateseparator = 52;
constexpr size_t timeseparator = 53;
}  // namespace localerec_off

struct localerec {
  std::string shortdateformat;  // cut to 25 characters in the image
  std::string longtimeformat;
  char dateseparator = '-';
  char timeseparator = ':';

  platform::RecordImage to_image() const;
  static localerec from_image(const platform::RecordImage& img);
  static localerec from_format_settings(const platform::FormatSettings& fs);

  bool operator==(const localerec&) const = default;
};

}  // namespace qorv::core
