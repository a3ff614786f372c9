// The attention switches over a connection's temporary tables.
#include "standin/attention_switches.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>

#include "standin/sim_schema.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {

constexpr const char* kDbFull = "attention_db_pct";        // database usage, percent
constexpr const char* kLogFull = "attention_log_pct";      // log usage, percent
constexpr const char* kRequests = "attention_requests";    // 1: a mount request waits
constexpr const char* kScratch = "attention_scratch";      // scratch volumes left per library
constexpr const char* kWait = "attention_wait_minutes";    // a node session waits this long
constexpr const char* kDrives = "attention_drives_offline";  // 1: every drive offline
constexpr const char* kPaths = "attention_paths_offline";    // 1: every path offline
constexpr const char* kArchlog = "attention_archlog_free_mb";  // archive-log filespace free
// It shares the attention_ prefix, so setting it alone also makes the switch map non-empty.
constexpr const char* kFailSelect = "attention_fail_select";   // a word: selects naming it fail

// The switches that are set, read at once: every command asks.
using Switches = std::map<std::string, std::string>;
// The underscore is escaped because LIKE would otherwise take it as any single character. An empty
// value counts as not set, which is how a switch is turned off. If the query cannot be prepared,
// the result is an empty map.
Switches switches_of(sqlite3* db) {
  Switches out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT key, value FROM sim_meta WHERE key LIKE 'attention\\_%' ESCAPE '\\'", -1, &st,
                         nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* k = sqlite3_column_text(st, 0);
      const unsigned char* v = sqlite3_column_text(st, 1);
      if (k && v && *v) out[reinterpret_cast<const char*>(k)] = reinterpret_cast<const char*>(v);
    }
  sqlite3_finalize(st);
  return out;
}

// A switch's number; nullopt when it is not set.
std::optional<int64_t> number(const Switches& sw, const char* key) {
  // Text that does not start with a number, or is out of range, is treated like a switch that is
  // not set. stoll reads only the leading integer, so "97.5" gives 97.
  const auto it = sw.find(key);
  if (it == sw.end()) return std::nullopt;
  const std::string& v = it->second;
  try {
    return std::stoll(v);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Runs one or more statements that return no rows needed here, and turns a failure into an
// exception that names the SQL. The message is copied first, since SQLite owns the buffer until it
// is freed.
void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    const std::string why = err ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("sim sql: " + why + " in: " + sql);
  }
}

// A temporary copy of the table with its declared columns, so its cells print as the stored ones.
void shadow(sqlite3* db, const char* table) {
  const TableDef* t = find_table(table);
  // Dropping first lets a repeated call start again from the stored rows. The temp and main
  // prefixes are needed because SQLite resolves a bare table name to the temporary one first.
  std::string ddl = fmt::format("DROP TABLE IF EXISTS temp.{0}; CREATE TEMP TABLE {0} (", table);
  for (size_t i = 0; i < t->columns.size(); ++i)
    ddl += fmt::format("{}\"{}\" {}", i ? ", " : "", t->columns[i].name, decl_type(t->columns[i].type));
  // SELECT * copies by position, so the column order in the table definition must match that of
  // the stored table.
  exec(db, ddl + fmt::format("); INSERT INTO temp.{0} SELECT * FROM main.{0}", table));
}

}  // namespace

// A new switch must be added here as well as above, or code that walks this list, such as the test
// that clears every switch, will miss it.
const std::vector<std::string>& attention_switch_keys() {
  static const std::vector<std::string> keys = {kDbFull, kLogFull, kRequests, kScratch, kWait,
                                                kDrives, kPaths,   kArchlog,  kFailSelect};
  return keys;
}

