// Time on a simulated server: naive local seconds (no zone, no DST jumps), as the server keeps
// its timestamps, with conversions to SQL text, TDateTime and the server's date formats.
#pragma once
#include <cstdint>
#include <optional>
#include <string>

#include "platform/tdatetime.h"

namespace qorv::standin {

// Seconds since 1970-01-01 00:00:00 of the local wall clock.
using SimSeconds = int64_t;
constexpr SimSeconds kDay = 86400;

SimSeconds civil_to_seconds(int y, int mo, int d, int h = 0, int mi = 0, int s = 0);
void seconds_to_civil(SimSeconds t, int& y, int& mo, int& d, int& h, int& mi, int& s);
SimSeconds from_tdatetime(platform::TDateTime dt);
platform::TDateTime to_tdatetime(SimSeconds t);
// The server's time: the process clock (the test clock when QORV_CLOCK is set).
SimSeconds sim_now();
SimSeconds day_start(SimSeconds t);

// "YYYY-MM-DD HH:MM:SS", the form the tables store.
std::string sql_timestamp(SimSeconds t);
std::string sql_date(SimSeconds t);
// Parses "YYYY-MM-DD[ HH:MM[:SS[.ffffff]]]".
std::optional<SimSeconds> parse_sql_timestamp(const std::string& text);

// Date and time formats of a server: DATEFORMAT ("MM/DD/YYYY", "DD-MM-YYYY", "YYYY-MM-DD",
// "DD.MM.YYYY", "YYYY.MM.DD", "YYYY/MM/DD") and TIMEFORMAT ("HH:MM:SS" or "HH:MM:SS AM").
struct ServerDateFormat {
  std::string date = "MM/DD/YYYY";
  bool ampm = false;
};
bool valid_date_format(const std::string& f);
std::string format_server_date(SimSeconds t, const ServerDateFormat& f);
std::string format_server_time(SimSeconds t, const ServerDateFormat& f);
std::string format_server_datetime(SimSeconds t, const ServerDateFormat& f);

// A date parameter of an administrative command (TODAY, TODAY-n, -n, +n or a date in the
// server's format or ISO form) as the start of that day; nullopt when unreadable.
std::optional<SimSeconds> parse_date_param(const std::string& text, SimSeconds now,
                                           const ServerDateFormat& f);
// A time parameter: HH:MM[:SS], NOW, NOW-HH:MM, NOW+HH:MM, -HH:MM, +HH:MM. Absolute times give
// seconds into the day; relative ones an offset from now (relative = true).
struct TimeParam {
  SimSeconds value = 0;
  bool relative = false;
};
std::optional<TimeParam> parse_time_param(const std::string& text);

}  // namespace qorv::standin
