// Finding the administrative client and the security kit at start (`dosslinit`), the choice of
// option file and working folder for each side, and the two environments of child processes.
#pragma once
#include <string>
#include <vector>

#include "core/registry/client_setup.h"

namespace qorv::core {

// The machine facts the detection reads. Windows took them from the registry and fixed
// folders; here they come from the platform configuration, the data path and this process.
struct ClientFacts {
  std::string admin_client;  // platform.conf admin_client (absolute), empty when none
  std::string client_level;  // platform.conf client_level, e.g. "8.1.10.0"
  int kit_version = 0;       // platform.conf kit_version: 7, 8, 9 or 0
  std::string kit_tool_dir;  // platform.conf kit_tool_dir
  std::string kit_lib_dir;   // platform.conf kit_lib_dir
  // Where IBM's 64-bit kit 8 installs itself (bin/ and lib64/); looked at when the
  // configuration names no kit.
  std::string kit_home = "/usr/local/ibm/gsk8_64/";
  bool is64 = true;          // the tool's name ends in "_64"
  bool intdsm = false;       // "intdsm.txt" is in the data path
  std::string client_dir;    // the collector's client folder, with "/"
  std::vector<std::string> own_env;  // this process's environment, "NAME=value"
};

// The facts of this machine: platform.conf in env().datapath, env().builtin_client_dir, the
// marker file and environ.
ClientFacts machine_client_facts();

// `dosslinit`: the client, its level and status text, the kit and its tool (traced ">>> ...").
// Also sets builtin_dir and apppathssl to the client folder.
void dosslinit(const ClientFacts& facts, ClientSetup& s);

// The side and option decisions: "qorvane.opt" with "-optfile=" for an external client whose
// level wants it, else "dsm.opt". Both sides keep the collector's client folder as working
// folder: dsm.sys must sit in DSM_DIR, and the installed client's folder is not ours to write.
void decide_client_sides(ClientSetup& s);

// `envblock` and `sslenvblock` from the process's own environment (traced). Each is the whole
// environment sorted by name: DSM_DIR, DSM_CONFIG and DSM_LOG set for its side, and for the
// external side PATH = the kit's tool folder ":" its library folder and LD_LIBRARY_PATH = the
// library folder (PATH stays as it is when no kit folder is known).
void build_environments(const std::vector<std::string>& own_env, ClientSetup& s);

// Sets NAME=value in an environment list (replacing an entry of that name, else adding one).
void set_env_value(std::vector<std::string>& env, const std::string& name, const std::string& value);
// Sorts an environment list by name.
void sort_env(std::vector<std::string>& env);

}  // namespace qorv::core
