// Reader of the date and time texts that TSM commands print, in any of the six date orders
// (MM/DD/YYYY, DD-MM-YYYY, YYYY-MM-DD, DD.MM.YYYY, YYYY.MM.DD, YYYY/MM/DD) with HH:MM:SS.
#pragma once
#include <string>
#include <string_view>

#include "platform/tdatetime.h"

namespace qorv::core {

// The TDateTime of a TSM date and time; 0 and the error-log line
// "decode1 exception processing : " + text + " " + reason when unreadable. The date order
// comes from where the first "/", "-" or "." stands; "PM" moves hours 1 to 11 into the
// afternoon, "AM" moves 12 to 0; hour 24 counts as 0 of the same day. Without date
// separators the date is 0001-01-01 and only the time of day is meaningful.
platform::TDateTime decode1(std::string_view text);
// The same, telling an unreadable text (false, the error-log line written) from a date.
bool decode1(std::string_view text, platform::TDateTime& out);
// The same without any log line; false (reason in *error) when unreadable.
bool try_decode1(std::string_view text, platform::TDateTime& out, std::string* error = nullptr);

}  // namespace qorv::core
