// What happens before the first page: the command line, the folders, the trace file and its
// header, the web port asked from the collector and the administrator portal's server table.
#pragma once
#include <string>
#include <vector>

#include "portals/portal_kind.h"

namespace qorv::portals {

class PortalClient;
class PortalTrace;

struct PortalArgs {
  int instance = 1;
  std::string first_param;  // the first parameter as given, for the trace header
  std::string data_dir;
  bool help = false;
  bool version = false;
  std::string error;
};

// `[instance] [--data-dir DIR]` with the collector's rules: a missing or non-numeric first
// parameter is instance 1, another number than 1..3 and unknown options are refused.
PortalArgs parse_portal_args(const std::vector<std::string>& args);
std::string portal_usage(PortalKind kind);

// True when the program runs under its installed name (the basename of its path).
bool running_as_service(PortalKind kind, const std::string& program_path);

// The data folder of the collector of this instance, trailing "/": --data-dir, else the
// program's folder for instance 1 and its "instance2/", "instance3/".
std::string portal_datapath(const std::string& apppath, int instance, const std::string& data_dir);

// Opens the trace file of the data folder (tracing when "trace" or "trace.txt" is there) and
// writes its header.
bool start_trace(PortalTrace& trace, PortalKind kind, const std::string& datapath, const PortalArgs& args);

// The web port: the collector's settings value (five tries 5 s apart on the injected sleeper),
// taken only when the reply is exactly 4 bytes with code 0 and lies in 1..65,535; else the
// instance's default port. Traced.
int getport(const PortalClient& client, PortalTrace& trace, int instance);

// The names of the collector's servers (X/I), empty when the reply is not the whole table;
// `failed` gets the reply code of a request that got no answer (9992 for a short table), or 0.
std::vector<std::string> load_server_names(const PortalClient& client, PortalTrace& trace, int32_t* failed = nullptr);

}  // namespace qorv::portals
