// What the collector knows about the administrative client and the security kit after start:
// the values the command channel, the console and the status command read (fixed after start).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace qorv::core {

struct ClientSetup {
  bool detected = false;        // dosslinit has run
  std::string admin_client;     // the configured client program (absolute), empty when none
  std::string client_problem;   // why the configured client cannot be run, empty when it can
  bool useextclient = false;    // the external side for every server
  bool optflag = false;         // command lines carry "-optfile=" + optname
  std::string extclientpath;    // the installed client's folder with "/", empty when none
  int32_t dsmadmcversint = 0;   // "ptflevel" without its points (traces and status only)
  std::string ptflevel = "0";   // the client's level text, "0" when unknown
  std::string dsmadmcstatus;    // shown after "DSMADMC status: "
  int gskstatus = 0;            // 0 no kit, 1 kit from the configuration, 2 kit in its usual folder
  int gskversion = 0;           // the kit's digit: 7, 8 or 9
  std::string gsklibpath;       // the kit's library folder
  std::string gskinstallpath;   // the folder of the key-database tool, with "/"
  std::string gskcommand;       // the key-database tool's full path
  std::string builtin_dir;      // built-in side: client folder and working folder, with "/"
  std::string apppathssl;       // external side: working folder, with "/"
  std::string optname = "dsm.opt";
  std::string optfilepart;      // " -optfile=" + optname when optflag (traces)
  std::vector<std::string> envblock;     // the built-in side's whole environment
  std::vector<std::string> sslenvblock;  // the external side's whole environment
};

// A copy of the collector's values (defaults before the detection ran).
ClientSetup client_setup();
// Replaces them (the detection at start; tests).
void set_client_setup(const ClientSetup& s);

}  // namespace qorv::core
