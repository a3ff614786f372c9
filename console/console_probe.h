// The connection attempt's questions to the server (through the command channel, so a test can
// answer them) and what the attempt makes of their result code and output.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/text/work_table.h"
#include "platform/tdatetime.h"

namespace qorv::console {

// The command channel as the console uses it: `submitjob` in tab mode and `localquery`, both
// with source "109".
class ProbeChannel {
 public:
  virtual ~ProbeChannel() = default;
  virtual int submitjob(int slot, std::string_view cmd, std::string_view user, std::string_view pass,
                        std::vector<std::string>& res);
  virtual int localquery(int slot, std::string_view sql, core::WorkTable& grid);
};

// The registered channel (the command channel itself unless a test installed another).
ProbeChannel& probe_channel();
void set_probe_channel(ProbeChannel* c);

// The selects and the command of the attempt. The administrator id is upper-cased and its
// quotes doubled, so that it stays one literal.
std::string system_priv_select(std::string_view admin);
inline constexpr const char* kEnableAnr2017 = "enable event console anr2017";
inline constexpr const char* kAuthenticationSelect = "select authentication from status";
inline constexpr const char* kVersionSelect = "select version,release,level,platform from status";
inline constexpr const char* kSessionTimeSelect =
    "select start_time from sessions where start_time>(current_timestamp-1 minute)";
inline constexpr const char* kRetrySelect = "select server_name from status";

// The first cell of the first row of a tab-mode result, "" when there is none.
std::string first_cell(const std::vector<std::string>& res);
// The system privilege answer asks for the console event unless it is empty or begins with N.
bool wants_console_event(std::string_view system_priv);
// Authentication is on unless the first line's second character is F (either case); on when
// there is no line or it is shorter.
bool authentication_on(const std::vector<std::string>& res);
// version x 100 + release x 10 + level, each 0 when not a number.
int server_level(std::string_view version, std::string_view release, std::string_view level);
// Whether the level and platform are stored: a level above 530 and below 999 that differs
// from the stored one, or a platform still empty.
bool store_level(int level, int tsmvers, std::string_view plat);
// Collector time minus server time in days; 0 beyond one day either way.
double clock_offset(platform::TDateTime collector, platform::TDateTime server);

// What the attempt's result code does to the server record and the attempt.
struct ProbeOutcome {
  bool connects = false;   // 0: a reading path is started
  bool badlogon = false;   // the new failed-logon mark
  bool temp = false;       // the server is marked offline by fault
};
ProbeOutcome probe_outcome(int rc);

}  // namespace qorv::console
