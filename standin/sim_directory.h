// The folder of simulated servers (QORV_SIM_DIR): one SQLite file NAME.db per server. A session
// finds its server by the address and port of the stanza (loopback names are one address), else
// by the stanza's name; routed commands find theirs by server name.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace qorv::standin {

class SimServer;

struct SimEntry {
  std::string path, name, address;
  int port = 0;
};

// QORV_SIM_DIR, empty when unset.
std::string sim_dir_from_env();
std::vector<SimEntry> list_servers(const std::string& dir);
// The file of a server named `name` in `dir` (NAME.db, upper case).
std::string server_path(const std::string& dir, const std::string& name);

// The entry the address and port name, else the one whose name equals `stanza`; empty path when
// none. The files of the servers named in `likely` (the stanza's comment, its name) are tried
// first and one is taken when its address and port match, so that the usual session opens one
// file, not every file of the folder.
SimEntry find_server(const std::string& dir, const std::string& address, int port, const std::string& stanza,
                     const std::vector<std::string>& likely = {});
// The server of that name: its own file when it holds it, else the folder is searched.
SimEntry find_server_by_name(const std::string& dir, const std::string& name);

bool same_address(const std::string& a, const std::string& b);

}  // namespace qorv::standin