// Rebuilds the temporary copies from scratch on each call: it drops the old ones, then copies and
// alters only the tables whose switches are set. Commands that use bare table names then read the
// copies.
void apply_attention_switches(CommandContext& ctx) {
  sqlite3* db = ctx.server->db();
  const Switches s = switches_of(db);
  // Connections that made copies, so that a later command of theirs sees the tables again.
  static std::mutex mu;
  static std::set<sqlite3*> shadowed;
  {
    std::lock_guard l(mu);
    // With no switch set and no copies made, the call ends here without touching any table. When
    // the last switch has just been cleared, the connection is forgotten but the call goes on, so
    // the drops below remove its copies one final time.
    if (s.empty() && !shadowed.count(db)) return;
    if (s.empty()) shadowed.erase(db);
    else shadowed.insert(db);
  }
  const auto db_pct = number(s, kDbFull), log_pct = number(s, kLogFull), arch = number(s, kArchlog);
  const auto scratch = number(s, kScratch), wait = number(s, kWait);
  const bool drives = number(s, kDrives).value_or(0) != 0, paths = number(s, kPaths).value_or(0) != 0;
  // All five go, whichever switches are set, so a switch turned off while others stay on does not
  // leave its old copy behind.
  for (const char* t : {"db", "log", "drives", "paths", "libvolumes"})
    exec(db, fmt::format("DROP TABLE IF EXISTS temp.{}", t));
  if (db_pct) {
    shadow(db, "db");
    // The percentage is bound as a double to print as "97.0", and as an integer for the free
    // space. With 97, free space becomes 3 percent of the total: 30 MB of 1000.
    Statement st(db, "UPDATE temp.db SET pct_utilized = ?, free_space_mb = tot_file_system_mb * (100 - ?) / 100");
    st.run({static_cast<double>(*db_pct), *db_pct});
  }
  // Both switches alter one copy. Copying again for the second would throw away the first one's
  // update.
  if (log_pct || arch) {
    shadow(db, "log");
    if (log_pct) {
      Statement st(db, "UPDATE temp.log SET pct_utilized = ?, used_space_mb = total_space_mb * ? / 100");
      st.run({static_cast<double>(*log_pct), *log_pct});
    }
    if (arch) {
      Statement st(db, "UPDATE temp.log SET archlog_free_fs_mb = ?");
      st.run({static_cast<double>(*arch)});
    }
  }
  if (drives) {
    shadow(db, "drives");
    exec(db, "UPDATE temp.drives SET online = 'NO', drive_state = 'UNAVAILABLE'");
  }
  if (paths) {
    shadow(db, "paths");
    exec(db, "UPDATE temp.paths SET online = 'NO'");
  }
  if (scratch) {
    // Each library keeps its first N scratch volumes; the others hold data.
    shadow(db, "libvolumes");
    // The inner query lists the first N scratch volumes by name in the row's own library, and the
    // update turns the rest to Private. With N = 1 and scratch volumes A, B and C, only A stays
    // scratch.
    Statement st(db,
                 "UPDATE temp.libvolumes SET status = 'Private' WHERE status LIKE 'Scratch%' AND rowid NOT IN "
                 "(SELECT v.rowid FROM temp.libvolumes v WHERE v.status LIKE 'Scratch%' AND v.library_name = "
                 "temp.libvolumes.library_name ORDER BY v.volume_name LIMIT ?)");
    // A negative LIMIT means no limit in SQLite and would keep them all, so negative numbers are
    // raised to 0.
    st.run({std::max<int64_t>(*scratch, 0)});
  }
  if (wait) {
    // Only a command that reads the sessions has their temporary table.
    sqlite3_stmt* probe = nullptr;
    // Preparing the statement is the whole test: it fails when the table does not exist, and it is
    // never stepped.
    if (sqlite3_prepare_v2(db, "SELECT 1 FROM temp.sessions LIMIT 0", -1, &probe, nullptr) == SQLITE_OK) {
      sqlite3_finalize(probe);
      Statement st(db,
                   "INSERT INTO temp.sessions (session_id, start_time, comm_method, state, wait_seconds, bytes_sent, "
                   "bytes_received, session_type, client_platform, client_name, last_verb, verb_state) VALUES (?, ?, "
                   "'Tcp/Ip', 'MediaW', ?, 4096, 1024, 'Node', 'Linux x86-64', COALESCE((SELECT node_name FROM nodes "
                   "ORDER BY node_name LIMIT 1), 'NODE1'), 'BackupData', 'Recv')");
      // Start time and wait come from the same minutes, so they agree: 75 gives a start 4500
      // seconds before now and a wait of 4500.
      st.run({int64_t{9001}, sql_timestamp(ctx.now - *wait * 60), *wait * 60});
    } else {
      sqlite3_finalize(probe);
    }
  }
}

// The word matches anywhere in the command text, even inside a longer name. Both sides are
// upper-cased, and the message shows the upper-case form. No value means the select is not
// intercepted.
std::optional<CommandOutput> attention_failed_select(const CommandContext& ctx, const std::string& text) {
  const std::string word = upper_ascii(ctx.server->meta(kFailSelect));
  if (word.empty() || upper_ascii(text).find(word) == std::string::npos) return std::nullopt;
  CommandOutput o;
  o.rc = 3;
  o.line(fmt::format("ANR2939E The reference '{}' is an unknown SQL column name.", word));
  return o;
}

// Reads the switch straight from the stored settings, so it does not depend on the temporary
// tables. Without a request it returns code 11, otherwise 0 with one fixed request.
CommandOutput cmd_query_request(const CommandContext& ctx) {
  CommandOutput o;
  if (number(switches_of(ctx.server->db()), kRequests).value_or(0) == 0) {
    o.rc = 11;
    o.line("ANR8346I QUERY REQUEST: No requests are outstanding.");
    return o;
  }
  o.line("ANR8352I Requests outstanding:");
  o.line("ANR8326I 001: Mount LTO volume VOL001L7 R/W in drive DR01 (/dev/tsmscsi/mt0) of library LIB1 within 59 "
         "minutes.");
  return o;
}

}  // namespace qorv::standin
