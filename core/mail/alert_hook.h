// The alert command file of a server: "qorv_alert.cmd" in the server's folder, written by the
// operator, run after each alert mail with the alert's lines in "qorv_alert.txt".
#pragma once
#include <string>
#include <vector>

namespace qorv::core {

inline constexpr const char* kAlertCommandFile = "qorv_alert.cmd";
inline constexpr const char* kAlertTextFile = "qorv_alert.txt";

// Empty when the file may run: a regular file (not a link), owned by this process's user, not
// writable by group or others, with its run bit and a "#!" first line. Otherwise the reason.
std::string alert_command_refusal(const std::string& path);

// When serverdir holds the command file: traces "ccc calling external alert system", writes
// lines to the text file, starts the command file without a shell in serverdir (not waited
// for; reaped when it ends) and traces "ccc back from calling external alert system". A refused
// or failed start goes to the error log ("ccc External alert system exception : ...") and
// event 100012. Without the command file nothing is written.
void run_alert_hook(const std::string& serverdir, const std::vector<std::string>& lines);

}  // namespace qorv::core
