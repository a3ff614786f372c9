// The tables of a simulated server and their indexes.
#include "standin/sim_schema.h"

#include <cstring>
#include <fmt/format.h>
#include <sqlite3.h>
#include <stdexcept>
#include <strings.h>

namespace qorv::standin {

namespace {
// Short names for the column kinds, to keep the table list below readable. Each kind decides two
// things: the type declared to SQLite, through decl_type, and the type name, length and scale
// written to the columns table in create_schema.
constexpr ColType S = ColType::Text, I = ColType::Int, D1 = ColType::Dec1, D2 = ColType::Dec2,
                  T = ColType::Timestamp;

// Runs SQL that returns no rows and turns a failure into an exception that carries both SQLite's
// message and the statement, so a bad table or index definition can be found from the error text
// alone.
void exec(sqlite3* db, const std::string& sql) {
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    // The message is copied before sqlite3_free, because SQLite allocated it and the pointer is
    // dead afterwards. It can be null, hence the fallback text.
    std::string msg = err ? err : "unknown error";
    sqlite3_free(err);
    throw std::runtime_error("schema: " + msg + " in: " + sql);
  }
}

// Indexes for the selects the collector runs most (day ranges of summary, actlog, events).
const char* const kIndexes[] = {
    "CREATE INDEX summary_end ON summary(end_time)",
    "CREATE INDEX summary_end_day ON summary(date(end_time))",
    "CREATE INDEX summary_start ON summary(start_time)",
    "CREATE INDEX summary_ext_end_day ON summary_extended(date(end_time))",
    "CREATE INDEX summary_ext_end ON summary_extended(end_time)",
    "CREATE INDEX actlog_time ON actlog(date_time)",
    "CREATE INDEX actlog_msgno_day ON actlog(msgno, date(date_time))",
    "CREATE INDEX events_start ON events(scheduled_start)",
    "CREATE UNIQUE INDEX events_key ON events(domain_name, schedule_name, node_name, scheduled_start)",
    "CREATE INDEX occupancy_node ON occupancy(node_name)",
    "CREATE INDEX filespaces_node ON filespaces(node_name, filespace_id)",
    "CREATE UNIQUE INDEX nodes_name ON nodes(node_name)",
    "CREATE INDEX volumes_pool ON volumes(stgpool_name)",
    "CREATE INDEX associations_node ON associations(node_name)",
};
}  // namespace

