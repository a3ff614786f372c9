#include "standin/report_findings.h"

#include <string>
#include <vector>

#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {
// The rows this switch adds are marked so that each roll replaces them rather than piling up.
constexpr const char* kMark = "report-finding";

struct ExtraNode {
  const char* name;
  const char* domain;
  const char* contact;
  int64_t lastacc_days;  // days since the last access
  int64_t backup_days;   // days since the last backup of its file space
  const char* repl_mode;
  const char* repl_state;
  const char* decomm_state;  // empty: NULL
  int64_t repl_days;         // days since the last replication; 0: never replicated
};

// LAPTOP-07: out of contact, without a schedule or a recent backup. OLDARCHIVE: decommissioned
// (shown up to level 7.1.2 only). REPLSRC01: replication overdue. REPLTGT01: receives replicas
// only (left out above level 6.3.0).
const ExtraNode kNodes[] = {
    {"LAPTOP-07", "WINDOWS", "Sales & <Marketing>", 3, 10, "NONE", "NONE", "", 0},
    {"OLDARCHIVE", "STANDARD", "Retired", 40, 40, "NONE", "NONE", "YES", 0},
    {"REPLSRC01", "LINUX", "Storage team", 0, 0, "SEND", "ENABLED", "", 6},
    {"REPLTGT01", "LINUX", "DR site", 5, 12, "RECEIVE", "ENABLED", "", 0},
};

SqlValue at(SimSeconds t) { return sql_timestamp(t); }
SqlValue text(const std::string& s) { return s; }
SqlValue none() { return {}; }

std::string first_node(SimServer& s, const std::string& where) {
  Statement st(s.db(), "SELECT node_name FROM nodes WHERE " + where + " ORDER BY rowid LIMIT 1");
  return st.step() ? st.text(0) : std::string();
}
}  // namespace

