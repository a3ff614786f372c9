// The server side of a simulated server's console session on the relay path: it answers the
// sign-on exchanges, then streams the server's console messages as console verbs on the same
// connection, obeying the console switches (silent, drop, malformed) of the server.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

namespace qorv::standin {

class FdStream;
class SimServer;

// Whether the server asks for authentication: the status table's "authentication" value, read
// as the collector reads it (its second character is not "F").
bool server_authentication(SimServer& server);

// Answers the sign-on; true with the administrator when the console session is open. A refused
// sign-on gets "DENIED <reason>" (and *why the reason).
bool server_signon(FdStream& s, SimServer& server, std::string* admin, std::string* why, int64_t timeout_ms);

// One whole session: sign-on, then the console verbs until the peer closes, the server is made
// unreachable, the drop switch is found (it is cleared: one drop each time it is set) or `stop`
// is set.
void serve_console_session(FdStream& s, SimServer& server, const std::atomic<bool>& stop);

}  // namespace qorv::standin
