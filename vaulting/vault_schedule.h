// When a vault job runs next: monthly, weekly, daily or Monday to Friday at its hour and
// minute, never on a day of holidays.txt (day numbers, one a line).
#pragma once
#include <optional>
#include <set>
#include <string>

#include "platform/tdatetime.h"
#include "vaulting/vault_job.h"

namespace qorv::vaulting {

// The lines of holidays.txt, each trimmed; a day is a holiday when its number's decimal text is
// one of them.
std::set<std::string> parse_holidays(const std::string& bytes);

// The next run of an active job of SCHTYPE 1 to 4 from now; nullopt for other types (script
// controlled, why stays empty) and for a time that cannot be formed or that the holidays push
// past every day tried (why says so).
std::optional<platform::TDateTime> next_run(const VaultJob& job, platform::TDateTime now,
                                            const std::set<std::string>& holidays, std::string* why);

}  // namespace qorv::vaulting