void apply_report_findings(SimServer& s, SimSeconds now) {
  if (s.meta_int(kReportFindingsKey) == 0) return;
  const bool old_db = s.level().version < 6;

  // The database and the log near full, the cache missing, the last backup two days old.
  s.exec("UPDATE db SET free_space_mb = tot_file_system_mb / 25, used_pages = usable_pages - usable_pages / 30, "
         "cache_hit_pct = 91.5");
  Statement(s.db(), "UPDATE db SET last_backup_date = ?").run({at(now - 2 * kDay - 3 * 3600)});
  s.exec("UPDATE log SET used_space_mb = total_space_mb - total_space_mb / 25, free_space_mb = total_space_mb / 25, "
         "max_pct_utilized = 96.3");
  // Offline volume copies (old database): the first row's second and third copies, the log's second.
  if (old_db) {
    s.exec("UPDATE dbvolumes SET copy2_status = 'Offline', copy3_status = 'Offline' WHERE rowid = (SELECT "
           "min(rowid) FROM dbvolumes)");
    s.exec("UPDATE logvolumes SET copy2_status = 'Offline' WHERE rowid = (SELECT min(rowid) FROM logvolumes)");
  }

  // The last administrative schedule of the day that completed has failed.
  Statement(s.db(),
            "UPDATE events SET status = 'Failed', result = 4, reason = 'The operation completed with errors.' WHERE "
            "rowid = (SELECT rowid FROM events WHERE node_name IS NULL AND status = 'Completed' AND scheduled_start > "
            "? ORDER BY scheduled_start DESC LIMIT 1)")
      .run({at(now - kDay + 3600)});

  // Of the client events since this time yesterday, the latest two that completed failed and missed.
  const char* const latest_completed =
      "rowid = (SELECT rowid FROM events WHERE node_name IS NOT NULL AND status = 'Completed' AND scheduled_start > "
      "? AND completed < ? ORDER BY scheduled_start DESC, node_name LIMIT 1)";
  Statement(s.db(), std::string("UPDATE events SET status = 'Failed', result = 12, reason = 'The operation completed "
                                "with errors.' WHERE ") + latest_completed)
      .run({at(now - kDay), at(now)});
  Statement(s.db(), std::string("UPDATE events SET status = 'Missed', actual_start = NULL, completed = NULL, result = "
                                "NULL, reason = NULL WHERE ") + latest_completed)
      .run({at(now - kDay), at(now)});

  // Failed NAS, VMware and Hyper-V backups and a backup with failed files in the last day.
  for (const char* t : {"summary", "summary_extended"})
    Statement(s.db(), std::string("DELETE FROM ") + t + " WHERE address = ?").run({text(kMark)});
  std::string nas = first_node(s, "nodetype = 'NAS'");
  if (nas.empty()) nas = "NASFILER01";
  std::string vmware = first_node(s, "platform_name = 'TDP VMware'");
  if (vmware.empty()) vmware = "VMDM0001";
  std::string hyperv = first_node(s, "domain_name = 'HYPERV'");
  if (hyperv.empty()) hyperv = "HYPV0001";
  const std::string client = first_node(s, "nodetype = 'CLIENT' AND domain_name = 'WINDOWS'");
  Statement su(s.db(),
               "INSERT INTO summary (start_time, end_time, activity, number, entity, commmeth, address, "
               "schedule_name, examined, affected, failed, bytes, idle, mediaw, processes, successful) VALUES (?, ?, ?, "
               "0, ?, 'Tcp/Ip', ?, ?, ?, ?, ?, ?, 0, 0, 1, ?)");
  su.run({at(now - 5 * 3600), at(now - 5 * 3600 + 420), text("NAS Backup"), text(nas), text(kMark), text("NAS_DAILY"),
          int64_t{0}, int64_t{0}, int64_t{1}, int64_t{0}, text("NO")});
  su.run({at(now - 7 * 3600), at(now - 6 * 3600), text("BACKUP"), text(client.empty() ? "WINFS0001" : client),
          text(kMark), text("DAILY_2200"), int64_t{52000}, int64_t{1800}, int64_t{7}, int64_t{734003200}, text("YES")});
  Statement sx(s.db(),
               "INSERT INTO summary_extended (start_time, end_time, activity, number, entity, commmeth, address, "
               "schedule_name, examined, affected, failed, bytes, idle, mediaw, processes, successful, sub_entity, "
               "activity_type, activity_details) VALUES (?, ?, 'BACKUP', 0, ?, 'Tcp/Ip', ?, ?, 0, 0, 1, 0, 0, 0, 1, "
               "'NO', ?, 'Incremental Forever - Incremental', ?)");
  sx.run({at(now - 9 * 3600), at(now - 9 * 3600 + 300), text(vmware), text(kMark), text("VM_DAILY"), text("FINANCE-DB01"),
          text("VMware")});
  sx.run({at(now - 8 * 3600), at(now - 8 * 3600 + 200), text(hyperv), text(kMark), text("HV_DAILY"),
          text("HR<portal>01"), text("Hyper-V")});

  // A NAS SnapMirror of the night, in both summaries.
  su.run({at(now - 4 * 3600), at(now - 3 * 3600 - 1200), text("NAS SnapMirror"), text(nas), text(kMark),
          text("NAS_MIRROR"), int64_t{0}, int64_t{0}, int64_t{0}, int64_t{96636764160}, text("YES")});
  Statement(s.db(),
            "INSERT INTO summary_extended (start_time, end_time, activity, number, entity, commmeth, address, "
            "schedule_name, examined, affected, failed, bytes, idle, mediaw, processes, successful, sub_entity, "
            "activity_type, activity_details) VALUES (?, ?, 'NAS SnapMirror', 0, ?, 'Tcp/Ip', ?, 'NAS_MIRROR', 0, 0, "
            "0, 96636764160, 0, 0, 1, 'YES', NULL, 'Full', 'SnapMirror to tape')")
      .run({at(now - 4 * 3600), at(now - 3 * 3600 - 1200), text(nas), text(kMark)});

  // Other servers: one not seen for three hours, one seen ten minutes ago, and the server's own
  // name (not seen for a day), which a report of its own servers leaves out.
  const std::string own = s.name();
  struct Peer {
    std::string name, description, address;
    SimSeconds lastacc;
  };
  const Peer peers[] = {{"DRSRV01", "DR site <Frankfurt> & co", "10.20.0.5", now - 3 * 3600},
                        {"LIBMGR01", "Library manager", "10.20.0.6", now - 600},
                        {own, "This server", "127.0.0.1", now - kDay}};
  for (const auto& p : peers) {
    Statement(s.db(), "DELETE FROM servers WHERE server_name = ?").run({text(p.name)});
    Statement(s.db(),
              "INSERT INTO servers (server_name, hl_address, ll_address, description, lastacc_time, comm_method, "
              "locked) VALUES (?, ?, '1500', ?, ?, 'TCPIP', 'No')")
        .run({text(p.name), text(p.address), text(p.description), at(p.lastacc)});
  }

  // Nodes of their own for the file-space and contact sections.
  for (const auto& n : kNodes) {
    for (const char* t : {"nodes", "filespaces", "associations"})
      Statement(s.db(), std::string("DELETE FROM ") + t + " WHERE node_name = ?").run({text(n.name)});
    Statement(s.db(),
              "INSERT INTO nodes (node_name, platform_name, domain_name, contact, locked, lastacc_time, reg_time, "
              "reg_admin, nodetype, repl_state, repl_mode, decomm_state, decomm_date) VALUES (?, 'WinNT', ?, ?, 'No', "
              "?, ?, 'ADMIN', 'CLIENT', ?, ?, ?, ?)")
        .run({text(n.name), text(n.domain), text(n.contact), at(now - n.lastacc_days * kDay - 3600),
              at(now - 400 * kDay), text(n.repl_state), text(n.repl_mode),
              *n.decomm_state ? text(n.decomm_state) : none(), *n.decomm_state ? at(now - 30 * kDay) : none()});
    const bool repl = n.repl_days > 0;
    Statement(s.db(),
              "INSERT INTO filespaces (node_name, filespace_name, filespace_type, filespace_id, filespace_unicode, "
              "capacity, pct_util, backup_start, backup_end, last_repl_comp, bk_replrule_state, ar_replrule_state, "
              "sp_replrule_state) VALUES (?, ?, 'NTFS', 1, 'Yes', 102400, 61.5, ?, ?, ?, ?, 'DISABLED', 'DISABLED')")
        .run({text(n.name), text(std::string("\\\\") + n.name + "\\c$"), at(now - n.backup_days * kDay - 7200),
              at(now - n.backup_days * kDay - 3600), repl ? at(now - n.repl_days * kDay) : none(),
              text(repl ? "ENABLED" : "DISABLED")});
  }
}

}  // namespace qorv::standin
