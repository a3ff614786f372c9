// The administrative client's command line and option files as the stand-in reads them: the
// options of the command line (abbreviated as the real client allows), the server stanzas of
// dsm.sys found through DSM_DIR, and the default server of dsm.opt (DSM_CONFIG or -optfile).
#pragma once
#include <optional>
#include <string>
#include <vector>

namespace qorv::standin {

struct ClientOptions {
  std::optional<std::string> id, password, servername, tcp_address, tcp_port, tcp_admin_port, comm_method, ssl,
      optfile, outfile, dataonly;
  bool tab = false, comma = false, consolemode = false, alwaysprompt = false;
  std::vector<std::string> command;  // the command words after the options
  std::string error;                 // the first option the client refused
};

// Parses argv (without the program name). Options come first; the first word that is not an
// option starts the command.
ClientOptions parse_client_options(const std::vector<std::string>& args);

struct Stanza {
  std::string name;
  std::string address;       // TCPServeraddress
  std::string port;          // TCPPort
  std::string admin_port;    // TCPADMINPort
  std::string comm_method;   // COMMMethod
  std::string ssl;           // SSL
  std::string label;         // the comment line just above SErvername ("* TSM1" names the server)
};

struct SystemOptions {
  std::vector<Stanza> stanzas;
  std::string default_server;  // DEFAULTServer
};

// Reads dsm.sys text: a stanza starts at each SErvername line and ends at the next one or at the
// end; "*" starts a comment line. Option names go without regard to case and may be abbreviated.
SystemOptions parse_dsm_sys(const std::string& text);
// The SErvername of a dsm.opt text, empty when none.
std::string parse_dsm_opt_servername(const std::string& text);

// Where the client finds its option files: dsm.sys in DSM_DIR (else the program's folder),
// dsm.opt from -optfile, else DSM_CONFIG, else DSM_DIR.
std::string dsm_sys_path(const std::string& program_dir);
std::string dsm_opt_path(const ClientOptions& o, const std::string& program_dir);

// The server the session goes to: stanza name (may be empty), address and port.
struct ServerTarget {
  std::string stanza, address;
  std::string label;  // the stanza's comment line: the collector writes its server's name there
  int port = 0;
  bool ssl = false;
  std::string error;  // the client's message when the options do not name a server
};
ServerTarget resolve_target(const ClientOptions& o, const std::string& program_dir);

}  // namespace qorv::standin
