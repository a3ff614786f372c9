/*
 * While the switch is on, each call replaces one marked set of rows in the summary table. Old rows
 * go first, found by their address mark, then a node is picked and sessions are laid out backwards
 * from midnight of the given time. The delete comes before the check for a node, so a server
 * without nodes ends up with none of these rows.
 */
#include "standin/session_timing.h"

#include <vector>

#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

std::string session_timing_node(SimServer& s) {
  for (const char* where : {"domain_name='LINUX'", "1=1"}) {
    Statement st(s.db(), std::string("SELECT node_name FROM nodes WHERE ") + where + " ORDER BY rowid LIMIT 1");
    if (st.step()) return st.text(0);
  }
  return "";
}

void apply_session_timing(SimServer& s, SimSeconds now) {
  if (s.meta_int(kSessionTimingKey) == 0) return;
  Statement(s.db(), "DELETE FROM summary WHERE address = ?").run({std::string(kSessionTimingMark)});
  const std::string node = session_timing_node(s);
  if (node.empty()) return;
  Statement ins(s.db(),
                "INSERT INTO summary (start_time, end_time, activity, number, entity, commmeth, address, "
                "schedule_name, examined, affected, failed, bytes, idle, mediaw, processes, successful) "
                "VALUES (?, ?, ?, ?, ?, 'Tcp/Ip', ?, '', ?, ?, 0, ?, ?, ?, 1, 'YES')");
  // Raised before use, so the first row added gets 900001.
  int64_t number = 900000;
  auto add = [&](const char* activity, SimSeconds start, SimSeconds end, int64_t examined, int64_t idle,
                 int64_t mediaw) {
    // At 01:30 the 23:00 to 01:00 archive is added, but the one ending at 02:45 waits for a later
    // roll.
    if (end > now) return;
    ins.run({sql_timestamp(start), sql_timestamp(end), std::string(activity), ++number, node,
             std::string(kSessionTimingMark), examined, examined / 4, examined * 1048576, idle, mediaw});
  };
  const SimSeconds today = day_start(now);
  for (int d = 0; d < 30; ++d) {
    const SimSeconds day = today - d * kDay;
    add("ARCHIVE", day - 3600, day + 3600, 40, 300, 120);                  // 23:00 to 01:00
    add("ARCHIVE", day + 2 * 3600, day + 2 * 3600 + 2700, 12, 60, 0);      // 02:00 to 02:45
    add("ARCHIVE", day + 2 * 3600 + 1800, day + 3 * 3600 + 600, 9, 0, 300);  // 02:30 to 03:10
    // Takes d = 4, 14 and 24, so three backups in 30 days.
    if (d % 10 == 4) add("BACKUP", day - 12 * 3600, day + 14 * 3600, 5000, 3600, 900);  // 26 hours
  }
}

}  // namespace qorv::standin
