// The console line that asks for work ("QORVANE START" in an ANR1496 line): a vault job of the
// server's vault folder, or a server script whose output is mailed. Console text is not
// trusted: a script runs only when its name and its recipient are in the platform
// configuration's allow-lists, a vault job only when it is an existing job file. Every trigger,
// run or refused, is traced and audited.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::console {

// What the line asks for.
struct TriggerRequest {
  bool found = false;   // the line holds "QORVANE START"
  bool vault = false;   // a vault job (the name holds ".JOB")
  std::string job;      // the job or script name, upper-cased, trimmed
  std::string address;  // the script's recipient (after the first "/"), upper-cased, trimmed
};
TriggerRequest parse_trigger(std::string_view line);

// An address allowed by the list: equal to an address there, or of a domain "@domain" there
// (without regard to case). One address only: no blank, comma or second "@".
bool recipient_allowed(std::string_view address, const std::vector<std::string>& allow);
bool script_allowed(std::string_view script, const std::vector<std::string>& allow);
// The name of the job file in folder that equals job without regard to case, when job is one
// plain file name.
std::optional<std::string> find_job_file(const std::string& folder, std::string_view job);

// Handles the line for slot's server (its trace prefix given): traced, checked, run or refused,
// audited.
void run_trigger(int slot, const std::string& prefix, const std::string& line);

}  // namespace qorv::console
