/*
 * Writes made-up but consistent rows into a simulated server's tables, so that queries for
 * failures, shortages and offline devices find something. Both bulk writers work inside one
 * transaction and place their times relative to the caller's now; the small helpers above them
 * quote values and build the INSERT texts. The message writer counts what the findings left
 * behind, so run after them it tops up to the wanted number instead of adding to it. Switching a
 * device and answering for a z/OS server stand apart and need neither.
 */
#include "standin/storage_findings.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <stdexcept>

#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {
// Makes an SQL string literal by doubling inner quotes: 'LABVM01' inside a message becomes
// ''LABVM01''. The statements here are built as text, so a string value that skips this would end
// its literal at the first quote.
std::string q(const std::string& text) {
  std::string out = "'";
  for (char ch : text) {
    out += ch;
    if (ch == '\'') out += '\'';
  }
  return out + "'";
}
std::string t(SimSeconds when) { return q(sql_timestamp(when)); }

// Reclaimable and used space are kept as complements: a reclaim of 88.5 is stored with
// pct_utilized 11.5. The two error counts are passed write first, then read, and being plain ints
// they can be swapped unnoticed. The last write is set 3 days back and the last read 2.
void volume(SimServer& s, const std::string& name, const std::string& pool, const std::string& status,
            const std::string& access, double reclaim, const std::string& scratch, const std::string& error_state,
            int write_errors, int read_errors, const std::string& location, SimSeconds now) {
  s.exec(fmt::format(
      "INSERT INTO volumes (volume_name, stgpool_name, devclass_name, est_capacity_mb, pct_utilized, status, access, "
      "pct_reclaim, scratch, error_state, num_sides, times_mounted, write_pass, last_write_date, last_read_date, "
      "write_errors, read_errors, location, chg_time) VALUES ({}, {}, 'LTO7', 2400000.0, {}, {}, {}, {}, {}, {}, 1, "
      "12, 1, {}, {}, {}, {}, {}, {})",
      q(name), q(pool), 100.0 - reclaim, q(status), q(access), reclaim, q(scratch), q(error_state), t(now - 86400 * 3),
      t(now - 86400 * 2), write_errors, read_errors, q(location), t(now - 86400 * 20)));
}

// Reads the first column of the first row, or 0 when no row comes. SQL that does not prepare
// throws instead, so a mistyped query is not taken for an empty table.
int64_t count_of(const SimServer& s, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(s.db(), sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    throw std::runtime_error("cannot count: " + sql);
  }
  const int64_t n = sqlite3_step(st) == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  sqlite3_finalize(st);
  return n;
}

// An empty node marks a server message: originator SERVER and a NULL nodename, not an empty
// string. With a node the originator is CLIENT.
void message(SimServer& s, SimSeconds when, int msgno, char severity, const std::string& text, const std::string& node) {
  s.exec(fmt::format(
      "INSERT INTO actlog (date_time, msgno, severity, message, originator, nodename, servername, sessionid, process) "
      "VALUES ({}, {}, {}, {}, {}, {}, '', 0, 0)",
      t(when), msgno, q(std::string(1, severity)), q(text), q(node.empty() ? "SERVER" : "CLIENT"),
      node.empty() ? "NULL" : q(node)));
}
}  // namespace

