/*
 * Puts fixed sample rows into a simulated server: one through the caller's process insert and
 * seven into its events table. The process row uses a statement the caller has prepared, so its
 * seven values must keep the order of that statement's parameters, and it is added only while the
 * server's long_process setting is "1". The event rows are written straight to the database, with
 * times counted from the moment passed in.
 */
#include "standin/portal_rows.h"

#include "standin/sim_server.h"
#include "standin/sim_time.h"

namespace qorv::standin {

void add_long_status_process(CommandContext& ctx, Statement& insert) {
  if (ctx.server->meta("long_process") != "1") return;
  // The real server's status text of a reclamation holds line breaks; in tab output the lines
  // after the first come as rows of one cell.
  insert.run({int64_t{77}, std::string("Space Reclamation"), sql_timestamp(ctx.now - 25 * 60), int64_t{1520},
              int64_t{2147483648}, int64_t{25 * 60},
              std::string("Offsite Volume(s) (storage pool COPYPOOL), Moved Files: 1520, Moved Bytes: 2,147,483,648, "
                          "Unreadable Files: 0, Unreadable Bytes: 0.\nCurrent Physical File (bytes): 12,582,912\n"
                          "Current input volume: A00012L7. Current output volume(s): A00047L7.")});
}

void add_admin_event_states(SimServer& s, SimSeconds now) {
  struct State {
    const char* status;
    int64_t hours;  // scheduled this many hours before now (negative: after)
    // A state without a start gets NULL in actual_start, and one without completion gets NULL in
    // both result and completed.
    bool started, completed;
    int result;
    const char* reason;
  };
  const State states[] = {
      {"Completed", 20, true, true, 0, "The operation completed successfully."},
      {"Failed", 16, true, true, 4, "The operation completed with errors."},
      {"Missed", 12, false, false, 0, ""},
      {"Started", 2, true, false, 0, ""},
      {"Pending", 1, false, false, 0, ""},
      {"Uncertain", 8, true, false, 0, ""},
      {"Future", -3, false, false, 0, ""},
  };
  s.exec("DELETE FROM events WHERE schedule_name = 'QV_STATES'");
  Statement ins(s.db(),
                "INSERT INTO events (scheduled_start, actual_start, domain_name, schedule_name, node_name, status, "
                "result, reason, completed) VALUES (?, ?, NULL, 'QV_STATES', NULL, ?, ?, ?, ?)");
  for (const auto& st : states) {
    // Failed lies 57600 seconds before now; Future's -3 hours give now + 10800.
    const SimSeconds at = now - st.hours * 3600;
    ins.run({sql_timestamp(at), st.started ? SqlValue(sql_timestamp(at + 30)) : SqlValue(), std::string(st.status),
             st.completed ? SqlValue(int64_t{st.result}) : SqlValue(), std::string(st.reason),
             st.completed ? SqlValue(sql_timestamp(at + 900)) : SqlValue()});
  }
}

}  // namespace qorv::standin
