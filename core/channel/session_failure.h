// The administrative client's own messages for a session that could not be made or was lost:
// the one list the command channel uses to tell an unreachable server from a command that
// failed. The texts are the real client's.
#pragma once
#include <string_view>
#include <vector>

namespace qorv::core {

struct ClientMessage {
  std::string_view number;  // "ANS1017E"
  std::string_view text;    // what follows the number and a blank
};

// No session with the server: its address cannot be reached, the stanza names no server, the
// connection broke.
constexpr ClientMessage kSessionFailures[] = {
    {"ANS1017E", "Session rejected: TCP/IP connection failure."},
    {"ANS8023E", "Unable to establish session with server."},
    {"ANS1217E", "Server name not found in System Options File"},
    {"ANS1029E", "Communication with the server is lost."},
    {"ANS1033E", "An invalid TCP/IP address was specified."},
};

// The server answered and refused the logon (a wrong password, or a locked administrator): a
// failed session that is no sign of an unreachable server.
constexpr ClientMessage kLogonRefused = {"ANS1025E", "Session rejected: Authentication failure"};
constexpr ClientMessage kLogonLocked = {"ANS1361E", "Session Rejected: The specified node name is currently locked."};

// The failure line when the client's output says no session was made: a line beginning with
// one of kSessionFailures among the lines before the session was established, and no refused
// logon. Empty otherwise.
std::string_view session_failure(const std::vector<std::string_view>& lines);

}  // namespace qorv::core
