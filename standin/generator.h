// The seeded generator of simulated servers: the lasting objects (domains, nodes with their
// owners, schedules, pools, volumes, libraries, drives) at creation, and the history (events,
// summary, activity log, database backups) rolled forward to the current time at every session.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin/sim_time.h"

namespace qorv::standin {

class SimServer;

struct GenOptions {
  std::string name = "SERVER1";
  int nodes = 20;
  std::string level = "8.1.10";
  std::string platform = "Linux/x86_64";
  std::string date_format = "MM/DD/YYYY";
  bool ampm = false;
  std::string address = "127.0.0.1";
  int port = 1500;
  uint64_t seed = 1;
  int days = 30;  // history made at creation
  bool report_findings = false;  // the switch of standin/report_findings.h
  // Administrators and their passwords; the first has system privilege.
  std::vector<std::pair<std::string, std::string>> admins = {{"ADMIN", "ADMIN"}};
};

// Creates the server file at `path` (replacing one that is there) filled for time `now`.
// Throws std::runtime_error.
std::unique_ptr<SimServer> create_server(const std::string& path, const GenOptions& o, SimSeconds now);

// Brings the history up to `now`: adds what happened since the last roll, drops what lies in the
// future of `now` (a clock set back) and what is older than the retention. Safe to call from
// several clients at once.
void advance(SimServer& s, SimSeconds now);

}  // namespace qorv::standin