// The one description of the simulated tables. create_schema builds both the SQL tables and the
// rows of the columns table from it, and find_table searches it, so a column added here appears in
// all three. The order of the columns counts: it becomes the order of a SELECT * and the colno
// values. Editing the list does not change a database that already exists.
const std::vector<TableDef>& tsm_tables() {
  // Built on the first call and kept until the program ends, so references to the list and
  // pointers into it stay valid. It is const because those pointers are shared by all callers.
  static const std::vector<TableDef> tables = {
      {"status",
       {{"server_name", S}, {"server_hla", S}, {"server_lla", S}, {"server_url", S},
        {"server_password_set", S}, {"install_date", T}, {"restart_date", T}, {"authentication", S},
        {"password_life", I}, {"invalid_pw_limit", I}, {"min_pw_length", I}, {"registration", S},
        {"availability", S}, {"accounting", S}, {"actlogretention", I}, {"summaryretention", I},
        {"licenseauditperiod", I}, {"lastlicenseaudit", T}, {"licensecompliance", S},
        {"scheduler", S}, {"maxsessions", I}, {"maxschedsessions", I}, {"eventretention", I},
        {"clientactduration", I}, {"randomize", I}, {"queryschedperiod", I}, {"maxcmdretries", S},
        {"retryperiod", I}, {"schedmodes", S}, {"log_mode", S}, {"dbreportmode", S},
        {"version", I}, {"release", I}, {"level", I}, {"sublevel", I}, {"platform", S},
        {"machine_guid", S}, {"totalsurocc_tb", D2}, {"frontend_cap", D2}, {"server_date", T}}},
      {"db",
       {{"database_name", S}, {"tot_file_system_mb", I}, {"used_db_space_mb", I},
        {"free_space_mb", I}, {"capacity_mb", I}, {"pct_utilized", D1}, {"usable_pages", I},
        {"used_pages", I}, {"free_pages", I}, {"cache_hit_pct", D1}, {"last_backup_date", T},
        {"buff_pool_pages", I}, {"num_backup_incr", I}, {"backup_in_progress", S}}},
      {"log",
       {{"total_space_mb", I}, {"used_space_mb", I}, {"free_space_mb", I}, {"pct_utilized", D1},
        {"max_pct_utilized", D1}, {"active_log_dir", S}, {"archlog_dir", S},
        {"archlog_tol_fs_mb", D1}, {"archlog_used_fs_mb", D1}, {"archlog_free_fs_mb", D1},
        {"mirlog_dir", S}, {"afailoverlog_dir", S}}},
      {"dbvolumes",
       {{"copy1_name", S}, {"copy1_status", S}, {"alloc_space_mb", I}, {"copy2_name", S}, {"copy2_status", S},
        {"copy3_name", S}, {"copy3_status", S}}},
      {"logvolumes",
       {{"copy1_name", S}, {"copy1_status", S}, {"alloc_space_mb", I}, {"copy2_name", S}, {"copy2_status", S},
        {"copy3_name", S}, {"copy3_status", S}}},
      {"domains",
       {{"domain_name", S}, {"set_last_activated", S}, {"activate_date", T}, {"defmgmtclass", S},
        {"num_nodes", I}, {"backretention", I}, {"archretention", I}, {"description", S},
        {"chg_time", T}, {"chg_admin", S}}},
      {"nodes",
       {{"node_name", S}, {"platform_name", S}, {"domain_name", S}, {"pwset_time", T},
        {"invalid_pw_count", I}, {"contact", S}, {"compression", S}, {"archdelete", S},
        {"backdelete", S}, {"locked", S}, {"lastacc_time", T}, {"reg_time", T}, {"reg_admin", S},
        {"lastsess_comm", I}, {"lastsess_recvd", I}, {"lastsess_sent", I}, {"lastsess_duration", D2},
        {"lastsess_idlewait", D2}, {"lastsess_commwait", D2}, {"lastsess_mediawait", D2},
        {"client_version", I}, {"client_release", I}, {"client_level", I}, {"client_sublevel", I},
        {"client_os_level", S}, {"option_set", S}, {"aggregation", S}, {"url", S}, {"nodetype", S},
        {"passexp", I}, {"keep_mp", S}, {"max_mp_allowed", I}, {"auto_fs_rename", S},
        {"validateprotocol", S}, {"tcp_name", S}, {"tcp_address", S}, {"guid", S},
        {"txngroupmax", I}, {"datawritepath", S}, {"datareadpath", S}, {"session_initiation", S},
        {"client_hla", S}, {"client_lla", S}, {"collocgroup_name", S}, {"proxy_target", S},
        {"proxy_agent", S}, {"email_address", S}, {"deduplication", S}, {"repl_state", S},
        {"repl_mode", S}, {"bkrepl_ruledefault", S}, {"decomm_state", S}, {"decomm_date", T},
        {"client_system_architecture", S}, {"authentication", S}, {"ssl_required", S}}},
      {"filespaces",
       {{"node_name", S}, {"filespace_name", S}, {"filespace_type", S}, {"filespace_id", I},
        {"filespace_hexname", S}, {"filespace_unicode", S}, {"capacity", D1}, {"pct_util", D1},
        {"backup_start", T}, {"backup_end", T}, {"delete_occurred", T}, {"last_repl_comp", T},
        {"bk_replrule_state", S}, {"ar_replrule_state", S}, {"sp_replrule_state", S}}},
      {"occupancy",
       {{"node_name", S}, {"type", S}, {"filespace_name", S}, {"stgpool_name", S},
        {"num_files", I}, {"physical_mb", D2}, {"logical_mb", D2}, {"reporting_mb", D2},
        {"filespace_id", I}}},
      {"auditocc",
       {{"node_name", S}, {"backup_mb", I}, {"backup_copy_mb", I}, {"archive_mb", I},
        {"archive_copy_mb", I}, {"spacemg_mb", I}, {"spacemg_copy_mb", I}, {"total_mb", I}}},
      {"devclasses",
       {{"devclass_name", S}, {"access_strategy", S}, {"stgpool_count", I}, {"devtype", S},
        {"format", S}, {"capacity", S}, {"mountlimit", S}, {"mountwait", I},
        {"mountretention", I}, {"prefix", S}, {"library_name", S}, {"directory", S},
        {"servername", S}, {"shared", S}, {"chg_time", T}, {"chg_admin", S}}},
      {"stgpools",
       {{"stgpool_name", S}, {"pooltype", S}, {"devclass", S}, {"stg_type", S},
        {"est_capacity_mb", D1}, {"space_saved_mb", D1}, {"pct_utilized", D1}, {"pct_migr", D1},
        {"pct_logical", D1}, {"highmig", I}, {"lowmig", I}, {"migprocess", I}, {"nextstgpool", S},
        {"maxsize", S}, {"access", S}, {"description", S}, {"cache", S}, {"collocate", S},
        {"reclaim", I}, {"maxscratch", I}, {"numscratchused", I}, {"reusedelay", I},
        {"migr_running", S}, {"migr_mb", I}, {"migr_seconds", I}, {"reclaim_running", S},
        {"deduplicate", S}, {"identifyprocess", I}, {"reclaimstgpool", S}, {"reclaimprocess", I},
        {"total_space_mb", I}, {"used_space_mb", I}, {"encrypted", S}, {"compressed", S},
        {"chg_time", T}, {"chg_admin", S}}},
      {"volumes",
       {{"volume_name", S}, {"stgpool_name", S}, {"devclass_name", S}, {"est_capacity_mb", D1},
        {"scaled_cap_appl", S}, {"pct_utilized", D1}, {"status", S}, {"access", S},
        {"pct_reclaim", D1}, {"scratch", S}, {"error_state", S}, {"num_sides", I},
        {"times_mounted", I}, {"write_pass", I}, {"last_write_date", T}, {"last_read_date", T},
        {"pending_date", T}, {"write_errors", I}, {"read_errors", I}, {"location", S},
        {"chg_time", T}, {"chg_admin", S}, {"begin_rclm_date", T}, {"end_rclm_date", T}}},
      {"volhistory",
       {{"date_time", T}, {"unique", I}, {"type", S}, {"backup_series", I},
        {"backup_operation", I}, {"volume_seq", I}, {"devclass", S}, {"volume_name", S},
        {"location", S}, {"command", S}}},
      {"libraries",
       {{"library_name", S}, {"library_type", S}, {"acs_id", I}, {"private_category", I},
        {"scratch_category", I}, {"worm_scratch_category", I}, {"external_mgr", S}, {"shared", S},
        {"lanfree", S}, {"obeymountretention", S}, {"primary_lib_mgr", S}, {"wwn", S},
        {"serial", S}, {"autolabel", S}, {"reset_drives", S}, {"relabel_scratch", S},
        {"chg_time", T}, {"chg_admin", S}}},
      {"drives",
       {{"library_name", S}, {"drive_name", S}, {"device_type", S}, {"online", S},
        {"read_formats", S}, {"write_formats", S}, {"element", I}, {"acs_drive_id", S},
        {"drive_state", S}, {"allocated_to", S}, {"last_update_by", S}, {"last_update", T},
        {"cleanfreq", S}, {"drive_serial", S}, {"volume_name", S}}},
      {"libvolumes",
       {{"library_name", S}, {"volume_name", S}, {"status", S}, {"owner", S}, {"last_use", S},
        {"home_element", I}, {"cleanings_left", I}, {"device_type", S}, {"mediatype", I}}},
      {"paths",
       {{"source_name", S}, {"source_type", S}, {"destination_name", S},
        {"destination_type", S}, {"library_name", S}, {"node_name", S}, {"device", S},
        {"external_manager", S}, {"lun", S}, {"initiator", I}, {"directory", S}, {"online", S},
        {"last_update_by", S}, {"last_update", T}}},
      {"san",
       {{"device_type", S}, {"vendor", S}, {"product", S}, {"serial", S}, {"device", S},
        {"is_datamover", S}, {"node_wwn", S}, {"port_wwn", S}, {"scsi_port", I}, {"scsi_bus", I},
        {"scsi_target", I}}},
      {"datamovers",
       {{"mover_name", S}, {"type", S}, {"hl_address", S}, {"ll_address", S}, {"user_name", S},
        {"wwn", S}, {"serial", S}, {"data_format", S}, {"copythreads", I}, {"online", S},
        {"last_update_by", S}, {"last_update", T}}},
      {"client_schedules",
       {{"domain_name", S}, {"schedule_name", S}, {"description", S}, {"action", S},
        {"subaction", S}, {"options", S}, {"objects", S}, {"priority", I}, {"startdate", S},
        {"starttime", S}, {"duration", I}, {"durunits", S}, {"period", I}, {"perunits", S},
        {"dayofweek", S}, {"expiration", S}, {"chg_time", T}, {"chg_admin", S}, {"profile", S},
        {"sched_style", S}, {"enh_month", S}, {"dayofmonth", S}, {"weekofmonth", S}}},
      {"admin_schedules",
       {{"schedule_name", S}, {"description", S}, {"command", S}, {"priority", I},
        {"startdate", S}, {"starttime", S}, {"duration", I}, {"durunits", S}, {"period", I},
        {"perunits", S}, {"dayofweek", S}, {"expiration", S}, {"active", S}, {"chg_time", T},
        {"chg_admin", S}, {"profile", S}, {"sched_style", S}, {"enh_month", S},
        {"dayofmonth", S}, {"weekofmonth", S}}},
      {"associations",
       {{"domain_name", S}, {"schedule_name", S}, {"node_name", S}, {"chg_time", T},
        {"chg_admin", S}}},
      {"events",
       {{"scheduled_start", T}, {"actual_start", T}, {"domain_name", S}, {"schedule_name", S},
        {"node_name", S}, {"status", S}, {"result", I}, {"reason", S}, {"completed", T}}},
      {"summary",
       {{"start_time", T}, {"end_time", T}, {"activity", S}, {"number", I}, {"entity", S},
        {"commmeth", S}, {"address", S}, {"schedule_name", S}, {"examined", I}, {"affected", I},
        {"failed", I}, {"bytes", I}, {"idle", I}, {"mediaw", I}, {"processes", I},
        {"successful", S}, {"volume_name", S}, {"drive_name", S}, {"library_name", S},
        {"last_use", S}, {"comm_wait", I}, {"num_offsite_vols", I}, {"activity_type", S},
        {"activity_details", S}}},
      {"summary_extended",
       {{"start_time", T}, {"end_time", T}, {"activity", S}, {"number", I}, {"entity", S},
        {"commmeth", S}, {"address", S}, {"schedule_name", S}, {"examined", I}, {"affected", I},
        {"failed", I}, {"bytes", I}, {"bytes_protected", I}, {"bytes_written", I},
        {"dedup_savings", I}, {"comp_savings", I}, {"idle", I}, {"mediaw", I}, {"processes", I},
        {"successful", S}, {"volume_name", S}, {"drive_name", S}, {"library_name", S},
        {"last_use", S}, {"comm_wait", I}, {"num_offsite_vols", I}, {"region", S},
        {"sub_entity", S}, {"activity_type", S}, {"activity_details", S}}},
      {"actlog",
       {{"date_time", T}, {"msgno", I}, {"severity", S}, {"message", S}, {"originator", S},
        {"nodename", S}, {"ownername", S}, {"schedname", S}, {"domainname", S}, {"sessid", I},
        {"servername", S}, {"sessionid", I}, {"process", I}}},
      {"sessions",
       {{"session_id", I}, {"start_time", T}, {"comm_method", S}, {"state", S},
        {"wait_seconds", I}, {"bytes_sent", I}, {"bytes_received", I}, {"session_type", S},
        {"client_platform", S}, {"client_name", S}, {"owner_name", S}, {"mount_point_wait", S},
        {"input_mount_wait", S}, {"input_vol_wait", S}, {"input_vol_access", S},
        {"output_mount_wait", S}, {"output_vol_wait", S}, {"output_vol_access", S},
        {"last_verb", S}, {"verb_state", S}, {"fail_over_mode", S}}},
      {"processes",
       {{"process_num", I}, {"process", S}, {"start_time", T}, {"files_processed", I},
        {"bytes_processed", I}, {"duration", I}, {"status", S}}},
      {"admins",
       {{"admin_name", S}, {"lastacc_time", T}, {"pwset_time", T}, {"contact", S},
        {"locked", S}, {"invalid_pw_count", I}, {"system_priv", S}, {"policy_priv", S},
        {"storage_priv", S}, {"analyst_priv", S}, {"operator_priv", S}, {"client_access", S},
        {"client_owner", S}, {"reg_time", T}, {"reg_admin", S}, {"profile", S}, {"passexp", I},
        {"email_address", S}, {"authentication", S}}},
      {"servers",
       {{"server_name", S}, {"hl_address", S}, {"ll_address", S}, {"url", S}, {"description", S},
        {"lastacc_time", T}, {"comm_method", S}, {"virtual_nodename", S}, {"grace_period", I},
        {"locked", S}}},
      {"options", {{"option_name", S}, {"option_value", S}}},
      {"scripts",
       {{"name", S}, {"line", I}, {"command", S}, {"description", S}, {"chg_time", T},
        {"chg_admin", S}}},
      {"columns",
       {{"tabschema", S}, {"tabname", S}, {"colname", S}, {"colno", I}, {"inh_colno", I},
        {"typename", S}, {"length", I}, {"scale", I}, {"nulls", S}, {"remarks", S}}},
  };
  return tables;
}

