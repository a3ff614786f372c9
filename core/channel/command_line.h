// How the administrative client is called: its argument vector (one element per value, never
// through a shell) and the texts of the same command line for the traces and the echo search.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/channel/client_invocation.h"
#include "core/records/server_record.h"

namespace qorv::core {

enum class CallKind {
  Batch,        // the command on the command line
  Interactive,  // the command on standard input
  File,         // the command on the command line, the output into a result file
};

struct CallRequest {
  std::string_view user, pass, cmd;  // internal text (Windows-1252)
  bool tab = false;                  // Batch, Interactive: tab mode
  bool list = false;                 // Batch: "-display=list" (list display mode)
  std::string out_file;              // File: the result file (system name); empty: none
};

struct ClientCall {
  std::vector<std::string> argv;  // for the system (UTF-8)
  std::string line;               // the same as internal text with the password: echo search only
  std::string shown;              // the same with the password shown as "xxx": for traces
};

// The client runs as "<program> -se=<stanza> -id=<user> -pa=<password>", then "-tab" in tab
// mode, "-optfile=<file>" when the side has one, "-out=<file>" for a file job, and the command
// as one last element (none in interactive mode). The server's address, port, method and SSL
// come from its stanza.
ClientCall build_client_call(const ClientInvocation& inv, CallKind kind, const CallRequest& rq);

// An argument vector (UTF-8) as a trace shows it: internal text, one blank between the
// elements, the value of "-pa=" shown as "xxx".
std::string traced_argv(const std::vector<std::string>& argv);

// False (with the reason) for values the client would misread: a NUL in any of them, a command
// that begins with "-" (it would be taken as an option).
bool call_arguments_ok(std::string_view user, std::string_view pass, std::string_view cmd, std::string* why);

}  // namespace qorv::core