void add_storage_findings(SimServer& s, SimSeconds now) {
  const std::string own = s.name();
  // IMMEDIATE takes SQLite's write lock at once rather than at the first INSERT. It stands before
  // the try, so a BEGIN that fails is not followed by a ROLLBACK. SQLite does not nest
  // transactions, so the caller must not have one open.
  s.exec("BEGIN IMMEDIATE");
  try {
    // A failed migration.
    s.exec(fmt::format("INSERT INTO summary (start_time, end_time, activity, number, entity, commmeth, examined, "
                       "affected, failed, bytes, idle, mediaw, processes, successful) VALUES ({}, {}, 'MIGRATION', "
                       "4711, 'DISKPOOL', NULL, 120, 100, 20, 524288000, 0, 0, 1, 'NO')",
                       t(now - 5 * 3600), t(now - 4 * 3600 - 600)));
    // NAS backups in both summaries (the extended one from level 6.4 on).
    for (const char* table : {"summary", "summary_extended"}) {
      // The type and details are filled in the extended table alone; summary gets NULL in the same
      // columns, so one INSERT text serves both.
      const bool ext = std::string(table) == "summary_extended";
      s.exec(fmt::format("INSERT INTO {} (start_time, end_time, activity, number, entity, commmeth, schedule_name, "
                         "examined, affected, failed, bytes, idle, mediaw, processes, successful, activity_type, "
                         "activity_details) VALUES ({}, {}, 'NAS Backup', 9001, 'NASF1', 'Tcp/Ip', 'NAS_DAILY', 0, 3000, 0, "
                         "5368709120, 0, 0, 1, 'YES', {}, {})",
                         table, t(now - 6 * 3600), t(now - 4 * 3600 - 1500), ext ? "'Full'" : "NULL",
                         ext ? "'/vol/vol1'" : "NULL"));
      // This run counts 0 failed objects yet has successful 'NO', so a check on the failed count
      // alone misses it. It lasts 900 seconds, from 3 hours ago to 2 h 45 min ago.
      s.exec(fmt::format("INSERT INTO {} (start_time, end_time, activity, number, entity, commmeth, schedule_name, "
                         "examined, affected, failed, bytes, idle, mediaw, processes, successful, activity_type, "
                         "activity_details) VALUES ({}, {}, 'NAS SnapMirror', 9002, 'NASF1', 'Tcp/Ip', 'NAS_MIRROR', 0, 1, 0, "
                         "1073741824, 0, 0, 1, 'NO', {}, {})",
                         table, t(now - 3 * 3600), t(now - 3 * 3600 + 900), ext ? "'SnapMirror'" : "NULL",
                         ext ? "'/vol/vol2'" : "NULL"));
    }
    // A VM backup that failed and one that did.
    for (int v = 1; v <= 2; ++v)
      s.exec(fmt::format("INSERT INTO summary_extended (start_time, end_time, activity, number, entity, schedule_name, "
                         "examined, affected, failed, bytes, idle, mediaw, processes, successful, sub_entity, "
                         "activity_type, activity_details) VALUES ({}, {}, 'BACKUP', 9100, 'VMPROXY1', 'VM_LAB', 1, 1, "
                         "{}, {}, 0, 0, 1, {}, {}, 'Incremental Forever - Incremental', 'VMware')",
                         t(now - 7 * 3600 + v * 600), t(now - 7 * 3600 + v * 600 + 420), v == 1 ? 1 : 0,
                         v == 1 ? 0 : 2147483648LL, v == 1 ? "'NO'" : "'YES'", q(fmt::format("LABVM{:02}", v))));
    // Pools: one at its scratch maximum, a full DISK pool and a cached one nearly full of migratable data.
    s.exec("INSERT INTO stgpools (stgpool_name, pooltype, devclass, stg_type, est_capacity_mb, pct_utilized, pct_migr, "
           "cache, maxscratch, numscratchused, access) VALUES ('SCRPOOL', 'PRIMARY', 'LTO7', 'DEVCLASS', 24000000.0, "
           "40.0, 0.0, '', 10, 10, 'Read/Write')");
    // The used and migratable shares are equal at 99.6, so the space is taken by data still to be
    // migrated, not by cached copies.
    s.exec("INSERT INTO stgpools (stgpool_name, pooltype, devclass, stg_type, est_capacity_mb, pct_utilized, pct_migr, "
           "cache, maxscratch, access) VALUES ('FULLDISK', 'PRIMARY', 'DISK', 'DEVCLASS', 20480.0, 99.6, 99.6, 'NO', "
           "0, 'Read/Write')");
    // With cache on, 100 percent used says little by itself, as cached copies fill the pool too;
    // the 99.8 migratable is what shows it is really full.
    s.exec("INSERT INTO stgpools (stgpool_name, pooltype, devclass, stg_type, est_capacity_mb, pct_utilized, pct_migr, "
           "cache, maxscratch, access) VALUES ('CACHEDISK', 'PRIMARY', 'DISK', 'DEVCLASS', 10240.0, 100.0, 99.8, "
           "'YES', 0, 'Read/Write')");
    // Ten volumes, SCR001L7 to SCR010L7, to match the numscratchused and maxscratch of 10 given to
    // SCRPOOL above. Change the three together.
    for (int v = 1; v <= 10; ++v)
      volume(s, fmt::format("SCR{:03}L7", v), "SCRPOOL", "FILLING", "READWRITE", 10, "YES", "No", 0, 0, "", now);
    // Of the three unavailable volumes this one and UNV003L7 have a location and UNV002L7 has
    // none, so both cases appear.
    volume(s, "UNV001L7", "COPYPOOL", "FULL", "UNAVAILABLE", 5, "YES", "No", 0, 0, "VAULT A", now);
    volume(s, "UNV002L7", "TAPEPOOL", "FILLING", "UNAVAILABLE", 5, "YES", "No", 0, 0, "", now);
    volume(s, "UNV003L7", "TAPEPOOL", "FILLING", "UNAVAILABLE", 5, "YES", "No", 0, 0, "SHELF 3", now);
    // The one volume with much to reclaim: 88.5 percent, against 5 or 10 for the others here.
    volume(s, "RCL001L7", "TAPEPOOL", "FULL", "READWRITE", 88.5, "YES", "No", 0, 0, "", now);
    // 14 read errors and no write errors; the next volume has the reverse, 21 write errors and no
    // read errors, so each count can be seen on its own.
    volume(s, "ERR001L7", "TAPEPOOL", "FILLING", "READWRITE", 5, "YES", "No", 0, 14, "", now);
    volume(s, "ERR002L7", "TAPEPOOL", "FILLING", "READWRITE", 5, "YES", "No", 21, 0, "", now);
    // The error state is a column of its own: this volume is in error with just 3 write errors,
    // while the two above have more and are not.
    volume(s, "ERS001L7", "TAPEPOOL", "FILLING", "READONLY", 5, "YES", "Yes", 3, 0, "", now);
    // A library of 60 volumes with one scratch volume left, and its drive and path offline.
    for (int v = 1; v <= 60; ++v)
      s.exec(fmt::format("INSERT INTO libvolumes (library_name, volume_name, status, owner, last_use, home_element, "
                         "device_type, mediatype) VALUES ('LIBF', {}, {}, '', {}, {}, 'LTO', 418)",
                         q(fmt::format("F{:05}L8", v)), v == 1 ? "'Scratch'" : "'Private'", v == 1 ? "''" : "'Data'",
                         1000 + v));
    // The names LIBF and DRF1 tie this drive to the library volumes above and the path below;
    // rename them together.
    s.exec(fmt::format("INSERT INTO drives (library_name, drive_name, device_type, online, element, drive_state, "
                       "last_update_by, last_update) VALUES ('LIBF', 'DRF1', 'LTO', 'NO', 300, 'UNAVAILABLE', 'ADMIN', "
                       "{})",
                       t(now - 86400)));
    // The source is the simulated server's own name, so the path belongs to whichever server the
    // findings are added to.
    s.exec(fmt::format("INSERT INTO paths (source_name, source_type, destination_name, destination_type, library_name, "
                       "device, online, last_update_by, last_update) VALUES ({}, 'SERVER', 'DRF1', 'DRIVE', 'LIBF', "
                       "'/dev/tsmscsi/mt90', 'NO', 'ADMIN', {})",
                       q(own), t(now - 86400)));
    // A storage agent not seen for three hours; the server's own row is never listed.
    s.exec(fmt::format("INSERT INTO servers (server_name, hl_address, ll_address, description, lastacc_time, "
                       "comm_method, locked) VALUES ('AGENT1', '10.1.2.3', '1500', 'Storage agent <lab>', {}, "
                       "'TCPIP', 'No')",
                       t(now - 3 * 3600)));
    // Its last access is 5 hours back, older than AGENT1's 3, so a query that selects by age alone
    // would list it too; the name has to exclude it.
    s.exec(fmt::format("INSERT INTO servers (server_name, hl_address, ll_address, description, lastacc_time, "
                       "comm_method, locked) VALUES ({}, '127.0.0.1', '1500', 'This server', {}, 'TCPIP', 'No')",
                       q(own), t(now - 5 * 3600)));
    // VM backup messages and severe, error and warning messages, with and without a node.
    message(s, now - 7 * 3600 + 1100, 4174, 'E', "ANS4174E Full VM backup of VMware Virtual Machine 'LABVM01' failed.",
            "VMPROXY1");
    // LABVM03 has no row in summary_extended, so its failure is known from this message alone.
    // LABVM01 has both: its run ends 1020 seconds after the 7-hour mark and its message follows at
    // 1100. Both texts start with ANS41, which keeps them when add_report_messages clears the
    // window.
    message(s, now - 7 * 3600 + 1200, 4148, 'E', "ANS4148E Full VM backup of VMware Virtual Machine 'LABVM03' failed.",
            "");
    message(s, now - 2 * 3600, 9901, 'S', "ANR9901S Simulated severe condition on volume <UNV002L7>.", "");
    // The angle brackets and the ampersand are stored as they are, in the text and in the node
    // name, so output in HTML has to escape both fields.
    message(s, now - 2 * 3600 + 60, 9902, 'E', "ANR9902E Simulated error for node session & data.", "NODE<1>");
    message(s, now - 2 * 3600 + 120, 9903, 'W', "ANR9903W Simulated warning of a client.", "NASF1");
    // Still inside the try, so a COMMIT that throws is rolled back as well and the connection is
    // not left in a transaction.
    s.exec("COMMIT");
  } catch (...) {
    s.exec("ROLLBACK");
    throw;
  }
}

