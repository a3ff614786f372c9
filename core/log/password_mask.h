// The one masking of passwords for every trace and log line that shows a TSM command, a client
// command line or the client's output.
#pragma once
#include <string>
#include <string_view>

namespace qorv::core {

// `text` (one line or several) with every password a TSM command can carry masked:
// - the values of password keywords ("pa=" .. "password=", "serverpa=" .., "ldappa=" ..,
//   with or without a leading "-", quoted or not) as "***";
// - the positional password of register and update of an administrator or a node, and of
//   "set serverpassword" and "set ldappassword", as "***", wherever the command stands in the
//   line: at its start, after a route ("SRV2: ", "(SRV2) ") or inside the server's own echo
//   of it (ANS8000I, ANR2017I, ANR1699I, ANR1687I ...);
// - `pass` (a password known to the caller), where it stands as a word of its own, as "xxx":
//   never the same letters inside a longer word ("admins" stays with the password "admin").
std::string mask_passwords(std::string_view text, std::string_view pass = {});

// False when `text` cannot hold anything mask_passwords masks (no "=" and none of the command
// words it looks for): a cheap test for lines that are stored by the thousand.
bool may_hold_password(std::string_view text);

// `text` with each CR and LF made a blank, so that text from outside cannot start a line of
// its own in a log.
std::string one_log_line(std::string_view text);

}  // namespace qorv::core
