/*
 * Fills a simulated server with a fixed set of rows for the analysis reports. After checking the
 * switch, it picks up to three client nodes and adds the lasting pool, occupancy and drive rows if
 * they are absent. It then deletes the summary rows that carry its mark and writes them again for
 * the fourteen days before today. Everything is computed from the given time and the node names,
 * so a repeated call on one day gives the same history without duplicates. The delete must come
 * before the inserts, because both use the same mark.
 */
#include "standin/analysis_rows.h"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {
// Rows of this switch carry the mark, so that each roll replaces them.
constexpr const char* kMark = "analysis-rows";
constexpr const char* kActivePool = "ACTIVEPOOL";
constexpr int kDays = 14;

SqlValue at(SimSeconds t) { return sql_timestamp(t); }
SqlValue text(const std::string& s) { return s; }

// The sort makes each roll pick the same nodes while the node list is unchanged. Fewer than n
// names, or none, come back when the server has fewer clients.
std::vector<std::string> first_nodes(SimServer& s, int n) {
  std::vector<std::string> out;
  Statement st(s.db(), fmt::format("SELECT node_name FROM nodes WHERE nodetype = 'CLIENT' ORDER BY node_name LIMIT {}", n));
  while (st.step()) out.push_back(st.text(0));
  return out;
}

// These rows carry no mark and are not rolled: each group is written once, when a count finds none
// of it. The occupancy rows hang on the pool's absence, so nodes added later get none.
void put_lasting_objects(SimServer& s, const std::vector<std::string>& nodes) {
  Statement has(s.db(), "SELECT count(*) FROM stgpools WHERE stgpool_name = ?");
  has.bind(1, text(kActivePool));
  if (has.step() && has.integer(0) == 0) {
    Statement(s.db(),
              "INSERT INTO stgpools (stgpool_name, pooltype, devclass, stg_type, est_capacity_mb, pct_utilized, "
              "pct_migr, access, description) VALUES (?, 'ACTIVEDATA', 'FILEDEV', 'DEVCLASS', 204800, 22, 0, "
              "'Read/Write', 'Active data for fast restores')")
        .run({text(kActivePool)});
    // Filespace ids count up from 9000, so three nodes get 9000, 9001 and 9002.
    int id = 9000;
    for (const std::string& n : nodes)
      Statement(s.db(),
                "INSERT INTO occupancy (node_name, type, filespace_name, stgpool_name, num_files, physical_mb, "
                "logical_mb, reporting_mb, filespace_id) VALUES (?, 'Bkup', '/', ?, 1200, 10240, 10240, 10240, ?)")
          .run({text(n), text(kActivePool), int64_t{id++}});
  }
  // One existing LIB2 drive is enough to skip both inserts. The names become DR21 and DR22, at
  // elements 257 and 258, and the mounts below use the same two names.
  Statement lib2(s.db(), "SELECT count(*) FROM drives WHERE library_name = 'LIB2'");
  if (lib2.step() && lib2.integer(0) == 0)
    for (int d = 1; d <= 2; ++d)
      Statement(s.db(),
                "INSERT INTO drives (library_name, drive_name, device_type, online, element, drive_state) VALUES "
                "('LIB2', ?, 'LTO', 'YES', ?, 'EMPTY')")
          .run({text(fmt::format("DR2{}", d)), int64_t{256 + d}});
}

}  // namespace

void apply_analysis_rows(SimServer& s, SimSeconds now) {
  if (s.meta_int(kAnalysisRowsKey) == 0) return;
  const std::vector<std::string> nodes = first_nodes(s, 3);
  put_lasting_objects(s, nodes);
  Statement(s.db(), "DELETE FROM summary WHERE address = ?").run({text(kMark)});
  // Values bind by position: eight up to the schedule name, then bytes, idle, mediaw and
  // processes, then volume, drive and library. Each run must pass all fifteen, with an empty
  // SqlValue where a column does not apply.
  Statement su(s.db(),
               "INSERT INTO summary (start_time, end_time, activity, number, entity, commmeth, address, "
               "schedule_name, examined, affected, failed, bytes, idle, mediaw, processes, successful, volume_name, "
               "drive_name, library_name) VALUES (?, ?, ?, ?, ?, ?, ?, ?, 10, 10, 0, ?, ?, ?, ?, 'YES', ?, ?, ?)");
  // Rounds down to midnight. Day 1 is yesterday, and its last session ends at 22:10, so no row
  // lies in the future.
  const SimSeconds today = now - now % kDay;
  for (int d = 1; d <= kDays; ++d) {
    const SimSeconds day = today - d * kDay;
    // A reclamation that waits for its tapes, and a client-side expiration.
    su.run({at(day + 10 * 3600), at(day + 11 * 3600 + 1800), text("RECLAMATION"), int64_t{500 + d},
            text("TAPEPOOL"), SqlValue{}, text(kMark), SqlValue{}, int64_t{90} * 1048576 * 60, int64_t{0},
            int64_t{900}, int64_t{1}, SqlValue{}, SqlValue{}, SqlValue{}});
    // A server without clients still gets the reclamations and mounts; only rows that need a node
    // are left out.
    if (!nodes.empty())
      su.run({at(day + 9 * 3600), at(day + 9 * 3600 + 300), text("EXPIRATION"), int64_t{600 + d}, text(nodes[0]),
              SqlValue{}, text(kMark), SqlValue{}, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{1}, SqlValue{},
              SqlValue{}, SqlValue{}});
    // Sessions of several processes through the night.
    for (size_t n = 0; n < nodes.size(); ++n) {
      // Starts are twenty minutes apart and each session lasts ninety, so three nodes overlap:
      // 20:00, 20:20 and 20:40.
      const SimSeconds start = day + 20 * 3600 + static_cast<SimSeconds>(n) * 1200;
      // The third node archives and the others back up. The process count is 2 + n, giving 2, 3
      // and 4.
      su.run({at(start), at(start + 5400), text(n == 2 ? "ARCHIVE" : "BACKUP"), int64_t{7000 + d},
              text(nodes[n]), text("Tcp/Ip"), text(kMark), text("NIGHTLY"), int64_t{40} * 1073741824,
              int64_t{600}, int64_t{1200}, int64_t{2 + static_cast<int64_t>(n)}, SqlValue{}, SqlValue{}, SqlValue{}});
    }
    // Mounts in the second library, on drives named with their device.
    for (int m = 0; m < 3; ++m) {
      // The three mounts start at 01:00, 04:00 and 07:00 and last 45 minutes each.
      const SimSeconds start = day + (1 + 3 * m) * 3600;
      // Drive and device alternate together: m = 0 and 2 give DR21 (/dev/rmt4), m = 1 gives DR22
      // (/dev/rmt5).
      su.run({at(start), at(start + 2700), text("TAPE MOUNT"), int64_t{0}, SqlValue{}, SqlValue{}, text(kMark),
              SqlValue{}, int64_t{0}, int64_t{0}, int64_t{0}, int64_t{0}, text(fmt::format("B{:05}L7", m + 1)),
              text(fmt::format("DR2{} (/dev/rmt{})", 1 + m % 2, 4 + m % 2)), text("LIB2")});
    }
  }
}

}  // namespace qorv::standin
