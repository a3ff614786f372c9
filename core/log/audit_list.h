// The audit list: administrative commands run on the servers and the collector's own notable
// events, newest first, in row text lines; kept in "auditcurrent.txt" and archived by 2,000.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

constexpr size_t kAuditArchiveLines = 2000;

// Adds one line "yyyy_mm_dd hh:mm" #7 admin #7 server #7 command #7 #6 at the top, unless the
// command is a query, a select, a reply, a check, a register, a display or touches a password
// or an update of an administrator or a node. The 2,000th line archives the list.
void addaudit(std::string_view admin, std::string_view server, std::string_view command);

// True when the list changed since it was last saved.
bool auditchanged();
// Replaces the list by the lines of env().datapath + "auditcurrent.txt" (empty when missing)
// and clears auditchanged. Throws std::runtime_error when the file is there but unreadable.
void load_audit_list();
// Saves the list to env().datapath + "auditcurrent.txt" and clears auditchanged; throws
// std::runtime_error when it cannot be saved (the flag is then left set).
void save_audit_list();
// The lines, newest first.
std::vector<std::string> audit_lines();
// Empties the list in memory (the stop frees it after its last save).
void clear_audit_list();

// The command with a backslash before a double quote dropped and a doubled "%" kept once,
// walked once from left to right.
std::string unescape_audit_command(std::string_view command);
// False when the command is one the audit leaves out.
bool audit_accepts(std::string_view command);

}  // namespace qorv::core
