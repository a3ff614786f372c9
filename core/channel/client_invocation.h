// Which administrative client runs a server's commands, and how: program, working folder,
// environment, dsm.sys stanza and option file. The client detection registers the provider.
#pragma once
#include <functional>
#include <string>
#include <vector>

namespace qorv::core {

// Every text here is as the system takes it (UTF-8 paths and environment strings).
struct ClientInvocation {
  bool configured = false;        // false: no client is configured for this server
  std::string program;            // full path of the client program (never looked up in PATH)
  std::string working_dir;        // the side's working folder
  std::vector<std::string> env;   // the side's whole environment, "NAME=value"
  std::string stanza;             // the server's stanza in the collector's dsm.sys ("-se=")
  std::string optfile;            // option file for "-optfile=", empty when none
  bool external = false;          // the external side (SSL, IPv6 or the external client for all)
  int client_level = 0;           // the client's level, e.g. 8110 (level 8 echoes a final period)
  std::string reason;             // when not configured: why, for the trace
};

// Gives the invocation for server slot s (0..30).
using ClientInvocationProvider = std::function<ClientInvocation(int s)>;

// Registers the provider (the client detection does at start); an empty one removes it.
void set_client_invocation_provider(ClientInvocationProvider provider);
// The invocation for slot s; not configured when no provider is registered.
ClientInvocation client_invocation(int s);

}  // namespace qorv::core