// Deletes the replaceable messages, counts what stays and adds the difference. If more than n
// stay, none are added and the total remains above n. Messages of other severities or outside the
// window are not touched.
void add_report_messages(SimServer& s, int n, SimSeconds now) {
  s.exec("BEGIN IMMEDIATE");
  try {
    // The VM backup messages stay and count among the n.
    const std::string window = fmt::format("severity IN ('W','E','S') AND date_time > {} AND date_time < {}",
                                           t(now - 86400), t(now));
    s.exec("DELETE FROM actlog WHERE " + window + " AND NOT message LIKE 'ANS41%'");
    // Counted after the DELETE and inside the same transaction; with 2 kept and n = 100, the loop
    // runs from 2 to 99 and adds 98.
    const int kept = static_cast<int>(count_of(s, "SELECT count(*) FROM actlog WHERE " + window));
    const char* sev = "SWE";
    for (int i = kept; i < n; ++i) {
      // The times run from 23 hours ago to just short of 1 hour ago, well inside the strict bounds
      // of the window, so a repeated call with the same now finds and replaces them. With n = 100,
      // i = 50 lands 11 hours after the start, 12 hours ago. SimSeconds is applied before
      // multiplying, so the product is not computed in int.
      const SimSeconds when = now - 23 * 3600 + static_cast<SimSeconds>(i) * 22 * 3600 / std::max(n, 1);
      // Hits i = 3, 18, 33 and so on. These messages count among the n, so a reader that ignores
      // them shows fewer than n.
      if (i % 15 == 3) {
        message(s, when, 2034, 'E', "ANR2034E SELECT: No match found using this criteria.", "");
        continue;
      }
      // Severity follows i % 3 and the node follows odd i. For i = 5 that gives E, number 9905,
      // the text "ANR9905E Simulated message 5 of the day." and NODE0005; i = 4 gives W and no
      // node. Number and text use the same i % 100, so they agree.
      const char c = sev[i % 3];
      message(s, when, 9900 + i % 100, c, fmt::format("ANR99{:02}{} Simulated message {} of the day.", i % 100, c, i),
              i % 2 ? fmt::format("NODE{:04}", i % 50) : std::string());
    }
    s.exec("COMMIT");
  } catch (...) {
    s.exec("ROLLBACK");
    throw;
  }
}