// Looks a table up by name without regard to case, so SUMMARY and summary give the same entry. The
// pointer leads into the static list: the caller must not free it, and must check for null, which
// means that no such table is described.
const TableDef* find_table(const std::string& name) {
  for (const auto& t : tsm_tables())
    if (strcasecmp(t.name, name.c_str()) == 0) return &t;
  return nullptr;
}

// Gives the type text used in CREATE TABLE. SQLite keeps this text with the column, so
// column_type_from_decl can later turn it back into the kind; the two functions must be changed
// together. The wording also sets how SQLite stores values, because it looks for certain letters
// inside the type name.
const char* decl_type(ColType t) {
  switch (t) {
    case ColType::Text: return "VARCHAR";
    case ColType::Int: return "INTEGER";
    // DOUB in the name gives the column REAL affinity, so an inserted 12 is stored as 12.0. The
    // suffix means nothing to SQLite; it only tells one decimal from two when the text is read
    // back.
    case ColType::Dec1: return "DOUBLE_DEC1";
    case ColType::Dec2: return "DOUBLE_DEC2";
    // The TEXT at the end gives text affinity, so timestamps are kept as the strings they were
    // written as. A plain TIMESTAMP would get NUMERIC affinity, and a value that looks like a
    // number would be converted.
    case ColType::Timestamp: return "TIMESTAMP_TEXT";
  }
  // Reached only by a value outside the enumeration, which is then treated as text.
  return "VARCHAR";
}

