// What a simulated server's schedules do on a given day: each client event and each
// administrative process is worked out from the seed, the node's profile and the day alone, so
// the generator, "query event" and the session and process lists always agree.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "standin/sim_time.h"

namespace qorv::standin {

class SimServer;

enum class NodeKind { FileWin, FileLinux, Unix, Sql, Oracle, VmDatamover, HyperV, Nas, Standard };

struct NodeProfile {
  std::string name, domain, platform;
  NodeKind kind = NodeKind::Standard;
  uint64_t key = 0;          // stable per node
  int64_t daily_mb = 1000;   // a typical night's transfer
  int64_t files = 100000;    // objects examined per backup
  int fail_milli = 15;       // chance of a failed event, per mille
  int miss_milli = 10;       // chance of a missed event, per mille
  int vm_count = 0;          // VMs behind a datamover
  int64_t base_secs = 1800;  // typical backup duration
};

struct ClientSched {
  std::string domain, name, action = "INCREMENTAL";
  SimSeconds start = 20 * 3600;  // seconds into the day
  SimSeconds window = 3600;      // start window
  int period_days = 1;
  int dayofweek = -1;  // 0 Sunday .. 6 Saturday, -1 any day
};

struct Association {
  int node = 0;   // index into profiles
  int sched = 0;  // index into schedules
};

enum class AdminActivity { Expiration, StgpoolBackup, Protection, Migration, DbBackup, Reclamation, Other };

struct AdminSched {
  std::string name, command;
  SimSeconds start = 6 * 3600;
  AdminActivity activity = AdminActivity::Other;
  std::string source, target;  // pools the process moves data between
};

struct PlannedEvent {
  SimSeconds scheduled = 0, actual = 0, completed = 0;  // actual/completed 0 when none
  SimSeconds appear = 0;  // when the server records the outcome
  std::string status;     // final status: Completed, Failed, Missed
  int result = 0;
  std::string reason;
  int64_t bytes = 0, examined = 0, affected = 0, failed = 0, idle = 0, mediaw = 0;
  int64_t session = 0;  // session or process number
};

// Everything the planner needs about one server, read once per session.
struct ServerPlan {
  uint64_t seed = 1;
  int tsmvers = 810;
  std::vector<NodeProfile> nodes;
  std::vector<ClientSched> schedules;
  std::vector<Association> associations;
  std::vector<AdminSched> admin_schedules;
};

ServerPlan load_plan(const SimServer& server);

// True when the schedule runs on the day that starts at `day`.
bool runs_on(const ClientSched& s, SimSeconds day);
PlannedEvent plan_client_event(const ServerPlan& p, const NodeProfile& n, const ClientSched& s, SimSeconds day);
PlannedEvent plan_admin_event(const ServerPlan& p, const AdminSched& s, SimSeconds day);
// The status "query event" shows at time `now`: Future, Pending, Started or the final status.
std::string status_at(const PlannedEvent& e, SimSeconds now);

// Profiles for a new node (used by the generator and when a node has no profile row).
NodeProfile default_profile(uint64_t seed, const std::string& name, const std::string& domain,
                            const std::string& platform);
std::string kind_name(NodeKind k);
NodeKind kind_from_name(const std::string& s);

}  // namespace qorv::standin
