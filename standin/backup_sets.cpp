// Backup-set processes and tape counters of a simulated server.
#include "standin/backup_sets.h"

#include <fmt/format.h>

#include "standin/sim_server.h"
#include "standin/sim_time.h"

namespace qorv::standin {

namespace {

constexpr int64_t kFirstProcess = 251;
// Progress is computed from elapsed time at this rate, with 4096 bytes counted per file, so
// nothing has to be updated while a process runs.
constexpr int64_t kFilesPerMinute = 120;

// The cast to unsigned char matters: toupper is undefined for negative values, which a plain char
// can hold.
std::string up(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// Accepts any prefix of the full word with at least min letters, in any case. For GENERATE with 3,
// "gen" matches, while "ge" and "genx" do not. The full word must be given in upper case, as only
// the typed word is converted.
bool abbrev_of(const std::string& word, const char* full, size_t min) {
  const std::string w = up(word);
  const std::string f = full;
  return w.size() >= min && w.size() <= f.size() && f.compare(0, w.size(), w) == 0;
}

// Returns the first parameter whose name fits, or null. The pointer leads into the command, so it
// must not outlive it.
const std::string* param(const ParsedCommand& c, const char* full, size_t min) {
  for (const auto& [k, v] : c.params)
    if (abbrev_of(k, full, min)) return &v;
  return nullptr;
}

// The entry points that use these tables call this first, so a database without them gains them on
// first use. A process row has settled = 0 until its outcome has been logged.
void ensure_tables(SimServer& s) {
  s.exec(
      "CREATE TABLE IF NOT EXISTS sim_buset_procs (process_num INTEGER PRIMARY KEY, node_name TEXT, devclass TEXT,"
      " start_time INTEGER, end_time INTEGER, settled INTEGER DEFAULT 0);"
      "CREATE TABLE IF NOT EXISTS sim_buset_fail (node_name TEXT PRIMARY KEY);"
      "CREATE TABLE IF NOT EXISTS sim_buset_conf (key TEXT PRIMARY KEY, value INTEGER);");
}

// A length stored by media_verb wins over the built-in default.
SimSeconds set_length(SimServer& s) {
  Statement st(s.db(), "SELECT value FROM sim_buset_conf WHERE key = 'seconds'");
  return st.step() ? st.integer(0) : kBackupSetSeconds;
}

// Numbers start at 251 and then follow the highest one used: an empty table gives max(1, 251) =
// 251, and after 251 comes 252. Finished processes keep their rows, so their numbers are not given
// out again.
int64_t next_process(SimServer& s) {
  Statement st(s.db(), "SELECT max(coalesce(max(process_num), 0) + 1, ?) FROM sim_buset_procs");
  st.bind(1, kFirstProcess);
  return st.step() ? st.integer(0) : kFirstProcess;
}

bool node_exists(SimServer& s, const std::string& node) {
  Statement st(s.db(), "SELECT 1 FROM nodes WHERE node_name = ?");
  st.bind(1, up(node));
  return st.step();
}

void actlog(SimServer& s, SimSeconds at, int msgno, const std::string& text, int64_t process) {
  Statement ins(s.db(),
                "INSERT INTO actlog (date_time, msgno, severity, message, originator, process) VALUES (?, ?, 'I', ?, "
                "'SERVER', ?)");
  ins.run({sql_timestamp(at), static_cast<int64_t>(msgno), text, process});
}

std::string clock_text(SimSeconds t) {
  int y, mo, d, h, mi, sec;
  seconds_to_civil(t, y, mo, d, h, mi, sec);
  return fmt::format("{:02}:{:02}:{:02}", h, mi, sec);
}

CommandOutput failed(int rc, const std::string& msg) {
  CommandOutput o;
  o.rc = rc;
  o.line(msg);
  return o;
}

// Only records the process and announces it. The end time is fixed here, and settle_backup_sets
// later writes the outcome once that time has passed.
CommandOutput cmd_generate(CommandContext& ctx, const ParsedCommand& c) {
  SimServer& s = *ctx.server;
  ensure_tables(s);
  // Four words are needed: the two command words, the node and the name prefix. DEVCLASS may be
  // shortened to DEV.
  if (c.words.size() < 4 || !param(c, "DEVCLASS", 3))
    return failed(3, "ANR2004E GENERATE BACKUPSET: Missing parameters.");
  const std::string node = up(c.words[2]);
  if (!node_exists(s, node))
    return failed(11, fmt::format("ANR3443E GENERATE BACKUPSET: No matching nodes registered for {}.", node));
  const int64_t n = next_process(s);
  Statement ins(s.db(),
                "INSERT INTO sim_buset_procs (process_num, node_name, devclass, start_time, end_time) VALUES (?, ?, ?, ?, "
                "?)");
  // Storing the end time means that a later change of the set length affects only new processes.
  ins.run({n, node, up(*param(c, "DEVCLASS", 3)), static_cast<int64_t>(ctx.now),
           static_cast<int64_t>(ctx.now + set_length(s))});
  const std::string started =
      fmt::format("ANR0984I Process {} for GENERATE BACKUPSET started in the BACKGROUND at {}.", n, clock_text(ctx.now));
  actlog(s, ctx.now, 984, started, n);
  CommandOutput o;
  o.line(started);
  o.line(fmt::format("ANR3500I Backup set for node {} as {}.{} being generated.", node, c.words[3], n));
  return o;
}

}  // namespace

// Returns false and leaves out untouched for any other command. Once the two words match it
// returns true, even when the result is an error.
bool backup_set_command(CommandContext& ctx, const ParsedCommand& c, CommandOutput& out) {
  if (c.words.size() < 2 || !abbrev_of(c.words[0], "GENERATE", 3) || !abbrev_of(c.words[1], "BACKUPSET", 7))
    return false;
  out = cmd_generate(ctx, c);
  return true;
}

// Completes the processes whose end time has been reached. It has to run before a command reads
// the activity log or volume history, or their rows will not be there yet.
void settle_backup_sets(CommandContext& ctx) {
  SimServer& s = *ctx.server;
  ensure_tables(s);
  struct P {
    int64_t num;
    std::string node, devclass;
    SimSeconds start, end;
  };
  // The due rows are collected first, so the select is finished before the loop updates the same
  // table.
  std::vector<P> due;
  {
    Statement st(s.db(),
                 "SELECT process_num, node_name, devclass, start_time, end_time FROM sim_buset_procs WHERE settled = 0 "
                 "AND end_time <= ? ORDER BY end_time, process_num");
    st.bind(1, static_cast<int64_t>(ctx.now));
    while (st.step()) due.push_back({st.integer(0), st.text(1), st.text(2), st.integer(3), st.integer(4)});
  }
  for (const auto& p : due) {
    // The flag keeps the next call from logging this process again.
    Statement mark(s.db(), "UPDATE sim_buset_procs SET settled = 1 WHERE process_num = ?");
    mark.run({p.num});
    Statement f(s.db(), "SELECT 1 FROM sim_buset_fail WHERE node_name = ?");
    f.bind(1, p.node);
    // Failure is looked up at settling time, so marking a node while its process is still running
    // takes effect.
    const bool ok = !f.step();
    // Division comes first and drops part minutes: 600 seconds give 10 * 120 = 1200 files, or
    // 4915200 bytes.
    const int64_t files = (p.end - p.start) / 60 * kFilesPerMinute;
    // The entry is dated with the planned end, not the current time, however late the settling
    // runs. The message number and the digit in the text must change together: 987 for success,
    // 986 for failure.
    actlog(s, p.end, ok ? 987 : 986,
           fmt::format("ANR098{}I Process {} for GENERATE BACKUPSET running in the BACKGROUND processed {} items for a "
                       "total of {} bytes with a completion state of {} at {}.",
                       ok ? 7 : 6, p.num, files, files * 4096, ok ? "SUCCESS" : "FAILURE", clock_text(p.end)),
           p.num);
    // A failed process leaves no volume behind, so it gets no history row.
    if (!ok) continue;
    Statement vh(s.db(),
                 "INSERT INTO volhistory (date_time, \"unique\", type, backup_series, backup_operation, volume_seq, "
                 "devclass, volume_name, location, command) VALUES (?, 0, 'BACKUPSET', 0, 0, 1, ?, ?, '', ?)");
    // The volume name holds the last four digits of the process number: 251 gives BS0251L7.
    vh.run({sql_timestamp(p.end), p.devclass, fmt::format("BS{:04}L7", p.num % 10000),
            "GENERATE BACKUPSET " + p.node});
  }
}

// Adds the running processes through the caller's statement, which must take seven values: number,
// name, start, files, bytes, elapsed seconds and status text. The end-time test is the opposite of
// the one in settle_backup_sets, so at a given moment a process is either running or due.
void add_backup_set_processes(CommandContext& ctx, Statement& insert) {
  SimServer& s = *ctx.server;
  ensure_tables(s);
  Statement st(s.db(),
               "SELECT process_num, start_time, node_name FROM sim_buset_procs WHERE settled = 0 AND end_time > ? AND "
               "start_time <= ?");
  st.bind(1, static_cast<int64_t>(ctx.now));
  st.bind(2, static_cast<int64_t>(ctx.now));
  while (st.step()) {
    // Only whole minutes count: after 150 seconds the process shows 2 * 120 = 240 files.
    const int64_t files = (ctx.now - st.integer(1)) / 60 * kFilesPerMinute;
    insert.run({st.integer(0), std::string("GENERATE BACKUPSET"), sql_timestamp(st.integer(1)), files, files * 4096,
                static_cast<int64_t>(ctx.now - st.integer(1)),
                fmt::format("Generating backup set for node {}: {} files processed.", st.text(2), files)});
  }
}

// Returns an empty string on success and otherwise the text of the problem. Keywords must be in
// lower case, and words beyond those needed are ignored.
std::string media_verb(SimServer& s, SimSeconds now, const std::vector<std::string>& a) {
  ensure_tables(s);
  auto number = [](const std::string& t, int64_t& v) {
    try {
      size_t used = 0;
      v = std::stoll(t, &used);
      // The whole word must be used up, so "12x" is refused. An empty or too large number makes
      // stoll throw, which also gives false.
      return used == t.size();
    } catch (...) {
      return false;
    }
  };
  if (a.size() >= 3 && a[0] == "backupset" && a[1] == "minutes") {
    int64_t m = 0;
    if (!number(a[2], m) || m < 1) return "minutes is not a positive number: " + a[2];
    // The length is kept in seconds under a single key, so 30 minutes are stored as 1800 and a
    // second call replaces the first.
    Statement ins(s.db(), "INSERT INTO sim_buset_conf (key, value) VALUES ('seconds', ?) "
                          "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
    ins.run({m * 60});
    return "";
  }
  if (a.size() >= 3 && a[0] == "backupset" && (a[1] == "fail" || a[1] == "ok")) {
    // Both forms can be repeated: a second "fail" is ignored, and "ok" for a node that is not
    // listed deletes nothing.
    Statement st(s.db(), a[1] == "fail" ? "INSERT OR IGNORE INTO sim_buset_fail (node_name) VALUES (?)"
                                        : "DELETE FROM sim_buset_fail WHERE node_name = ?");
    st.run({up(a[2])});
    return "";
  }
  if (a.size() >= 5 && a[0] == "volume") {
    int64_t w = 0, r = 0, m = 0;
    if (!number(a[2], w) || !number(a[3], r) || !number(a[4], m)) return "counters are not numbers";
    Statement st(s.db(),
                 "UPDATE volumes SET write_errors = ?, read_errors = ?, times_mounted = ? WHERE upper(volume_name) = ?");
    st.run({w, r, m, up(a[1])});
    // SQLite counts matched rows even if their values stay the same, so zero means that no volume
    // has this name.
    if (sqlite3_changes(s.db()) == 0) return "no volume " + a[1];
    return "";
  }
  if (a.size() >= 3 && a[0] == "mount") {
    int64_t n = 0;
    if (!number(a[2], n) || n < 0) return "count is not a number: " + a[2];
    for (int64_t i = 0; i < n; ++i) {
      Statement ins(s.db(),
                    "INSERT INTO summary (start_time, end_time, activity, number, volume_name, drive_name, library_name, "
                    "successful) VALUES (?, ?, 'TAPE MOUNT', 0, ?, 'DR01', 'LIB1', 'YES')");
      // Mounts run backwards from now in ten-minute steps, each nine minutes long, so they do not
      // overlap: the first spans now - 600 to now - 60, the second now - 1200 to now - 660.
      ins.run({sql_timestamp(now - 600 * (i + 1)), sql_timestamp(now - 600 * i - 60), a[1]});
    }
    return "";
  }
  return "usage: media NAME backupset minutes N | backupset fail|ok NODE | volume VOL WRITE READ MOUNTED | mount VOL N";
}

}  // namespace qorv::standin