// The way back from decl_type. The comparison is exact and minds the case: INTEGER gives Int,
// while integer or BIGINT would fall through to Text.
ColType column_type_from_decl(const char* decl) {
  // SQLite reports no declared type for an expression such as count(*), so a null pointer is an
  // ordinary input here and counts as text.
  if (!decl) return ColType::Text;
  if (std::strcmp(decl, "INTEGER") == 0) return ColType::Int;
  if (std::strcmp(decl, "DOUBLE_DEC1") == 0) return ColType::Dec1;
  if (std::strcmp(decl, "DOUBLE_DEC2") == 0) return ColType::Dec2;
  if (std::strcmp(decl, "TIMESTAMP_TEXT") == 0) return ColType::Timestamp;
  // VARCHAR arrives here, as does the TEXT or BLOB of the sim_ tables, so only the four kinds
  // above need a test of their own.
  return ColType::Text;
}

// Fills an empty database in a fixed order: described tables, indexes, the sim_ tables, then the
// rows of the columns table. The statements have no IF NOT EXISTS, so a second run on the same
// database throws at the first table. No transaction is opened here; if a step throws, undoing the
// earlier ones is up to the caller.
void create_schema(sqlite3* db) {
  for (const auto& t : tsm_tables()) {
    // For the options table the finished text is CREATE TABLE options ("option_name" VARCHAR,
    // "option_value" VARCHAR). Column names are quoted because some, such as unique in volhistory,
    // are SQL keywords. The table name is not quoted, so a new table must not be named after a
    // reserved word.
    std::string ddl = fmt::format("CREATE TABLE {} (", t.name);
    for (size_t i = 0; i < t.columns.size(); ++i)
      ddl += fmt::format("{}\"{}\" {}", i ? ", " : "", t.columns[i].name, decl_type(t.columns[i].type));
    ddl += ")";
    exec(db, ddl);
  }
  // An index needs its table, so this comes after the loop above. Two unique indexes also act as
  // rules for later inserts: one row per node name, and one event per domain, schedule, node and
  // scheduled start. The indexes on date(...) help only queries that write the same expression; a
  // condition on the bare end_time needs the plain index.
  for (const char* ix : kIndexes) exec(db, ix);

  // The stand-in's own tables: server settings and switches, credentials, console feed state.
  exec(db, "CREATE TABLE sim_meta (key TEXT PRIMARY KEY, value TEXT)");
  // The sim_ tables are written out here and not listed in tsm_tables, so find_table does not know
  // them and the columns table does not mention them. The primary key allows one row per admin
  // name, and expired is 0 unless an insert says otherwise.
  exec(db,
       "CREATE TABLE sim_credentials (admin_name TEXT PRIMARY KEY, salt BLOB, hash BLOB, "
       "expired INTEGER DEFAULT 0)");
  exec(db,
       "CREATE TABLE sim_nodes (node_name TEXT PRIMARY KEY, kind TEXT, daily_mb INTEGER, files INTEGER, "
       "fail_milli INTEGER, miss_milli INTEGER, vm_count INTEGER, base_secs INTEGER)");
  // One row per schedule name, held apart from admin_schedules so that the extra fields do not
  // show up as columns of that table.
  exec(db,
       "CREATE TABLE sim_admin_sched (schedule_name TEXT PRIMARY KEY, activity TEXT, source TEXT, "
       "target TEXT)");

  // One statement is prepared and reused for every column of every table, which spares parsing the
  // same INSERT hundreds of times. The seven placeholders are bound in the order tabname, colname,
  // colno, inh_colno, typename, length, scale; the schema, nulls and remarks values are the same
  // in each row.
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO columns (tabschema, tabname, colname, colno, inh_colno, typename, "
                     "length, scale, nulls, remarks) VALUES ('TSMDB1', ?, ?, ?, ?, ?, ?, ?, 'TRUE', '')",
                     -1, &st, nullptr);
  // The columns table is itself in the list, so it also gets rows that describe its own ten
  // columns.
  for (const auto& t : tsm_tables()) {
    // Table and column names are stored here in upper case, although the tables are created with
    // lower-case names. SQLite compares text by case unless told otherwise, so a query needs
    // tabname = 'SUMMARY'; 'summary' would match nothing.
    std::string up = t.name;
    for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Restarts at 0 for each table: in status, server_name gets 0, server_hla 1 and server_lla 2.
    int no = 0;
    for (const auto& c : t.columns) {
      std::string cu = c.name;
      for (char& ch : cu) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
      // These defaults serve the text columns, which is why the Text case below only breaks. The
      // 64 is a reported length, not a limit: SQLite does not cut or refuse longer values.
      const char* tn = "VARCHAR";
      int len = 64, scale = 0;
      // The type names reported here differ from those of decl_type on purpose of the reader: one
      // set is data in the columns table, the other is what SQLite sees. The pct_utilized column
      // of db is declared DOUBLE_DEC1 but listed as DECIMAL with length 18 and scale 1;
      // physical_mb of occupancy is listed with scale 2. A new kind needs a case here and in both
      // conversion functions.
      switch (c.type) {
        case ColType::Int: tn = "BIGINT"; len = 8; break;
        case ColType::Dec1: tn = "DECIMAL"; len = 18; scale = 1; break;
        case ColType::Dec2: tn = "DECIMAL"; len = 18; scale = 2; break;
        case ColType::Timestamp: tn = "TIMESTAMP"; len = 10; scale = 6; break;
        case ColType::Text: break;
      }
      // SQLITE_TRANSIENT makes SQLite take its own copy. The binding outlives this pass of the
      // loop, while the column name's string is destroyed at the end of it.
      sqlite3_bind_text(st, 1, up.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_text(st, 2, cu.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int(st, 3, no);
      // The same number goes into colno and inh_colno, so the counter is raised only after both
      // are bound.
      sqlite3_bind_int(st, 4, no);
      // No copy is needed here: tn points to a string literal, which lives as long as the program.
      sqlite3_bind_text(st, 5, tn, -1, SQLITE_STATIC);
      sqlite3_bind_int(st, 6, len);
      sqlite3_bind_int(st, 7, scale);
      ++no;
      // An INSERT returns no rows, so success is SQLITE_DONE and not SQLITE_ROW. The statement is
      // a plain pointer that no destructor releases, so it is finalized before the throw.
      if (sqlite3_step(st) != SQLITE_DONE) {
        sqlite3_finalize(st);
        throw std::runtime_error("schema: cannot fill COLUMNS");
      }
      // A statement must be reset before it is bound and stepped again. The reset keeps the old
      // bindings, which does no harm because all seven are set anew in each pass.
      sqlite3_reset(st);
    }
  }
  // Releases the statement on the normal path; while one is left open, sqlite3_close refuses to
  // close the database.
  sqlite3_finalize(st);
}

}  // namespace qorv::standin