int set_device_online(SimServer& s, const std::string& kind, const std::string& name, bool online) {
  // Splits at the first slash, so LIBF/DRF1 gives LIBF and DRF1. A missing slash or an empty half
  // returns 0 before the database is touched.
  const size_t slash = name.find('/');
  if (slash == std::string::npos || slash == 0 || slash + 1 == name.size()) return 0;
  // Names are kept in upper case, as the server keeps them.
  const std::string first = upper_ascii(name.substr(0, slash)), second = upper_ascii(name.substr(slash + 1));
  const std::string flag = online ? "YES" : "NO";
  if (kind == "drive") {
    // Flag and state change in one UPDATE, so a drive is not seen online while still UNAVAILABLE.
    Statement st(s.db(), "UPDATE drives SET online = ?, drive_state = ? WHERE library_name = ? AND drive_name = ?");
    st.run({flag, std::string(online ? "EMPTY" : "UNAVAILABLE"), first, second});
  } else if (kind == "path") {
    // Matches source and destination alone, so several paths between the same two names are
    // switched together and counted.
    Statement st(s.db(), "UPDATE paths SET online = ? WHERE source_name = ? AND destination_name = ?");
    st.run({flag, first, second});
  } else {
    // Must return here: sqlite3_changes below would otherwise report the count of some earlier
    // statement on this connection.
    return 0;
  }
  // SQLite counts the rows matched, even if the values were the same already, so taking an offline
  // drive offline again still gives 1, and 0 means no such name.
  return sqlite3_changes(s.db());
}

std::optional<std::string> zos_device_answer(const SimServer& s, const std::string& select) {
  if (s.meta("zos") != "1") return std::nullopt;
  // Lowercases A to Z by hand, independent of the locale, so "SELECT * FROM Drives" is matched by
  // " from drives" below.
  std::string lower;
  for (char ch : select) lower += static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch - 'A' + 'a' : ch);
  for (const char* table : {" from libvolumes", " from drives", " from paths"})
    if (lower.find(table) != std::string::npos)
      return std::string("ANR2939E The command is not supported on this server platform.");
  return std::nullopt;
}

}  // namespace qorv::standin
