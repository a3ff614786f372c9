// Vaulting commands of a simulated server.
#include "standin/vault_library.h"

#include <fmt/format.h>

#include <algorithm>

#include "standin/console_lines.h"
#include "standin/sim_server.h"
#include "standin/sim_time.h"

namespace qorv::standin {

namespace {

// Simulates moving tape volumes between a library and its entry/exit station, with the volume and
// history updates that go with it, all kept in the server's SQLite tables. A checkout or checkin
// command merely records a process row with an end time; settle_vault_processes later applies the
// rows that have fallen due, and add_vault_processes lists those still running. vault_command
// serves the administrative commands, while vault_verb sets up stations, faults and libraries
// directly. vault_command does not create the sim_vault tables, so another entry point must have
// run on the database before it.
std::string up(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// full has to be in upper case already, as only word is converted. With min 5, "checko" fits
// CHECKOUT and "chec" does not.
bool abbrev_of(const std::string& word, const char* full, size_t min) {
  const std::string w = up(word);
  const std::string f = full;
  return w.size() >= min && w.size() <= f.size() && f.compare(0, w.size(), w) == 0;
}

// Returns the first parameter that fits, or null when none does. The pointer leads into c.params,
// so it is good only while c lives.
const std::string* param(const ParsedCommand& c, const char* full, size_t min) {
  for (const auto& [k, v] : c.params)
    if (abbrev_of(k, full, min)) return &v;
  return nullptr;
}

// Can be run again at no cost to existing data. A process row stays after it ends; settled tells
// whether its effect has been applied.
void ensure_tables(SimServer& s) {
  s.exec(
      "CREATE TABLE IF NOT EXISTS sim_vault_station (library_name TEXT PRIMARY KEY, capacity INTEGER);"
      "CREATE TABLE IF NOT EXISTS sim_vault_station_vols (library_name TEXT, volume_name TEXT);"
      "CREATE TABLE IF NOT EXISTS sim_vault_faults (volume_name TEXT PRIMARY KEY, fault TEXT);"
      "CREATE TABLE IF NOT EXISTS sim_vault_procs (process_num INTEGER PRIMARY KEY, process TEXT, library_name TEXT,"
      " volume_name TEXT, options TEXT, start_time INTEGER, end_time INTEGER, settled INTEGER DEFAULT 0);");
}

// An empty result means no fault is set for the volume.
std::string fault_of(SimServer& s, const std::string& vol) {
  Statement st(s.db(), "SELECT fault FROM sim_vault_faults WHERE volume_name = ?");
  st.bind(1, up(vol));
  return st.step() ? st.text(0) : std::string();
}

// A library without a station row gets the default capacity, so a station need not be set up
// before use.
int capacity_of(SimServer& s, const std::string& lib) {
  Statement st(s.db(), "SELECT capacity FROM sim_vault_station WHERE library_name = ?");
  st.bind(1, up(lib));
  return st.step() ? static_cast<int>(st.integer(0)) : kDefaultStationCapacity;
}

int station_count(SimServer& s, const std::string& lib) {
  Statement st(s.db(), "SELECT count(*) FROM sim_vault_station_vols WHERE library_name = ?");
  st.bind(1, up(lib));
  return st.step() ? static_cast<int>(st.integer(0)) : 0;
}

bool in_library(SimServer& s, const std::string& lib, const std::string& vol) {
  Statement st(s.db(), "SELECT 1 FROM libvolumes WHERE library_name = ? AND volume_name = ?");
  st.bind(1, up(lib));
  st.bind(2, up(vol));
  return st.step();
}

bool library_exists(SimServer& s, const std::string& lib) {
  Statement st(s.db(), "SELECT 1 FROM libraries WHERE library_name = ?");
  st.bind(1, up(lib));
  return st.step();
}

// An empty table gives 100 + 1 = 101. Settled rows count too, so a finished process's number is
// not handed out again.
int64_t next_process(SimServer& s) {
  Statement st(s.db(), "SELECT coalesce(max(process_num), 100) + 1 FROM sim_vault_procs");
  return st.step() ? st.integer(0) : 101;
}

// Used for refusals made before anything is changed or any process row is written.
CommandOutput failed(int rc, const std::string& msg) {
  CommandOutput o;
  o.rc = rc;
  o.line(msg);
  return o;
}

// The options as "KEY=VALUE" words, for the process row.
std::string options_text(const ParsedCommand& c) {
  // The blank after each pair is the separator that option() splits on.
  std::string out;
  for (const auto& [k, v] : c.params) out += k + "=" + v + " ";
  return out;
}

// The value of the stored option whose keyword abbreviates `full` (at least `min` letters).
std::string option(const std::string& options, const char* full, size_t min) {
  size_t start = 0;
  while (start < options.size()) {
    // For "REMOVE=BULK STATUS=SCR " the first item runs from 0 to the blank at 11 and the next
    // starts at 12. The trailing blank then puts start at the end of the text, which ends the
    // loop.
    const size_t end = options.find(' ', start);
    const std::string item = options.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t eq = item.find('=');
    if (eq != std::string::npos && abbrev_of(item.substr(0, eq), full, min)) return item.substr(eq + 1);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return "";
}

// Only records what is to happen: the library and station stay as they are until
// settle_vault_processes finds end_time reached. The options are stored with the row because the
// parsed command is gone by then.
CommandOutput start_process(CommandContext& ctx, const std::string& what, const std::string& lib,
                            const std::string& vol, const ParsedCommand& c, SimSeconds length) {
  SimServer& s = *ctx.server;
  const int64_t n = next_process(s);
  Statement ins(s.db(),
                "INSERT INTO sim_vault_procs (process_num, process, library_name, volume_name, options, start_time, "
                "end_time) VALUES (?, ?, ?, ?, ?, ?, ?)");
  ins.run({n, what, up(lib), up(vol), options_text(c), static_cast<int64_t>(ctx.now),
           static_cast<int64_t>(ctx.now + length)});
  CommandOutput o;
  o.line(fmt::format("ANR0609I {} started as process {}.", what, n));
  return o;
}

CommandOutput cmd_checkout(CommandContext& ctx, const ParsedCommand& c) {
  SimServer& s = *ctx.server;
  // The verb and LIBVOLUME are words 0 and 1, so library and volume make four.
  if (c.words.size() < 4) return failed(3, "ANR2004E CHECKOUT LIBVOLUME: Missing parameters.");
  const std::string lib = up(c.words[2]), vol = up(c.words[3]);
  if (!library_exists(s, lib)) return failed(11, fmt::format("ANR8420E CHECKOUT LIBVOLUME: Library {} is not defined.", lib));
  if (!in_library(s, lib, vol))
    return failed(11, fmt::format("ANR8442E CHECKOUT LIBVOLUME: Volume {} in library {} is not present.", vol, lib));
  {
    // A volume whose checkout is still running cannot be checked out again.
    Statement st(s.db(),
                 "SELECT 1 FROM sim_vault_procs WHERE process = 'CHECKOUT LIBVOLUME' AND volume_name = ? AND settled = 0");
    st.bind(1, vol);
    // A row counts as running until it is marked settled, even if its end_time has passed, so due
    // processes have to be settled before a new checkout is judged.
    if (st.step()) return failed(11, fmt::format("ANR8444E CHECKOUT LIBVOLUME: Library {} is currently unavailable.", lib));
  }
  // A failing volume is refused here and leaves no process row, whereas a stuck one starts
  // normally and differs in its length alone. The other faults do not affect a checkout.
  const std::string fault = fault_of(s, vol);
  if (fault == "failing") return failed(4, fmt::format("ANR8439E CHECKOUT LIBVOLUME: Volume {} cannot be checked out.", vol));
  // A stuck checkout runs for a day.
  return start_process(ctx, "CHECKOUT LIBVOLUME", lib, vol, c, fault == "stuck" ? 86400 : kVaultProcessSeconds);
}

// No volume is looked up here. The station's content at settling time decides what is checked in,
// so a volume that arrives while the process runs is still included.
CommandOutput cmd_checkin(CommandContext& ctx, const ParsedCommand& c) {
  SimServer& s = *ctx.server;
  if (c.words.size() < 3) return failed(3, "ANR2004E CHECKIN LIBVOLUME: Missing parameters.");
  const std::string lib = up(c.words[2]);
  if (!library_exists(s, lib)) return failed(11, fmt::format("ANR8420E CHECKIN LIBVOLUME: Library {} is not defined.", lib));
  return start_process(ctx, "CHECKIN LIBVOLUME", lib, "", c, kVaultProcessSeconds);
}

void add_libvolume(SimServer& s, const std::string& lib, const std::string& vol, const std::string& status) {
  // Deletes by volume name alone, so adding a volume to one library takes it out of any other and
  // a repeated add replaces the row.
  Statement del(s.db(), "DELETE FROM libvolumes WHERE volume_name = ?");
  del.run({up(vol)});
  Statement ins(s.db(),
                "INSERT INTO libvolumes (library_name, volume_name, status, owner, last_use, home_element, "
                "cleanings_left, device_type, mediatype) VALUES (?, ?, ?, '', ?, 4096, NULL, 'LTO', 0)");
  // A private volume back from the vault holds data.
  ins.run({up(lib), up(vol), status, std::string(status == "Private" ? "Data" : "")});
}

// Any process other than a checkout is handled as a checkin. Console lines carry end, the time the
// process was due, rather than ctx.now, which may be much later.
void settle_one(CommandContext& ctx, int64_t num, const std::string& what, const std::string& lib,
                const std::string& vol, const std::string& options, SimSeconds end) {
  SimServer& s = *ctx.server;
  if (what == "CHECKOUT LIBVOLUME") {
    const std::string rem = up(option(options, "REMOVE", 3));
    // Leaving REMOVE out sends the volume to the station. With another value, such as NO, the
    // volume leaves the library without a station row.
    const bool to_station = rem.empty() || rem == "Y" || rem == "YES" || rem == "B" || rem == "BULK";
    // With a capacity of 2 and two volumes in the station, a third is refused. This has to come
    // before the delete, so that the volume keeps its place in the library; the process is settled
    // all the same and is not tried again.
    if (to_station && station_count(s, lib) >= capacity_of(s, lib)) {
      emit_console_line(s, end, fmt::format("ANR8827I CHECKOUT LIBVOLUME: Remove volume {} from the entry/exit port "
                                            "of library {}: the port is full.",
                                            vol, lib));
      return;  // the volume stays in the library
    }
    Statement del(s.db(), "DELETE FROM libvolumes WHERE library_name = ? AND volume_name = ?");
    del.run({lib, vol});
    if (to_station) {
      Statement ins(s.db(), "INSERT INTO sim_vault_station_vols (library_name, volume_name) VALUES (?, ?)");
      ins.run({lib, vol});
    }
    emit_console_line(s, end, fmt::format("ANR8438I CHECKOUT LIBVOLUME for volume {} in library {} completed successfully.", vol, lib));
    return;
  }
  // CHECKIN: the station's volumes (those of vollist, when given) go into the library.
  const std::string stat = up(option(options, "STATUS", 4));
  // SCR, SCRA and so on up to SCRATCH give Scratch; any other value, or no STATUS at all, gives
  // Private.
  const std::string status = abbrev_of(stat, "SCRATCH", 3) ? "Scratch" : "Private";
  const std::string vollist = up(option(options, "VOLLIST", 4));
  std::vector<std::string> vols;
  {
    // The names are collected first because the loop below deletes from this same table. They come
    // in the order in which they were put into the station.
    Statement st(s.db(), "SELECT volume_name FROM sim_vault_station_vols WHERE library_name = ? ORDER BY rowid");
    st.bind(1, lib);
    while (st.step()) vols.push_back(st.text(0));
  }
  const std::string search = up(option(options, "SEARCH", 3));
  for (const auto& v : vols) {
    // The added commas make whole names match: ",VOL10," does not contain ",VOL1,", so a list with
    // VOL10 does not bring in VOL1.
    if (!vollist.empty() && ("," + vollist + ",").find("," + v + ",") == std::string::npos) continue;
    // Without a list, the station is emptied only on a bulk search; with one, SEARCH is not
    // consulted.
    if (vollist.empty() && !(search == "B" || search == "BULK")) continue;
    add_libvolume(s, lib, v, status);
    Statement del(s.db(), "DELETE FROM sim_vault_station_vols WHERE library_name = ? AND volume_name = ?");
    del.run({lib, v});
    emit_console_line(s, end, fmt::format("ANR8430I Volume {} has been checked into library {}.", v, lib));
  }
  (void)num;
}

// Builds the SET and WHERE texts with their bind values side by side, finds the matching volumes,
// then updates them with the same condition. User values go in as binds, never into the SQL text.
CommandOutput cmd_update_volume(CommandContext& ctx, const ParsedCommand& c) {
  SimServer& s = *ctx.server;
  if (c.words.size() < 3) return failed(3, "ANR2004E UPDATE VOLUME: Missing parameters.");
  const std::string vol = up(c.words[2]);
  std::string sets;
  std::vector<SqlValue> set_binds, where_binds;
  if (auto a = param(c, "ACCESS", 3)) {
    const std::string v = up(*a);
    // READWRITE and READONLY share their first four letters, so five are needed: READW and READO
    // are told apart, and READ is refused.
    std::string acc = abbrev_of(v, "READWRITE", 5) ? "READWRITE" : abbrev_of(v, "READONLY", 5) ? "READONLY"
                      : abbrev_of(v, "UNAVAILABLE", 5) ? "UNAVAILABLE" : abbrev_of(v, "OFFSITE", 2) ? "OFFSITE"
                      : abbrev_of(v, "DESTROYED", 4) ? "DESTROYED" : "";
    if (acc.empty()) return failed(3, fmt::format("ANR2020E UPDATE VOLUME: Invalid parameter - {}.", *a));
    sets += "access = ?";
    set_binds.push_back(acc);
  }
  if (auto l = param(c, "LOCATION", 3)) {
    // The comma is needed only when ACCESS has already added its part.
    if (!sets.empty()) sets += ", ";
    sets += "location = ?";
    set_binds.push_back(*l);
  }
  // With neither ACCESS nor LOCATION the SET list would be empty, which is not valid SQL.
  if (sets.empty()) return failed(3, "ANR2004E UPDATE VOLUME: Missing parameters.");
  // A condition that is always true, so that each filter can be added with AND and a bare * takes
  // all volumes.
  std::string where = " WHERE 1 = 1";
  // Expands an abbreviation to the stored word. Unlike ACCESS above, a word outside the list is
  // not refused; it is compared as typed, in upper case.
  auto word_of = [](const std::string& v, std::initializer_list<std::pair<const char*, size_t>> words) {
    for (auto [w, m] : words)
      if (abbrev_of(v, w, m)) return std::string(w);
    return up(v);
  };
  // The WHERE parameters count only for *; for a named volume they are ignored.
  if (vol == "*") {
    if (auto w = param(c, "WHEREACCESS", 7)) {
      where += " AND access = ?";
      where_binds.push_back(word_of(*w, {{"OFFSITE", 2}, {"READONLY", 5}, {"READWRITE", 5}, {"UNAVAILABLE", 5}}));
    }
    if (auto w = param(c, "WHERESTATUS", 7)) {
      where += " AND status = ?";
      where_binds.push_back(word_of(*w, {{"EMPTY", 3}, {"FULL", 2}, {"FILLING", 3}}));
    }
    // Eight letters, because WHEREST fits both this keyword and WHERESTATUS, which takes it with
    // its minimum of seven.
    if (auto w = param(c, "WHERESTGPOOL", 8)) {
      where += " AND stgpool_name = ?";
      where_binds.push_back(up(*w));
    }
  } else {
    if (fault_of(s, vol) == "inuse")
      return failed(14, fmt::format("ANR2212E UPDATE VOLUME: Volume {} is in use - the update was not done.", vol));
    where += " AND volume_name = ?";
    where_binds.push_back(vol);
  }
  std::vector<std::string> names;
  {
    // Has to run before the update, which may change the very column that was filtered: after
    // ACCESS=READWRITE with WHEREACCESS=OFFSITE, the same condition would no longer find the
    // updated volumes.
    Statement sel(s.db(), "SELECT volume_name FROM volumes" + where);
    for (size_t i = 0; i < where_binds.size(); ++i) sel.bind(static_cast<int>(i + 1), where_binds[i]);
    while (sel.step()) names.push_back(sel.text(0));
  }
  if (names.empty()) return failed(11, "ANR2034E UPDATE VOLUME: No match found using this criteria.");
  // The SET placeholders stand before the WHERE ones in the statement, so their values must come
  // first.
  std::vector<SqlValue> binds = set_binds;
  binds.insert(binds.end(), where_binds.begin(), where_binds.end());
  Statement upd(s.db(), "UPDATE volumes SET " + sets + where);
  upd.run(binds);
  CommandOutput o;
  for (const auto& n : names) o.line(fmt::format("ANR2207I Volume {} updated.", n));
  return o;
}

// DEVCLASS must be present, but its value plays no part: the location is set on all history rows
// of the volume.
CommandOutput cmd_update_volhistory(CommandContext& ctx, const ParsedCommand& c) {
  SimServer& s = *ctx.server;
  if (c.words.size() < 3) return failed(3, "ANR2004E UPDATE VOLHISTORY: Missing parameters.");
  const std::string vol = up(c.words[2]);
  const std::string* loc = param(c, "LOCATION", 2);
  if (!loc || !param(c, "DEVCLASS", 3)) return failed(3, "ANR2004E UPDATE VOLHISTORY: Missing parameters.");
  Statement cnt(s.db(), "SELECT count(*) FROM volhistory WHERE volume_name = ?");
  cnt.bind(1, vol);
  // An UPDATE that matches nothing is no error in SQL, so the rows are counted first to be able to
  // answer rc 11.
  if (!cnt.step() || cnt.integer(0) == 0)
    return failed(11, "ANR2034E UPDATE VOLHISTORY: No match found using this criteria.");
  Statement upd(s.db(), "UPDATE volhistory SET location = ? WHERE volume_name = ?");
  upd.run({*loc, vol});
  CommandOutput o;
  o.line(fmt::format("ANR2478I UPDATE VOLHISTORY: Volume {} updated.", vol));
  return o;
}

CommandOutput cmd_delete_volhistory(CommandContext& ctx, const ParsedCommand& c) {
  SimServer& s = *ctx.server;
  const std::string* t = param(c, "TYPE", 1);
  const std::string* todate = param(c, "TODATE", 3);
  if (!t || !todate) return failed(3, "ANR2004E DELETE VOLHISTORY: Missing parameters.");
  const std::string type = up(*t);
  // The list is pasted into the SQL below, which works because it can only be one of these fixed
  // texts. Only the two spellings shown are accepted for a type, so DBBA is refused; DBB covers
  // full and incremental backups.
  std::string types = type == "DBB" || type == "DBBACKUP" ? "('BACKUPFULL','BACKUPINCR')"
                      : type == "DBS" || type == "DBSNAPSHOT" ? "('DBSNAPSHOT')" : "";
  if (types.empty()) return failed(3, fmt::format("ANR2020E DELETE VOLHISTORY: Invalid parameter - {}.", *t));
  long days = 0;
  try {
    // Only a relative date such as -5 is taken. The throw shares the handler with std::stol, which
    // throws for a lone minus sign because no digits follow.
    if (todate->empty() || (*todate)[0] != '-') throw std::invalid_argument("");
    days = std::stol(todate->substr(1));
  } catch (...) {
    return failed(3, fmt::format("ANR2020E DELETE VOLHISTORY: Invalid parameter - {}.", *todate));
  }
  // Counts back from the start of the current day, not from the present moment. With TODATE=-5 the
  // limit is the start of the day five days back; an entry stamped exactly then stays, because the
  // comparison is strict.
  const SimSeconds before = day_start(ctx.now) - days * 86400;
  Statement del(s.db(), "DELETE FROM volhistory WHERE type IN " + types + " AND date_time < ?");
  del.run({sql_timestamp(before)});
  CommandOutput o;
  // sqlite3_changes reports on the latest completed change, so nothing may be written between the
  // delete and this line. A count of 0 is still a success.
  o.line(fmt::format("ANR2467I DELETE VOLHISTORY: {} sequential volume history entries were successfully deleted.",
                     sqlite3_changes(s.db())));
  return o;
}

}  // namespace

// Brings the library and station up to ctx.now. Calling it again at the same time does nothing,
// since settled rows are skipped.
void settle_vault_processes(CommandContext& ctx) {
  SimServer& s = *ctx.server;
  ensure_tables(s);
  struct P {
    int64_t num;
    std::string what, lib, vol, options;
    SimSeconds end;
  };
  // The due rows are copied out first, because the loop below updates the table they are read
  // from.
  std::vector<P> due;
  {
    // Order of ending matters: a checkout that ends before a checkin has its volume in the station
    // in time for that checkin. Equal times go by process number.
    Statement st(s.db(),
                 "SELECT process_num, process, library_name, volume_name, options, end_time FROM sim_vault_procs "
                 "WHERE settled = 0 AND end_time <= ? ORDER BY end_time, process_num");
    st.bind(1, static_cast<int64_t>(ctx.now));
    while (st.step()) due.push_back({st.integer(0), st.text(1), st.text(2), st.text(3), st.text(4), st.integer(5)});
  }
  for (const auto& p : due) {
    Statement mark(s.db(), "UPDATE sim_vault_procs SET settled = 1 WHERE process_num = ?");
    mark.run({p.num});
    settle_one(ctx, p.num, p.what, p.lib, p.vol, p.options, p.end);
  }
}

// Lists running processes through the caller's prepared insert, which must take seven values in
// the order given below. The strict end_time test is the counterpart of the one used for settling,
// so a process at its end time is due and no longer listed.
void add_vault_processes(CommandContext& ctx, Statement& insert) {
  SimServer& s = *ctx.server;
  ensure_tables(s);
  Statement st(s.db(),
               "SELECT process_num, process, start_time, volume_name FROM sim_vault_procs WHERE settled = 0 AND "
               "end_time > ? AND start_time <= ?");
  st.bind(1, static_cast<int64_t>(ctx.now));
  st.bind(2, static_cast<int64_t>(ctx.now));
  // The sixth value is the seconds run so far. Checkins are stored without a volume name, and that
  // is what selects their text.
  while (st.step())
    insert.run({st.integer(0), st.text(1), sql_timestamp(st.integer(2)), int64_t{0}, int64_t{0},
                static_cast<int64_t>(ctx.now - st.integer(2)),
                st.text(3).empty() ? std::string("Checking in volumes.") : "Volume " + st.text(3) + " is being checked out."});
}

// True means the command was one of these, even if out carries an error code. Commands that belong
// to others return false with out unchanged.
bool vault_command(CommandContext& ctx, const ParsedCommand& c, CommandOutput& out) {
  if (c.words.size() < 2) return false;
  const std::string& verb = c.words[0];
  const std::string& obj = c.words[1];
  if (abbrev_of(verb, "CHECKOUT", 5) && abbrev_of(obj, "LIBVOLUME", 4)) {
    out = cmd_checkout(ctx, c);
    return true;
  }
  if (abbrev_of(verb, "CHECKIN", 5) && abbrev_of(obj, "LIBVOLUME", 4)) {
    out = cmd_checkin(ctx, c);
    return true;
  }
  // VOL is enough for VOLUME, while VOLHISTORY needs VOLH, which is no prefix of VOLUME, so the
  // two update commands stay apart.
  if (abbrev_of(verb, "UPDATE", 3) && abbrev_of(obj, "VOLUME", 3)) {
    out = cmd_update_volume(ctx, c);
    return true;
  }
  if (abbrev_of(verb, "UPDATE", 3) && abbrev_of(obj, "VOLHISTORY", 4)) {
    out = cmd_update_volhistory(ctx, c);
    return true;
  }
  if (abbrev_of(verb, "DELETE", 3) && abbrev_of(obj, "VOLHISTORY", 4)) {
    out = cmd_delete_volhistory(ctx, c);
    return true;
  }
  // Only a query that names a volume is taken here; one without falls through to false.
  if (abbrev_of(verb, "QUERY", 1) && abbrev_of(obj, "MOUNT", 2) && c.words.size() >= 3) {
    const std::string vol = up(c.words[2]);
    CommandOutput all = cmd_query_mount(ctx);
    CommandOutput o;
    if (fault_of(*ctx.server, vol) == "mounted")
      o.line(fmt::format("ANR8330I LTO volume {} is mounted R/W in drive DR01 (/dev/tsmscsi/mt0), status: IN USE.", vol));
    // The blanks around the name keep a query for VOL1 from picking up VOL10.
    for (const auto& b : all.blocks)
      for (const auto& l : b.lines)
        if (l.rfind("ANR8330I", 0) == 0 && l.find(" volume " + vol + " ") != std::string::npos) o.line(l);
    // Nothing was added, neither by the mounted fault nor from the real mounts.
    if (o.blocks.empty()) {
      o.rc = 11;
      o.line("ANR2034E QUERY MOUNT: No match found using this criteria.");
    }
    out = o;
    return true;
  }
  return false;
}

// An empty result means success; otherwise the text says what was wrong. Keywords in a are matched
// exactly as written, while library and volume names may be in any case.
std::string vault_verb(SimServer& s, SimSeconds now, const std::vector<std::string>& a) {
  ensure_tables(s);
  if (a.size() >= 3 && a[0] == "station") {
    const std::string lib = up(a[1]);
    if (a[2] == "empty") {
      Statement del(s.db(), "DELETE FROM sim_vault_station_vols WHERE library_name = ?");
      del.run({lib});
    } else if (a[2] == "fill") {
      // With a capacity of 5 and two volumes present, this adds FILL01 to FILL03. A station at or
      // over its capacity gives zero or less, and nothing is added.
      const int room = capacity_of(s, lib) - station_count(s, lib);
      for (int i = 0; i < room; ++i) {
        Statement ins(s.db(), "INSERT INTO sim_vault_station_vols (library_name, volume_name) VALUES (?, ?)");
        ins.run({lib, fmt::format("FILL{:02}", i + 1)});
      }
    } else {
      int cap = 0;
      try {
        cap = std::stoi(a[2]);
      } catch (...) {
        return "station capacity is not a number: " + a[2];
      }
      // Volumes already in the station stay when the capacity is lowered below their number;
      // checkouts to it are then refused until the count drops under the new limit.
      Statement ins(s.db(), "INSERT INTO sim_vault_station (library_name, capacity) VALUES (?, ?) "
                            "ON CONFLICT(library_name) DO UPDATE SET capacity = excluded.capacity");
      ins.run({lib, static_cast<int64_t>(cap)});
    }
    return "";
  }
  if (a.size() >= 3 && a[0] == "volume") {
    const std::string vol = up(a[1]);
    if (a[2] == "clear") {
      Statement del(s.db(), "DELETE FROM sim_vault_faults WHERE volume_name = ?");
      del.run({vol});
      return "";
    }
    // These words must be the same as those compared in the commands above, so a new fault needs
    // both places changed.
    if (a[2] != "mounted" && a[2] != "inuse" && a[2] != "stuck" && a[2] != "failing")
      return "unknown volume fault: " + a[2];
    // A volume has at most one fault; a new one replaces the old.
    Statement ins(s.db(), "INSERT INTO sim_vault_faults (volume_name, fault) VALUES (?, ?) "
                          "ON CONFLICT(volume_name) DO UPDATE SET fault = excluded.fault");
    ins.run({vol, a[2]});
    return "";
  }
  if (a.size() >= 3 && a[0] == "library") {
    const std::string lib = up(a[1]), type = up(a[2]), mgr = a.size() >= 4 ? up(a[3]) : "";
    // Replaces the whole row, so a redefined library goes back to the fixed values below and loses
    // its manager unless one is given again.
    Statement del(s.db(), "DELETE FROM libraries WHERE library_name = ?");
    del.run({lib});
    Statement ins(s.db(), "INSERT INTO libraries (library_name, library_type, shared, lanfree, obeymountretention, "
                          "primary_lib_mgr, chg_time, chg_admin) VALUES (?, ?, 'No', 'No', 'No', ?, ?, 'ADMIN')");
    ins.run({lib, type, mgr, sql_timestamp(now)});
    return "";
  }
  if (a.size() >= 3 && a[0] == "libvolume") {
    add_libvolume(s, a[1], a[2], "Private");
    return "";
  }
  if (a.size() >= 3 && a[0] == "checkin") {
    // An operator's checkin at the library: the volume is in it now, and the console says so.
    const bool scratch = a.size() >= 4 && a[3] == "scratch";
    // The status word is optional and defaults to private. It is checked before the library is
    // changed.
    if (a.size() >= 4 && !scratch && a[3] != "private") return "checkin status is scratch or private: " + a[3];
    // Takes effect at once, with no process row and no part played by the station.
    add_libvolume(s, a[1], a[2], scratch ? "Scratch" : "Private");
    emit_console_line(s, now, fmt::format("ANR8430I Volume {} has been checked into library {}.", up(a[2]), up(a[1])));
    return "";
  }
  // Also reached when a known keyword comes with too few words.
  return "usage: vault NAME station LIB CAPACITY|empty|fill | volume VOL mounted|inuse|stuck|failing|clear | "
         "library LIB TYPE [MANAGER] | libvolume LIB VOL | checkin LIB VOL [scratch|private]";
}

// Gives the volumes in the order they entered the station. The tables are created if needed, so a
// fresh database yields an empty list.
std::vector<std::string> station_volumes(SimServer& s, const std::string& library) {
  ensure_tables(s);
  std::vector<std::string> out;
  Statement st(s.db(), "SELECT volume_name FROM sim_vault_station_vols WHERE library_name = ? ORDER BY rowid");
  st.bind(1, up(library));
  while (st.step()) out.push_back(st.text(0));
  return out;
}

}  // namespace qorv::standin
