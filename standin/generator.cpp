// The seeded generator of simulated servers.
#include "standin/generator.h"

#include "standin/console_lines.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <stdexcept>

#include "standin/activity_plan.h"
#include "standin/analysis_rows.h"
#include "standin/report_findings.h"
#include "standin/session_timing.h"
#include "standin/sim_random.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {
using V = std::vector<SqlValue>;
// Restore and archive sizes in extras() are drawn in tenths of a megabyte and multiplied by kMB /
// 10, so a draw of 25 stands for 2.5 MB, or 2621440 bytes.
constexpr int64_t kMB = 1048576;

// Zero means "has not happened" for a time and becomes the empty value that null() gives. Passing
// a missed event's start or a missing completion through here therefore needs no test at the
// caller.
SqlValue ts(SimSeconds t) { return t ? SqlValue(sql_timestamp(t)) : SqlValue(); }
SqlValue txt(const std::string& s) { return s; }
SqlValue num(int64_t v) { return v; }
// Rounds to two decimals before storing: 2.347 becomes 234.7, rounds to 235 and is stored as 2.35.
// Percentages and megabytes go through here so that queries don't show long floating point tails.
SqlValue dec(double v) { return std::round(v * 100.0) / 100.0; }
SqlValue null() { return {}; }

// Commas go in from right to left, so an insertion does not shift the places still to come. For
// 1234567.5 with two decimals the text is "1234567.50" with the dot at 7; commas go in at 4 and
// then 1, giving "1,234,567.50". The test i > 0 keeps a three-digit number from starting with a
// comma.
std::string with_commas(double v, int decimals) {
  std::string s = fmt::format("{:.{}f}", v, decimals);
  size_t dot = s.find('.');
  if (dot == std::string::npos) dot = s.size();
  for (int64_t i = static_cast<int64_t>(dot) - 3; i > 0; i -= 3) s.insert(static_cast<size_t>(i), ",");
  return s;
}

// A row inserter for one table and its column list.
class Inserter {
 public:
  // The statement is prepared once here and run again for each row. The values given to add() are
  // matched to the columns by position alone, so a column added to the list needs its value at the
  // same place in the calls that use it.
  Inserter(sqlite3* db, const std::string& table, const std::vector<std::string>& cols)
      : st_(db, insert_sql(table, cols)) {}
  void add(const V& v) { st_.run(v); }

 private:
  Statement st_;
};

// One kind of simulated client. prefix and a running number per kind form the node name, while
// platform and os are copied into the node's row.
struct KindSpec {
  NodeKind kind;
  const char* prefix;
  const char* platform;
  const char* os;
  // This must be one of the domains policy() creates, because nodes() looks up the schedules to
  // choose from under this name. A domain without schedules leaves its nodes without an
  // association.
  const char* domain;
  // The part of the nodes that get this kind, as a fraction of 1.
  double share;
};

// The shares add up to 1.00, and nodes() walks them in this order as a running sum. Changing a
// share or the order gives other kinds to the nodes of an existing seed. A pick beyond the sum,
// should rounding leave it just under 1, falls back to the first entry.
const KindSpec kKinds[] = {
    {NodeKind::FileWin, "WINFS", "WinNT", "Windows Server 2019", "WINDOWS", 0.33},
    {NodeKind::FileLinux, "LNX", "Linux x86-64", "Red Hat Enterprise Linux 8", "LINUX", 0.28},
    {NodeKind::Unix, "AIX", "AIX", "AIX 7.2", "UNIX", 0.08},
    {NodeKind::Sql, "SQL", "TDP MSSQL Win64", "Windows Server 2016", "DATABASES", 0.08},
    {NodeKind::Oracle, "ORA", "TDP Oracle AIX", "AIX 7.1", "DATABASES", 0.06},
    {NodeKind::VmDatamover, "VMDM", "TDP VMware", "Red Hat Enterprise Linux 7", "VMWARE", 0.05},
    {NodeKind::HyperV, "HYPV", "TDP HyperV", "Windows Server 2019", "HYPERV", 0.03},
    {NodeKind::Nas, "NAS", "NetApp", "ONTAP 9", "NAS", 0.02},
    {NodeKind::Standard, "NODE", "WinNT", "Windows 10", "STANDARD", 0.07},
};

// Paired by index with kOwnerMail: nodes() draws one number from 0 to 9 and uses it for both
// tables. Both must keep ten entries in the same order, or a node shows one contact with another's
// mail address.
const char* const kOwners[] = {
    "Jürgen Weiß, Finance IT",     "Anna Schmidt, HR Systems",  "Søren Ølgaard, Logistics",
    "Chloé Dupré, Marketing",      "Peter \"PJ\" Jones <Data Center>",  "María García, Web Services",
    "Lars Nilsson, Engineering",   "Ines Costa, Sales Support", "Tomasz Wiśniewski, ERP Team",
    "Yuki Tanaka, Research",
};
// A few generated texts hold characters that are special in HTML (a node name with "&", the
// contact above and a file space with "<", ">" and quotes), so every page built from the data
// shows whether it escapes them.
std::string html_special_node_name(NodeKind kind, int number, std::string name) {
  // The number counts nodes within their kind, so at most one node per server gets this name. It
  // replaces the generated name before the profile, associations and file spaces are made, so
  // these rows agree on it.
  return kind == NodeKind::FileWin && number == 2 ? "R&D-LAB02" : name;
}
constexpr const char* kHtmlSpecialSpace = "/data/<incoming> \"Q4\"";

const char* const kOwnerMail[] = {
    "jweiss@example.com",  "aschmidt@example.com", "soelgaard@example.com", "cdupre@example.com",
    "pjones@example.com",  "mgarcia@example.com",  "lnilsson@example.com",  "icosta@example.com",
    "twisniewski@example.com", "ytanaka@example.com",
};

// A client schedule for one of the fixed domains. The start text is written unchanged into the
// schedule's starttime column. Customer domains are not listed here; policy() gives them a
// schedule of their own.
struct SchedTemplate {
  const char* domain;
  const char* name;
  const char* action;
  const char* start;
};

// A domain may appear more than once. Its nodes are then spread over its schedules, since nodes()
// picks one of them at random for each node that is not dormant.
const SchedTemplate kSchedules[] = {
    {"STANDARD", "DAILY_INCR", "INCREMENTAL", "21:00:00"},
    {"WINDOWS", "DAILY_2000", "INCREMENTAL", "20:00:00"},
    {"WINDOWS", "DAILY_2200", "INCREMENTAL", "22:00:00"},
    {"LINUX", "DAILY_2100", "INCREMENTAL", "21:00:00"},
    {"LINUX", "DAILY_0100", "INCREMENTAL", "01:00:00"},
    {"UNIX", "DAILY_2300", "INCREMENTAL", "23:00:00"},
    {"DATABASES", "DB_FULL_2330", "COMMAND", "23:30:00"},
    {"DATABASES", "DB_FULL_0200", "COMMAND", "02:00:00"},
    {"VMWARE", "VM_DAILY", "BACKUP", "19:00:00"},
    {"HYPERV", "HV_DAILY", "COMMAND", "19:30:00"},
    {"NAS", "NAS_DAILY", "BACKUP", "00:30:00"},
};

// A storage pool as storage() needs it for its own row and its volumes. An empty devclass marks a
// directory pool, which has no volume rows. Tape pools start with a capacity of 0, which storage()
// works out from their number of volumes. utilized is a percentage.
struct Pool {
  std::string name, pooltype, devclass, stg_type, next;
  double capacity_mb, utilized;
  bool dedup;
};

// Writes the base data of a new server once: identity, storage, policy, nodes and administrators.
// The figures come from generators seeded with the server's seed and fixed stream numbers, so the
// same options and time give the same base rows. Event and session history is not made here;
// create_server() calls advance() for that afterwards.
class Builder {
 public:
  Builder(SimServer& s, const GenOptions& o, SimSeconds now, ServerLevel lvl)
      : s_(s), db_(s.db()), o_(o), now_(now), lvl_(lvl), today_(day_start(now)) {}

  // policy() must come before nodes(), because it fills domains_ and domain_schedules_, from which
  // nodes() takes the customer count and the schedule choices. With the order reversed, nodes
  // would get neither customer domains nor associations.
  void run() {
    meta();
    status_and_database();
    storage();
    policy();
    nodes();
    admins();
    misc();
  }

 private:
  SimServer& s_;
  sqlite3* db_;
  // Held by reference, so the options must outlive the builder. create_server() meets this by
  // building and running it in a single expression.
  const GenOptions& o_;
  SimSeconds now_;
  ServerLevel lvl_;
  SimSeconds today_;
  std::vector<Pool> pools_;
  std::vector<std::string> domains_;
  // Schedule names by domain, recorded by policy() as it writes the rows, so that nodes()
  // associates nodes with schedules that exist.
  std::map<std::string, std::vector<std::string>> domain_schedules_;
  // Decides in three places whether container pools exist: the pools in storage(), the protection
  // schedule in policy() and the occupancy in nodes(). All three must ask this same question, or
  // schedules and occupancy would name pools the server does not have.
  bool containers() const { return lvl_.tsmvers() >= 713; }
  bool v8() const { return lvl_.version >= 8; }

  void meta() {
    s_.set_meta("name", upper_ascii(o_.name));
    s_.set_meta("level", lvl_.text());
    s_.set_meta("platform", o_.platform);
    s_.set_meta("date_format", o_.date_format);
    s_.set_meta("time_ampm", o_.ampm ? "1" : "0");
    s_.set_meta("address", o_.address);
    s_.set_meta("port", std::to_string(o_.port));
    s_.set_meta("seed", std::to_string(o_.seed));
    s_.set_meta("created", sql_timestamp(now_));
    s_.set_meta("history_days", std::to_string(std::clamp(o_.days, 1, 60)));
    // The history is marked as complete only up to its first day, not up to now. The advance()
    // call in create_server() then sees the whole span as outstanding and fills it. With days = 90
    // the clamp gives 60, here and in history_days, so both values describe the same span.
    s_.set_meta("generated_through", std::to_string(now_ - std::clamp(o_.days, 1, 60) * kDay));
    s_.set_meta("console_anr2017", "0");
    // The key is written only when asked for; otherwise the server has no such entry at all.
    if (o_.report_findings) s_.set_meta(kReportFindingsKey, "1");
  }

  void status_and_database() {
    // The second number of the hash names a stream: 1 here, 2 for the machine identifier, 3 for
    // storage, 10 for nodes. Separate streams let one part gain or lose a draw without changing
    // the figures of the others. A new part should take an unused number.
    SimRandom r(hash_of({o_.seed, 1}));
    // Between 0.05 and 0.25 TB for each node: with a draw of 0.5, 100 nodes give 100 * 0.15 = 15
    // TB. The front-end figure in the same row is 80 percent of this, in GB.
    double occ_tb = o_.nodes * (0.05 + r.unit() * 0.2);
    Inserter st(db_, "status",
                {"server_name", "server_hla", "server_lla", "server_password_set", "install_date", "restart_date",
                 "authentication", "password_life", "invalid_pw_limit", "min_pw_length", "registration",
                 "availability", "accounting", "actlogretention", "summaryretention", "licenseauditperiod",
                 "lastlicenseaudit", "licensecompliance", "scheduler", "maxsessions", "maxschedsessions",
                 "eventretention", "clientactduration", "randomize", "queryschedperiod", "maxcmdretries",
                 "retryperiod", "schedmodes", "log_mode", "dbreportmode", "version", "release", "level", "sublevel",
                 "platform", "machine_guid", "totalsurocc_tb", "frontend_cap"});
    st.add({txt(upper_ascii(o_.name)), txt(o_.address), txt(std::to_string(o_.port)), txt("Yes"),
            ts(today_ - 900 * kDay + 36000), ts(today_ - 12 * kDay + 25000), txt("On"), num(90), num(5), num(8),
            txt("Closed"), txt("Enabled"), txt("Off"), num(30), num(30), num(30), ts(today_ - 2 * kDay + 3600),
            txt("Valid"), txt("Active"), num(100), num(80), num(30), num(5), num(25), txt("Client"),
            txt("Client"), num(0), txt("Any"), txt("Normal"), txt("Partial"), num(lvl_.version),
            num(lvl_.release), num(lvl_.level), num(lvl_.sublevel), txt(o_.platform),
            txt(fmt::format("{:016x}", hash_of({o_.seed, 2}))), dec(occ_tb), dec(occ_tb * 1024 * 0.8)});

    // The size grows with the node count: 100 nodes give 4000 + 12000 MB plus a draw of up to
    // 5000. The other figures follow from it: the capacity is twice the used space, which is why
    // the utilization is a fixed 50 and the used and free pages are equal. Change one of them and
    // the rest must follow.
    int64_t dbmb = 4000 + o_.nodes * 120 + r.range(0, 5000);
    int64_t fsmb = dbmb * 3;
    Inserter d(db_, "db",
               {"database_name", "tot_file_system_mb", "used_db_space_mb", "free_space_mb", "capacity_mb",
                "pct_utilized", "usable_pages", "used_pages", "free_pages", "cache_hit_pct", "last_backup_date",
                "buff_pool_pages", "num_backup_incr", "backup_in_progress"});
    d.add({txt("TSMDB1"), num(fsmb), num(dbmb), num(fsmb - dbmb), num(dbmb * 2), dec(50.0),
           num(dbmb * 2 * 32), num(dbmb * 32), num(dbmb * 32), dec(98.7), ts(today_ - kDay + 10 * 3600 + 1500),
           num(262144), num(0), txt("No")});
    Inserter l(db_, "log",
               {"total_space_mb", "used_space_mb", "free_space_mb", "pct_utilized", "max_pct_utilized",
                "active_log_dir", "archlog_dir", "archlog_tol_fs_mb", "archlog_used_fs_mb", "archlog_free_fs_mb"});
    int64_t logmb = o_.nodes > 1000 ? 131072 : 32768;
    // The used, free and percent figures are starting values. update_gauges() recomputes them from
    // the two totals when advance() first runs, so the totals are what must be right here. The
    // archive log has six times the active log's space, one part used and five free.
    l.add({num(logmb), num(logmb / 10), num(logmb - logmb / 10), dec(10.0), dec(45.2), txt("/tsm/actlog"),
           txt("/tsm/archlog"), dec(logmb * 6.0), dec(logmb), dec(logmb * 5.0)});
    // Servers below version 6 describe their database and log as mirrored volumes instead, so the
    // single-copy rows further down must not be written as well.
    if (lvl_.version < 6) {
      old_database_volumes(dbmb, logmb);
      return;
    }
    Inserter dv(db_, "dbvolumes", {"copy1_name", "copy1_status", "alloc_space_mb"});
    dv.add({txt("/tsm/db/db01"), txt("Online-Synchronized"), num(dbmb)});
    Inserter lv(db_, "logvolumes", {"copy1_name", "copy1_status", "alloc_space_mb"});
    lv.add({txt("/tsm/actlog/log01"), txt("Online-Synchronized"), num(logmb)});
  }

  // The old database's volumes are mirrored: three copies of two database and one log volume.
  void old_database_volumes(int64_t dbmb, int64_t logmb) {
    // A single status value reused for each of the three copies, so that the mirrors agree. The
    // database size is split evenly over its two volumes, and the log has just one.
    const V on = {txt("Online-Synchronized")};
    Inserter dv(db_, "dbvolumes",
                {"copy1_name", "copy1_status", "copy2_name", "copy2_status", "copy3_name", "copy3_status",
                 "alloc_space_mb"});
    for (int i = 1; i <= 2; ++i)
      dv.add({txt(fmt::format("/tsm/db1/db{:02}.dsm", i)), on[0], txt(fmt::format("/tsm/db2/db{:02}.dsm", i)), on[0],
              txt(fmt::format("/tsm/db3/db{:02}.dsm", i)), on[0], num(dbmb / 2)});
    Inserter lv(db_, "logvolumes",
                {"copy1_name", "copy1_status", "copy2_name", "copy2_status", "copy3_name", "copy3_status",
                 "alloc_space_mb"});
    lv.add({txt("/tsm/log1/log01.dsm"), on[0], txt("/tsm/log2/log01.dsm"), on[0], txt("/tsm/log3/log01.dsm"), on[0],
            num(logmb)});
  }

  // Writes the device classes, then the pools with their volumes, then the libraries with drives,
  // paths and tapes. Pool names, the LTO7 class and the LIB1 library are repeated as plain text in
  // policy(), nodes() and HistoryFiller, so renaming one here means renaming it there too.
  void storage() {
    SimRandom r(hash_of({o_.seed, 3}));
    int tapes_per_lib = 40 + o_.nodes / 10;
    int libs = o_.nodes > 1000 ? 2 : 1;
    Inserter dc(db_, "devclasses",
                {"devclass_name", "access_strategy", "stgpool_count", "devtype", "format", "capacity", "mountlimit",
                 "mountwait", "mountretention", "library_name", "directory", "shared", "chg_time", "chg_admin"});
    dc.add({txt("DISK"), txt("Random"), num(1), txt(""), txt(""), txt(""), txt(""), null(), null(), txt(""),
            txt(""), txt(""), ts(today_ - 800 * kDay), txt("ADMIN")});
    dc.add({txt("FILEDEV"), txt("Sequential"), num(1), txt("FILE"), txt("DRIVE"), txt("50.0 G"), txt("40"),
            num(60), num(60), txt(""), txt("/tsm/file01,/tsm/file02,/tsm/file03"), txt("No"),
            ts(today_ - 800 * kDay), txt("ADMIN")});
    dc.add({txt("DBBACK_FILE"), txt("Sequential"), num(0), txt("FILE"), txt("DRIVE"), txt("20.0 G"),
            txt("4"), num(60), num(60), txt(""), txt("/tsm/dbback"), txt("No"), ts(today_ - 800 * kDay),
            txt("ADMIN")});
    // The first library gets class LTO7 on LIB1; a second one, made above 1000 nodes, gets LTO8 on
    // LIB2. The tape pools and the database backup command name LTO7, so the numbering has to
    // start there.
    for (int i = 1; i <= libs; ++i)
      dc.add({txt(fmt::format("LTO{}", 6 + i)), txt("Sequential"), num(2), txt("LTO"), txt("DRIVE"),
              txt("2.4 T"), txt("DRIVES"), num(60), num(5), txt(fmt::format("LIB{}", i)), txt(""), txt("No"),
              ts(today_ - 700 * kDay), txt("ADMIN")});

    // A server may have no nodes at all, and the pools are then sized as if it had one.
    double scale = std::max(1, o_.nodes);
    pools_.push_back({"DISKPOOL", "PRIMARY", "DISK", "", "TAPEPOOL", 51200.0 + scale * 200, 35, false});
    pools_.push_back({"FILEPOOL", "PRIMARY", "FILEDEV", "", "TAPEPOOL", 1024000.0 + scale * 4000, 62, false});
    pools_.push_back({"TAPEPOOL", "PRIMARY", "LTO7", "", "", 0, 48, false});
    pools_.push_back({"COPYPOOL", "COPY", "LTO7", "", "", 0, 51, false});
    // These two come last so that the tape labels of the pools above are the same with and without
    // them: labels are dealt out in the order of pools_.
    if (containers()) {
      pools_.push_back({"DIRPOOL", "PRIMARY", "", "DIRECTORY", "", 2048000.0 + scale * 9000, 57, true});
      pools_.push_back({"COPYCONT", "COPYCONTAINER", "LTO7", "", "", 0, 40, false});
    }
    Inserter sp(db_, "stgpools",
                {"stgpool_name", "pooltype", "devclass", "stg_type", "est_capacity_mb", "space_saved_mb",
                 "pct_utilized", "pct_migr", "pct_logical", "highmig", "lowmig", "migprocess", "nextstgpool",
                 "maxsize", "access", "description", "cache", "collocate", "reclaim", "maxscratch",
                 "numscratchused", "reusedelay", "migr_running", "reclaim_running", "deduplicate",
                 "reclaimprocess", "total_space_mb", "used_space_mb", "chg_time", "chg_admin"});
    Inserter vol(db_, "volumes",
                 {"volume_name", "stgpool_name", "devclass_name", "est_capacity_mb", "pct_utilized", "status",
                  "access", "pct_reclaim", "scratch", "error_state", "num_sides", "times_mounted", "write_pass",
                  "last_write_date", "last_read_date", "write_errors", "read_errors", "location", "chg_time"});
    // Runs on across the pools so that no two pool volumes share a label. With 100 nodes a tape
    // pool has 10 + 12 = 22 volumes: TAPEPOOL gets A00001 to A00022 and COPYPOOL goes on from
    // A00023.
    int tape_no = 1;
    for (auto& p : pools_) {
      // rfind with position 0 tests for a prefix, so LTO7 counts as tape and so would a later LTO
      // class.
      bool tape = p.devclass.rfind("LTO", 0) == 0;
      // Tape and file pools grow with the number of nodes, while the disk pool keeps four volumes.
      // A pool with an empty devclass falls through to 0 and the volume loop below does nothing
      // for it.
      int nvol = tape ? 10 + o_.nodes / 8 : p.devclass == "DISK" ? 4 : p.devclass == "FILEDEV" ? 20 + o_.nodes / 5 : 0;
      // A tape pool is as large as its volumes together: 22 volumes of 2400000 MB make 52800000
      // MB. This has to happen before the used space is worked out, because the pool was entered
      // with a capacity of 0.
      if (tape) p.capacity_mb = nvol * 2400000.0;
      double used = p.capacity_mb * p.utilized / 100.0;
      std::string stg = p.stg_type.empty() ? (p.devclass == "DISK" ? "DEVCLASS" : "DEVCLASS") : p.stg_type;
      // Saved space appears only for the deduplicating pool, as 42 percent of its used space. The
      // migration percentage follows the utilization for primary pools that are not on tape and is
      // 0 otherwise. The used and total figures come from the same capacity, so they stay in step
      // with the percentage.
      sp.add({txt(p.name), txt(p.pooltype), p.devclass.empty() ? null() : txt(p.devclass), txt(stg),
              dec(p.capacity_mb), p.dedup ? dec(used * 0.42) : dec(0), dec(p.utilized),
              dec(p.pooltype == "PRIMARY" && !tape ? p.utilized : 0), dec(100.0), num(90), num(70), num(1),
              p.next.empty() ? null() : txt(p.next), txt("No Limit"), txt("Read/Write"), txt(""),
              txt(p.devclass == "DISK" ? "No" : ""), txt(tape ? "Group" : "No"), num(tape ? 60 : 100),
              num(tape ? 200 : 0), num(tape ? nvol : 0), num(0), txt("No"), txt("No"),
              txt(p.dedup ? "YES" : "NO"), num(1), num(static_cast<int64_t>(p.capacity_mb)),
              num(static_cast<int64_t>(used)), ts(today_ - 600 * kDay), txt("ADMIN")});
      for (int i = 1; i <= nvol; ++i) {
        // Each volume draws from its own stream, made from the seed, the pool's name and the
        // volume's number. Adding a pool or more volumes leaves the draws of the existing volumes
        // as they were.
        SimRandom vr(hash_of({o_.seed, text_hash(p.name.c_str()), static_cast<uint64_t>(i)}));
        std::string vname;
        double cap = 0;
        if (tape) {
          vname = fmt::format("A{:05}L7", tape_no++);
          cap = 2400000.0;
        } else if (p.devclass == "DISK") {
          vname = fmt::format("/tsm/disk/disk{:02}.dsm", i);
          // The disk volumes share the pool's capacity equally: with 100 nodes that is 71200 MB
          // over four volumes, or 17800 MB each.
          cap = p.capacity_mb / nvol;
        } else {
          // The directory cycles through file01 to file03, the three that the FILEDEV class lists:
          // volume 1 goes to file02, 2 to file03 and 3 to file01. The size of 51200 MB is that
          // class's 50.0 G.
          vname = fmt::format("/tsm/file0{}/{:08X}.BFS", 1 + i % 3, static_cast<unsigned>(0x1A2B00 + i));
          cap = 51200.0;
        }
        // Tapes draw their own fill from 0.5 to 100.0 percent, while other volumes take the pool's
        // figure. The status follows from it: 0.5 is EMPTY, 80.0 is still FILLING and 80.1 is
        // FULL. Only a tape can be FULL.
        double pct = tape ? vr.range(5, 1000) / 10.0 : p.utilized;
        bool full = tape && pct > 80;
        // Primary volumes are never offsite. Because && stops early, they also skip the draw,
        // which is harmless here since the generator belongs to this one volume.
        bool offsite = p.pooltype != "PRIMARY" && vr.chance(0.7);
        // The draws inside the braces run from left to right, as C++ guarantees for a braced list.
        // A new draw in the middle would therefore change the values of the columns after it.
        vol.add({txt(vname), txt(p.name), txt(p.devclass), dec(cap), dec(pct),
                 txt(full ? "FULL" : (pct < 1 ? "EMPTY" : "FILLING")), txt(offsite ? "OFFSITE" : "READWRITE"),
                 dec(tape ? vr.range(0, 600) / 10.0 : 0), txt(tape ? "YES" : "NO"), txt("No"), num(1),
                 num(tape ? vr.range(1, 400) : 0), num(1), ts(now_ - vr.range(1, 40) * kDay),
                 ts(now_ - vr.range(1, 60) * kDay), num(vr.chance(0.03) ? vr.range(1, 5) : 0),
                 num(vr.chance(0.04) ? vr.range(1, 9) : 0), txt(offsite ? "OFFSITE VAULT" : ""),
                 ts(today_ - vr.range(1, 90) * kDay)});
      }
    }

    Inserter lib(db_, "libraries",
                 {"library_name", "library_type", "private_category", "scratch_category", "shared", "lanfree",
                  "obeymountretention", "primary_lib_mgr", "serial", "autolabel", "reset_drives", "relabel_scratch",
                  "chg_time", "chg_admin"});
    Inserter drv(db_, "drives",
                 {"library_name", "drive_name", "device_type", "online", "read_formats", "write_formats", "element",
                  "drive_state", "allocated_to", "last_update_by", "last_update", "cleanfreq", "drive_serial"});
    Inserter path(db_, "paths",
                  {"source_name", "source_type", "destination_name", "destination_type", "library_name", "device",
                   "online", "last_update_by", "last_update"});
    Inserter lv(db_, "libvolumes",
                {"library_name", "volume_name", "status", "owner", "last_use", "home_element", "cleanings_left",
                 "device_type", "mediatype"});
    // What the server sees on its SAN: each changer and drive, and a NAS file server's data mover.
    Inserter san(db_, "san",
                 {"device_type", "vendor", "product", "serial", "device", "is_datamover", "node_wwn", "port_wwn",
                  "scsi_port", "scsi_bus", "scsi_target"});
    Inserter dm(db_, "datamovers",
                {"mover_name", "type", "hl_address", "ll_address", "user_name", "data_format", "online",
                 "last_update_by", "last_update"});
    dm.add({txt("NASFILER1"), txt("NAS"), txt("nasfiler1.example.com"), txt("10000"), txt("ndmpadmin"),
            txt("NETAPPDUMP"), txt("Yes"), txt("ADMIN"), ts(today_ - 400 * kDay)});
    std::string srv = upper_ascii(o_.name);
    // Scratch labels are counted across the libraries, so two libraries never hold the same
    // scratch tape.
    int scratch_no = 1;
    for (int l = 1; l <= libs; ++l) {
      std::string ln = fmt::format("LIB{}", l);
      lib.add({txt(ln), txt("SCSI"), null(), null(), txt("No"), txt("No"), txt("No"), txt(""),
               txt(fmt::format("00L4U78B{:04}", 10 + l)), txt("No"), txt("Yes"), txt("No"),
               ts(today_ - 700 * kDay), txt("ADMIN")});
      // The serial number and device name are formatted just as in the library row above and the
      // path row below. They describe one changer seen from three tables, so a change to the
      // format has to be made in each place.
      san.add({txt("LIBRARY"), txt("IBM"), txt("3573-TL"), txt(fmt::format("00L4U78B{:04}", 10 + l)),
               txt(fmt::format("/dev/tsmscsi/lb{}", l - 1)), txt("No"), txt(fmt::format("500507630F{:06X}", 16 * l)),
               txt(fmt::format("500507630F{:06X}", 16 * l)), num(l - 1), num(0), num(0)});
      path.add({txt(srv), txt("SERVER"), txt(ln), txt("LIBRARY"), txt(""), txt(fmt::format("/dev/tsmscsi/lb{}", l - 1)),
                txt("YES"), txt("ADMIN"), ts(today_ - 700 * kDay)});
      int ndrives = 2 + o_.nodes / 200;
      // Two drives and one more for every 200 nodes, up to 12: 100 nodes give 2, 1000 give 7, and
      // 2000 or more give 12. There are always at least two, which the history relies on when it
      // names DR01 and DR02 in LIB1.
      ndrives = std::min(ndrives, 12);
      for (int d = 1; d <= ndrives; ++d) {
        std::string dn = fmt::format("DR{:02}", d);
        // Every drive and path starts online; `qorvsim set` takes one offline. The draw stays so
        // that the rest of the server's data is as before.
        (void)r.chance(0.08);
        drv.add({txt(ln), txt(dn), txt("LTO"), txt("YES"), txt("ULTRIUM7C,ULTRIUM6C"),
                 txt("ULTRIUM7C"), num(256 + d), txt("EMPTY"), txt(""), txt("ADMIN"),
                 ts(today_ - 300 * kDay), txt("Asneeded"), txt(fmt::format("10WT0{:05}", 1000 * l + d))});
        // Device numbers run on from one library to the next. With 7 drives each, the first
        // library has mt0 to mt6 and drive 1 of the second gets (2 - 1) * 7 + 1 - 1 = mt7. The
        // path row below must use the same sum. The serial number ties this row to the drive row
        // in the same way.
        san.add({txt("DRIVE"), txt("IBM"), txt("ULT3580-TD7"), txt(fmt::format("10WT0{:05}", 1000 * l + d)),
                 txt(fmt::format("/dev/tsmscsi/mt{}", (l - 1) * ndrives + d - 1)), txt("No"),
                 txt(fmt::format("500507630F{:06X}", 16 * l + d)), txt(fmt::format("500507630F{:06X}", 16 * l + d + 1)),
                 num(l - 1), num(0), num(d)});
        path.add({txt(srv), txt("SERVER"), txt(dn), txt("DRIVE"), txt(ln),
                  txt(fmt::format("/dev/tsmscsi/mt{}", (l - 1) * ndrives + d - 1)), txt("YES"),
                  txt("ADMIN"), ts(today_ - 300 * kDay)});
      }
      for (int v = 1; v <= tapes_per_lib; ++v) {
        // Each slot has its own stream, so a library that grows keeps the tapes it already had
        // apart from the scratch numbers, which are counted across slots.
        SimRandom vr(hash_of({o_.seed, 99, static_cast<uint64_t>(l), static_cast<uint64_t>(v)}));
        bool scratch = vr.chance(0.35);
        std::string last_use = scratch ? "" : (vr.chance(0.15) ? "DbBackup" : "Data");
        // A private tape is labelled by its slot, with the second library starting at A01001; a
        // scratch tape takes the next S number instead. The last use stays empty for scratch tapes
        // and is otherwise a database backup for about one tape in seven.
        std::string name = scratch ? fmt::format("S{:05}L7", scratch_no++) : fmt::format("A{:05}L7", v + (l - 1) * 1000);
        lv.add({txt(ln), txt(name), txt(scratch ? "Scratch" : "Private"), txt(""), txt(last_use),
                num(4096 + v), null(), txt("LTO"), num(0)});
      }
    }
  }

  // Creates the domains, the client schedules and the administrative schedules. The start dates
  // lie 500 days back, well before the longest history of 60 days, so the schedules are in force
  // throughout it.
  void policy() {
    std::vector<std::string> wanted = {"STANDARD", "WINDOWS", "LINUX", "UNIX", "DATABASES", "VMWARE", "HYPERV", "NAS"};
    // Customer domains appear from 100 nodes on: 99 nodes give none, 100 give two, 250 give three,
    // and 1100 or more give twelve. nodes() counts them again by the CUST prefix, so that prefix
    // must not be used for another domain.
    int customers = o_.nodes >= 100 ? std::min(12, o_.nodes / 100 + 1) : 0;
    for (int i = 1; i <= customers; ++i) wanted.push_back(fmt::format("CUST{:02}", i));
    domains_ = wanted;
    Inserter dom(db_, "domains",
                 {"domain_name", "set_last_activated", "activate_date", "defmgmtclass", "num_nodes", "backretention",
                  "archretention", "description", "chg_time", "chg_admin"});
    for (auto& d : domains_)
      dom.add({txt(d), txt("STANDARD"), ts(today_ - 500 * kDay), txt("STANDARD"), num(0), num(30), num(365),
               txt(d.rfind("CUST", 0) == 0 ? "Customer " + d.substr(4) : "Policy domain " + d),
               ts(today_ - 500 * kDay), txt("ADMIN")});
    Inserter cs(db_, "client_schedules",
                {"domain_name", "schedule_name", "description", "action", "options", "objects", "priority",
                 "startdate", "starttime", "duration", "durunits", "period", "perunits", "dayofweek", "expiration",
                 "chg_time", "chg_admin", "sched_style", "enh_month", "dayofmonth", "weekofmonth"});
    // Writes the schedule's row and records its name for nodes(). A client schedule inserted
    // without this helper would exist but never be given to a node.
    auto add_sched = [&](const std::string& dom, const std::string& name, const std::string& action,
                         const std::string& start) {
      cs.add({txt(dom), txt(name), txt(""), txt(action), txt(""), txt(""), num(5), txt(sql_date(today_ - 500 * kDay)),
              txt(start), num(1), txt("Hours"), num(1), txt("Days"), txt("Any"), txt(""), ts(today_ - 500 * kDay),
              txt("ADMIN"), txt("Classic"), txt(""), txt(""), txt("")});
      domain_schedules_[dom].push_back(name);
    };
    for (const auto& t : kSchedules) add_sched(t.domain, t.name, t.action, t.start);
    for (int i = 1; i <= customers; ++i) {
      std::string d = fmt::format("CUST{:02}", i);
      // The start hours cycle through 20 to 23, so customer 1 starts at 21:00, customer 3 at 23:00
      // and customer 4 at 20:00.
      add_sched(d, "NIGHTLY", "INCREMENTAL", fmt::format("{:02}:00:00", 20 + i % 4));
    }

    // command is the text a user sees in the schedule. activity, source and target go into a table
    // of their own, so the kind of work and its pools need not be parsed out of that text.
    struct AdminT {
      const char* name;
      const char* command;
      const char* start;
      const char* activity;
      const char* source;
      const char* target;
    };
    // The times form a daily sequence: expiration, pool backups, migration, database backup, then
    // reclamation. update_gauges() imitates the effect of two of them, with the disk pool draining
    // from 8:00 and the archive log dropping at 10:00. Moving those starts means moving the
    // curves. The word "offsite" in the last command is what admin_event() searches for to report
    // offsite reclamation.
    std::vector<AdminT> admin = {
        {"EXPIRE_INVENTORY", "expire inventory wait=yes", "06:00:00", "EXPIRATION", "", ""},
        {"BACKUP_STG_DISK", "backup stgpool DISKPOOL COPYPOOL wait=yes", "07:00:00", "STGPOOL BACKUP", "DISKPOOL",
         "COPYPOOL"},
        {"BACKUP_STG_TAPE", "backup stgpool TAPEPOOL COPYPOOL wait=yes", "07:30:00", "STGPOOL BACKUP", "TAPEPOOL",
         "COPYPOOL"},
        {"MIGRATE_DISK", "migrate stgpool DISKPOOL lowmig=0 wait=yes", "08:00:00", "MIGRATION", "DISKPOOL",
         "TAPEPOOL"},
        {"BACKUP_DB", "backup db devclass=LTO7 type=full wait=yes", "10:00:00", "FULL_DBBACKUP", "", ""},
        {"RECLAIM_TAPE", "reclaim stgpool TAPEPOOL threshold=60 wait=yes", "12:00:00", "RECLAMATION", "TAPEPOOL",
         "TAPEPOOL"},
        {"RECLAIM_COPY", "reclaim stgpool COPYPOOL threshold=60 offsitereclaimlimit=2 wait=yes", "13:00:00",
         "OFFSITE RECLAMATION", "COPYPOOL", "COPYPOOL"},
    };
    // Added under the same test that creates the two pools it names.
    if (containers())
      admin.push_back({"PROTECT_DIRPOOL", "protect stgpool DIRPOOL wait=yes", "09:00:00", "STGPOOL PROTECTION",
                       "DIRPOOL", "COPYCONT"});
    Inserter as(db_, "admin_schedules",
                {"schedule_name", "description", "command", "priority", "startdate", "starttime", "duration",
                 "durunits", "period", "perunits", "dayofweek", "expiration", "active", "chg_time", "chg_admin",
                 "sched_style", "enh_month", "dayofmonth", "weekofmonth"});
    Inserter sa(db_, "sim_admin_sched", {"schedule_name", "activity", "source", "target"});
    for (auto& a : admin) {
      as.add({txt(a.name), txt(""), txt(a.command), num(5), txt(sql_date(today_ - 500 * kDay)), txt(a.start),
              num(1), txt("Hours"), num(1), txt("Days"), txt("Any"), txt(""), txt("YES"), ts(today_ - 500 * kDay),
              txt("ADMIN"), txt("Classic"), txt(""), txt(""), txt("")});
      // Both rows carry the same schedule name, which is what joins the visible schedule to its
      // simulated work.
      sa.add({txt(a.name), txt(a.activity), txt(a.source), txt(a.target)});
    }
  }

  // Makes the nodes one by one: kind, name, domain, profile, association, file spaces and
  // occupancy. Within one node the draws come from a single generator in order, so a draw inserted
  // early changes the later values of that node but not those of its neighbours.
  void nodes() {
    Inserter nd(db_, "nodes",
                {"node_name", "platform_name", "domain_name", "pwset_time", "invalid_pw_count", "contact",
                 "compression", "archdelete", "backdelete", "locked", "lastacc_time", "reg_time", "reg_admin",
                 "client_version", "client_release", "client_level", "client_sublevel", "client_os_level",
                 "option_set", "nodetype", "passexp", "keep_mp", "max_mp_allowed", "tcp_name", "tcp_address",
                 "txngroupmax", "session_initiation", "collocgroup_name", "email_address", "deduplication",
                 "repl_state", "repl_mode", "decomm_state", "client_system_architecture", "authentication"});
    Inserter prof(db_, "sim_nodes",
                  {"node_name", "kind", "daily_mb", "files", "fail_milli", "miss_milli", "vm_count", "base_secs"});
    Inserter asc(db_, "associations", {"domain_name", "schedule_name", "node_name", "chg_time", "chg_admin"});
    Inserter fs(db_, "filespaces",
                {"node_name", "filespace_name", "filespace_type", "filespace_id", "filespace_hexname",
                 "filespace_unicode", "capacity", "pct_util", "backup_start", "backup_end"});
    Inserter oc(db_, "occupancy",
                {"node_name", "type", "filespace_name", "stgpool_name", "num_files", "physical_mb", "logical_mb",
                 "reporting_mb", "filespace_id"});
    Inserter ao(db_, "auditocc",
                {"node_name", "backup_mb", "backup_copy_mb", "archive_mb", "archive_copy_mb", "spacemg_mb",
                 "spacemg_copy_mb", "total_mb"});
    // How many nodes of each kind exist so far. It supplies the number in the name, so the first
    // Linux node is LNX0001 whatever was made before it.
    std::map<NodeKind, int> counter;
    int customers = 0;
    for (auto& d : domains_)
      if (d.rfind("CUST", 0) == 0) ++customers;
    for (int i = 0; i < o_.nodes; ++i) {
      SimRandom r(hash_of({o_.seed, 10, static_cast<uint64_t>(i)}));
      double pick = r.unit(), acc = 0;
      const KindSpec* k = &kKinds[0];
      // Finds the kind whose stretch of the running sum holds the pick. A pick of 0.65 passes 0.33
      // and 0.61 and stops at 0.69, which makes a Unix node.
      for (const auto& launch : kKinds) {
        acc += launch.share;
        if (pick < acc) {
          k = &launch;
          break;
        }
      }
      const int number = ++counter[k->kind];
      std::string name = html_special_node_name(k->kind, number, fmt::format("{}{:04}", k->prefix, number));
      std::string domain = k->domain;
      // About half of the Windows and Linux file nodes move to a customer domain; the other kinds
      // stay in the domain from the table. This must happen before the profile and the
      // association, which both use the final domain.
      if (customers && (k->kind == NodeKind::FileWin || k->kind == NodeKind::FileLinux) && r.chance(0.5))
        domain = fmt::format("CUST{:02}", 1 + static_cast<int>(r.range(0, customers - 1)));
      NodeProfile p = default_profile(o_.seed, name, domain, k->platform);
      // The kind drawn from the table replaces whatever the default profile holds, so the profile
      // row, the file spaces below and the simulated sessions follow the same kind.
      p.kind = k->kind;
      // Between 3 and 15 virtual machines. The count sets the number of file spaces below, and
      // client_event() writes one extended summary row for each machine.
      if (k->kind == NodeKind::VmDatamover || k->kind == NodeKind::HyperV) p.vm_count = static_cast<int>(r.range(3, 15));
      if (k->kind == NodeKind::Sql || k->kind == NodeKind::Oracle) p.daily_mb *= 4;
      if (k->kind == NodeKind::Nas) p.daily_mb *= 6;
      bool dormant = r.chance(0.03);  // left registered, no schedule, not seen for weeks
      int owner = static_cast<int>(r.range(0, 9));
      // An active node was last seen 1 to 20 hours ago, a dormant one 10 to 90 days ago. finish()
      // later moves the time forward for nodes with a successful scheduled backup. Dormant nodes
      // get no association, so they keep the old date.
      SimSeconds lastacc = dormant ? now_ - r.range(10, 90) * kDay : now_ - r.range(1, 20) * 3600;
      int cv = k->kind == NodeKind::Standard ? 7 : 8;
      nd.add({txt(name), txt(k->platform), txt(domain), ts(today_ - r.range(30, 400) * kDay), num(0),
              txt(kOwners[owner]), txt(r.chance(0.3) ? "Yes" : "Client"), txt("Yes"), txt("Yes"),
              txt(r.chance(0.02) ? "Yes" : "No"), ts(lastacc), ts(today_ - r.range(100, 1500) * kDay), txt("ADMIN"),
              num(cv), num(1), num(cv == 8 ? 10 : 6), num(0), txt(k->os), txt(""),
              txt(k->kind == NodeKind::Nas ? "NAS" : "CLIENT"), null(), txt("No"), num(1),
              txt(fmt::format("{}.example.com", name)), txt(fmt::format("10.{}.{}.{}", 10 + i / 65000, i / 250 % 250, 1 + i % 250)),
              num(0), txt("ClientOrServer"), txt(""), txt(kOwnerMail[owner]), txt("ServerOnly"), txt("NONE"),
              txt("NONE"), null(), txt("x64"), txt("Local")});
      prof.add({txt(name), txt(kind_name(p.kind)), num(p.daily_mb), num(p.files), num(p.fail_milli),
                num(p.miss_milli), num(p.vm_count), num(p.base_secs)});
      if (!dormant) {
        // The lookup adds an empty list for a domain without schedules. The test below matters
        // because the draw runs from 0 to size - 1, which would be 0 to -1 for an empty list.
        auto& sch = domain_schedules_[domain];
        if (!sch.empty())
          asc.add({txt(domain), txt(sch[static_cast<size_t>(r.range(0, static_cast<int64_t>(sch.size()) - 1))]),
                   txt(name), ts(today_ - 400 * kDay), txt("ADMIN")});
      }
      // File spaces and their occupancy.
      std::vector<std::pair<std::string, std::string>> spaces;  // name, type
      // The order in the list decides the file space number, which starts at 1 and is also written
      // into the occupancy rows. A kind without a case here would get no file spaces, no occupancy
      // and an audit row of zeros.
      switch (k->kind) {
        case NodeKind::FileWin:
        case NodeKind::Standard:
          spaces = {{fmt::format("\\\\{}\\c$", upper_ascii(name)), "NTFS"},
                    {fmt::format("\\\\{}\\d$", upper_ascii(name)), "NTFS"}};
          if (r.chance(0.3)) spaces.push_back({"SYSTEM STATE", "VSS"});
          break;
        case NodeKind::FileLinux:
          spaces = {{"/", "EXT4"}, {"/home", "XFS"}, {"/var", "XFS"}};
          // The second Linux node gets the special file space. Going second keeps it off servers
          // with a single Linux node.
          if (counter[k->kind] == 2) spaces.push_back({kHtmlSpecialSpace, "XFS"});
          break;
        case NodeKind::Unix: spaces = {{"/", "JFS2"}, {"/usr", "JFS2"}, {"/data", "JFS2"}}; break;
        case NodeKind::Sql: spaces = {{fmt::format("{}\\meta\\0000", upper_ascii(name)), "API:SqlData"},
                                      {fmt::format("{}\\data\\0001", upper_ascii(name)), "API:SqlData"}};
          break;
        case NodeKind::Oracle: spaces = {{"/adsmorc", "API:ORACLE"}}; break;
        case NodeKind::VmDatamover:
          // The machine name, node name plus VM and two digits, is built the same way in
          // client_event(), so a file space and the backup rows of its machine can be matched, as
          // with VMDM0001VM01.
          for (int v = 1; v <= p.vm_count; ++v) spaces.push_back({fmt::format("\\VMFULL-{}VM{:02}", name, v), "API:TSMVM"});
          break;
        case NodeKind::HyperV:
          for (int v = 1; v <= p.vm_count; ++v)
            spaces.push_back({fmt::format("\\Hyper-V\\{{{:08X}-4C1D-9A2E-{:012X}}}\\{}VM{:02}\\Disk0\\",
                                          static_cast<unsigned>(hash_of({o_.seed, static_cast<uint64_t>(i), static_cast<uint64_t>(v)}) & 0xFFFFFFFF),
                                          static_cast<unsigned long long>(i * 100 + v), name, v),
                              "API:TSM HyperV"});
          break;
        case NodeKind::Nas: spaces = {{"/vol/vol0", "WAFL"}, {"/vol/data01", "WAFL"}}; break;
      }
      int64_t total_mb = 0;
      int fsid = 0;
      for (auto& [fname, ftype] : spaces) {
        ++fsid;
        // A stream per file space, so the size of one does not depend on how many draws another
        // one used.
        SimRandom fr(hash_of({o_.seed, 20, static_cast<uint64_t>(i), static_cast<uint64_t>(fsid)}));
        double cap_mb = static_cast<double>(fr.range(20, 2000)) * 1024;
        double pct = fr.range(150, 950) / 10.0;
        SimSeconds bend = dormant ? lastacc : now_ - fr.range(2, 30) * 3600;
        // File spaces written through the client API report no capacity and no fill, so both are
        // stored as 0 and the space is marked as not Unicode.
        bool api = ftype.rfind("API", 0) == 0;
        fs.add({txt(name), txt(fname), txt(ftype), num(fsid), txt(""), txt(api ? "No" : "Yes"),
                api ? dec(0) : dec(cap_mb), api ? dec(0) : dec(pct), ts(bend - p.base_secs), ts(bend)});
        // The stored data is 20 to 120 days' worth of the daily amount, split evenly over the file
        // spaces, with at least 10 MB. For 900 MB a day, three spaces and a draw of 60 that is 900
        // * 60 / 3 = 18000 MB. The divisor cannot be zero, since the loop runs only when there is
        // a space.
        double logical = std::max(10.0, p.daily_mb * fr.range(20, 120) / static_cast<double>(spaces.size()));
        int64_t files = std::max<int64_t>(10, p.files / static_cast<int64_t>(spaces.size()));
        // With container pools about half of the spaces land in DIRPOOL, and the rest split 60 to
        // 40 between tape and file. Without them the first test ends early and takes no draw, so
        // the same seed gives other figures on an older level.
        std::string primary = containers() && fr.chance(0.5) ? "DIRPOOL" : (fr.chance(0.6) ? "TAPEPOOL" : "FILEPOOL");
        double physical = primary == "DIRPOOL" ? logical * 0.55 : logical;
        oc.add({txt(name), txt("Bkup"), txt(fname), txt(primary), num(files), dec(physical), dec(logical),
                dec(logical * 1.05), num(fsid)});
        // The copy matches the primary row in size and file count, and its pool follows from the
        // primary one: container data is copied to COPYCONT, everything else to COPYPOOL.
        oc.add({txt(name), txt("Bkup"), txt(fname), txt(primary == "DIRPOOL" ? "COPYCONT" : "COPYPOOL"), num(files),
                dec(physical), dec(logical), dec(logical * 1.05), num(fsid)});
        total_mb += static_cast<int64_t>(logical);
        // Oracle and Unix nodes also hold archives, a fifth of the logical size and a tenth of the
        // files, in their first file space only. extras() gives the same two kinds a nightly
        // archive session.
        if ((k->kind == NodeKind::Oracle || k->kind == NodeKind::Unix) && fsid == 1) {
          oc.add({txt(name), txt("Arch"), txt(fname), txt("TAPEPOOL"), num(files / 10), dec(logical / 5),
                  dec(logical / 5), dec(logical / 5), num(fsid)});
          total_mb += static_cast<int64_t>(logical / 5);
        }
      }
      ao.add({txt(name), num(total_mb), num(total_mb), num(0), num(0), num(0), num(0), num(total_mb * 2)});
    }
  }

  void admins() {
    Inserter ad(db_, "admins",
                {"admin_name", "lastacc_time", "pwset_time", "contact", "locked", "invalid_pw_count", "system_priv",
                 "policy_priv", "storage_priv", "analyst_priv", "operator_priv", "client_access", "client_owner",
                 "reg_time", "reg_admin", "passexp", "email_address", "authentication"});
    bool first = true;
    // Order matters: the first administrator in the options gets system privilege. create_server()
    // refuses an empty list, so there is always one who has it.
    for (auto& [name, pw] : o_.admins) {
      std::string u = upper_ascii(name);
      ad.add({txt(u), ts(now_ - 3600), ts(today_ - 20 * kDay), txt(""), txt("No"), num(0), txt(first ? "Yes" : "No"),
              txt(first ? "" : "**Included with system privilege**"), txt(""), txt(first ? "" : "Yes"), txt(""),
              txt(""), txt(""), ts(today_ - 900 * kDay), txt("SERVER_CONSOLE"), null(), txt(""), txt("Local")});
      // The password is not part of the row above. It is set separately under the upper-case name,
      // which must be the same text as in the row.
      s_.set_admin_password(u, pw);
      first = false;
    }
  }

  void misc() {
    Inserter op(db_, "options", {"option_name", "option_value"});
    for (auto [n, v] : std::vector<std::pair<const char*, const char*>>{
             {"DevConfig", "/tsm/config/devconfig.out"}, {"VolumeHistory", "/tsm/config/volhist.out"},
             {"CommMethod", "TCPIP"}, {"TcpPort", "1500"}, {"ActiveLogSize", "32768"},
             {"ActiveLogDirectory", "/tsm/actlog"}, {"ArchiveLogDirectory", "/tsm/archlog"},
             {"ExpInterval", "0"}, {"MaxSessions", "100"}})
      op.add({txt(n), txt(v)});
    Inserter sc(db_, "scripts", {"name", "line", "command", "description", "chg_time", "chg_admin"});
    sc.add({txt("Q_DAILY"), num(1), txt("query status"), txt("Daily status check"), ts(today_ - 100 * kDay), txt("ADMIN")});
    sc.add({txt("Q_DAILY"), num(5), txt("select node_name,domain_name from nodes where locked='Yes'"), txt(""),
            ts(today_ - 100 * kDay), txt("ADMIN")});
    sc.add({txt("Q_EVENTS"), num(1), txt("query event * * begindate=-1 enddate=-1 begintime=00:00 endtime=23:59"),
            txt("Yesterday's events"), ts(today_ - 100 * kDay), txt("ADMIN")});
    Inserter vh(db_, "volhistory",
                {"date_time", "unique", "type", "backup_series", "backup_operation", "volume_seq", "devclass",
                 "volume_name", "location", "command"});
    // Three backup sets, 37, 44 and 51 days old. delete_history() removes only database backup
    // types from this table, so these rows outlast the retention.
    for (int i = 1; i <= 3; ++i)
      vh.add({ts(today_ - (30 + 7 * i) * kDay + 11 * 3600), num(0), txt("BACKUPSET"), null(), null(), num(1),
              txt("LTO7"), txt(fmt::format("B{:05}L7", i)), txt(i == 1 ? "OFFSITE VAULT" : ""), txt("")});
  }
};

// The history rows of one window of time, (from, to].
class HistoryFiller {
 public:
  // The plan is kept by reference and must outlive the filler. The four inserters are prepared
  // once for the whole window, since a long window writes many rows through them.
  HistoryFiller(SimServer& s, const ServerPlan& p, SimSeconds from, SimSeconds to)
      : db_(s.db()), p_(p), from_(from), to_(to), df_(s.date_format()),
        ev_(db_, "events",
            {"scheduled_start", "actual_start", "domain_name", "schedule_name", "node_name", "status", "result",
             "reason", "completed"}),
        su_(db_, "summary",
            {"start_time", "end_time", "activity", "number", "entity", "commmeth", "address", "schedule_name",
             "examined", "affected", "failed", "bytes", "idle", "mediaw", "processes", "successful", "volume_name",
             "drive_name", "library_name", "last_use", "comm_wait", "num_offsite_vols", "activity_type",
             "activity_details"}),
        sx_(db_, "summary_extended",
            {"start_time", "end_time", "activity", "number", "entity", "commmeth", "address", "schedule_name",
             "examined", "affected", "failed", "bytes", "bytes_protected", "bytes_written", "dedup_savings",
             "comp_savings", "idle", "mediaw", "processes", "successful", "sub_entity", "activity_type",
             "activity_details"}),
        al_(db_, "actlog",
            {"date_time", "msgno", "severity", "message", "originator", "nodename", "schedname", "domainname",
             "sessid", "servername", "sessionid", "process"}) {
    for (const auto& n : p_.nodes) node_names_.push_back(n.name);
  }

  void run() {
    // Starts one day before the window, because work scheduled late in the evening can end after
    // midnight. For a window from 03:00 to 09:00 on Tuesday, Monday's 23:30 backup that ends at
    // 03:20 belongs in it. Days may be visited again in a later call: in() keeps out what lies
    // outside the window, provided the planner gives the same event for the same day.
    for (SimSeconds day = day_start(from_) - kDay; day <= to_; day += kDay) {
      for (const auto& a : p_.associations) client_event(p_.nodes[static_cast<size_t>(a.node)],
                                                         p_.schedules[static_cast<size_t>(a.sched)], day);
      for (const auto& a : p_.admin_schedules) admin_event(a, day);
      extras(day);
      for (const ConsoleLine& l : daily_console_lines(p_.seed, day, node_names_))
        log(l.t, l.msgno, l.severity, l.text, "SERVER", l.node);
    }
    // Must follow the loop, because it writes the newest backup times collected over the days.
    finish();
  }

 private:
  // Must stay declared before the inserters, because members are initialized in the order of
  // declaration and the inserters prepare their statements on this connection.
  sqlite3* db_;
  const ServerPlan& p_;
  SimSeconds from_, to_;
  ServerDateFormat df_;
  Inserter ev_, su_, sx_, al_;
  std::vector<std::string> node_names_;
  // The newest successful scheduled backup of each node in this window; finish() copies it to the
  // node and its file spaces.
  std::map<std::string, std::pair<SimSeconds, SimSeconds>> last_backup_;  // node -> start, end
  SimSeconds last_dbbackup_ = 0;

  // The start is excluded and the end included. advance() uses the end of one window as the start
  // of the next, so a row at exactly 12:00:00 between two windows is written by the first and not
  // again by the second.
  bool in(SimSeconds t) const { return t > from_ && t <= to_; }

  // Checks the time itself, so callers may log the start and the end of a job without asking which
  // of them lies in the window. Empty node, schedule and domain texts become null, and the session
  // number fills both session columns.
  void log(SimSeconds t, int msgno, char sev, const std::string& text, const std::string& orig,
           const std::string& node = "", const std::string& sched = "", const std::string& domain = "",
           int64_t sess = 0, int64_t process = 0) {
    if (!in(t)) return;
    al_.add({ts(t), num(msgno), txt(std::string(1, sev)), txt(text), txt(orig), node.empty() ? null() : txt(node),
             sched.empty() ? null() : txt(sched), domain.empty() ? null() : txt(domain), num(sess), txt(""),
             num(sess), num(process)});
  }

  // Writes all traces of one node's scheduled backup on one day: event row, session start, summary
  // rows, client messages and the closing message. They come from one planned event, so status,
  // times and session number agree across the tables.
  void client_event(const NodeProfile& n, const ClientSched& s, SimSeconds day) {
    if (!runs_on(s, day)) return;
    PlannedEvent e = plan_client_event(p_, n, s, day);
    // An event also counts when just its start is in the window. If a backup runs from 22:00 to
    // 22:40 and the window ends at 22:20, this call writes the session start and the next one
    // writes the rest. The test on e.actual keeps out the zero time of an event that never
    // started.
    if (!in(e.appear) && !(e.actual && in(e.actual))) return;
    std::string when = format_server_datetime(e.scheduled, df_);
    if (in(e.appear)) {
      ev_.add({ts(e.scheduled), ts(e.actual), txt(s.domain), txt(s.name), txt(n.name), txt(e.status),
               e.status == "Missed" ? null() : num(e.result), e.reason.empty() ? null() : txt(e.reason),
               ts(e.completed)});
    }
    // A missed event has no session, so it ends here with its warning, before anything that uses a
    // start time or a session number.
    if (e.status == "Missed") {
      log(e.appear, 2578, 'W',
          fmt::format("ANR2578W Schedule {} in domain {} for node {} has missed its scheduled start up window.", s.name,
                      s.domain, n.name),
          "SERVER", n.name, s.name, s.domain);
      return;
    }
    log(e.actual, 406, 'I',
        fmt::format("ANR0406I Session {} started for node {} ({}) (Tcp/Ip {}).", e.session, n.name, n.platform,
                    n.name + ".example.com"),
        "SERVER", n.name, s.name, s.domain, e.session);
    // The session start above has its own time. The rest belongs to the event's outcome and waits
    // for the window in which the event row appears; without this return the summary row would be
    // written twice.
    if (!in(e.appear)) return;
    bool ok = e.status == "Completed";
    std::string activity = n.kind == NodeKind::Nas ? "NAS Backup" : "BACKUP";
    su_.add({ts(e.actual), ts(e.completed), txt(activity), num(e.session), txt(n.name), txt("Tcp/Ip"),
             txt(fmt::format("{}.example.com:{}", n.name, 50000 + e.session % 10000)), txt(s.name), num(e.examined),
             num(e.affected), num(e.failed), num(e.bytes), num(e.idle), num(e.mediaw), num(1), txt(ok ? "YES" : "NO"),
             txt(""), txt(""), txt(""), txt(""), num(0), num(0), txt(n.kind == NodeKind::VmDatamover ? "Incremental" : ""),
             txt("")});
    if (n.kind == NodeKind::VmDatamover || n.kind == NodeKind::HyperV) {
      for (int v = 1; v <= n.vm_count; ++v) {
        SimRandom r(hash_of({p_.seed, n.key, static_cast<uint64_t>(v), static_cast<uint64_t>(day / kDay)}));
        // The machines take equal turns within the session. For three machines in 600 seconds they
        // run from 0 to 200, 200 to 400 and 400 to 600. Multiplying before dividing makes the last
        // one end exactly with the session.
        SimSeconds start = e.actual + (e.completed - e.actual) * (v - 1) / n.vm_count;
        SimSeconds end = e.actual + (e.completed - e.actual) * v / n.vm_count;
        // In a successful session every machine succeeds. In any other, each has a 60 percent
        // chance of having worked, so a failed session can still show good machines.
        bool vok = ok || r.chance(0.6);
        // Bytes and object counts are divided evenly and the remainder is dropped. The count
        // cannot be zero here, since the loop runs only when there is a machine.
        int64_t b = e.bytes / n.vm_count;
        sx_.add({ts(start), ts(end), txt("BACKUP"), num(e.session), txt(n.name), txt("Tcp/Ip"), txt(""), txt(s.name),
                 num(e.examined / n.vm_count), num(e.affected / n.vm_count), num(vok ? 0 : 1), num(b), num(b),
                 num(b / 2), num(b / 3), num(b / 10), num(0), num(0), num(1), txt(vok ? "YES" : "NO"),
                 txt(fmt::format("{}VM{:02}", n.name, v)), txt("Incremental Forever - Incremental"),
                 txt(n.kind == NodeKind::VmDatamover ? "VMware" : "Hyper-V")});
      }
    }
    std::string sess = fmt::format(" (SESSION: {})", e.session);
    // The session's average rate in KB per second, multiplied by 3.1. One GiB in 1000 seconds is
    // 1048.576 KB/sec and is shown as 3,250.59. Counting at least one second avoids a division by
    // zero for a session that ends as it starts.
    double rate = e.bytes / 1024.0 / std::max<SimSeconds>(1, e.completed - e.actual) * 3.1;
    log(e.completed, 4966, 'I', fmt::format("ANE4966I Network data transfer rate:          {} KB/sec{}",
                                            with_commas(rate, 2), sess),
        "CLIENT", n.name, s.name, s.domain, e.session);
    if (p_.tsmvers >= 630) {
      // A stream of its own, so that servers below this level, which skip the draw, get the same
      // figures elsewhere.
      SimRandom r(hash_of({p_.seed, n.key, 4981, static_cast<uint64_t>(day / kDay)}));
      log(e.completed, 4981, 'I',
          fmt::format("ANE4981I Deduplication reduction:            {}%{}", with_commas(r.range(0, 8000) / 100.0, 2), sess),
          "CLIENT", n.name, s.name, s.domain, e.session);
    }
    // Objects the client could not back up, by name; client machines write the names, some
    // with characters a page must escape.
    if (!ok || e.failed > 0) {
      static const char* const kLocked[] = {"/data/app/report <draft>.txt", "/home/o'brien/notes & todo.txt",
                                            "C:\\Users\\Public\\it's locked.pst", "/var/lib/db/table0001.ibd"};
      // The session number picks the first name and the remainder wraps around: session 7 starts
      // at index 3 and goes on with index 0. The lines are stamped 6 seconds before the end, so
      // they sort ahead of the closing message.
      const int64_t first = e.session % 4;
      for (int64_t k = 0; k < (ok ? 1 : 2); ++k)
        log(e.completed - 6, 4987, 'E',
            fmt::format("ANE4987E Error processing '{}': the object is in use by another process{}",
                        kLocked[(first + k) % 4], sess),
            "CLIENT", n.name, s.name, s.domain, e.session);
    }
    if (ok) {
      log(e.completed, 2507, 'I',
          fmt::format("ANR2507I Schedule {} for domain {} started at {} for node {} completed successfully at {}.",
                      s.name, s.domain, when, n.name, format_server_datetime(e.completed, df_)),
          "SERVER", n.name, s.name, s.domain, e.session);
      auto& lb = last_backup_[n.name];
      // Keeps the newest backup, as a node may have more than one in the window. A node seen for
      // the first time starts with zero times, so its first backup always wins.
      if (e.completed > lb.second) lb = {e.actual, e.completed};
    } else {
      log(e.completed - 5, 4005, 'E',
          fmt::format("ANE4005E Error processing '/data/app/lock{:04}.db': file not found{}", e.session % 10000, sess),
          "CLIENT", n.name, s.name, s.domain, e.session);
      log(e.completed, 2579, 'E',
          fmt::format("ANR2579E Schedule {} in domain {} for node {} failed (return code {}).", s.name, s.domain,
                      n.name, e.result),
          "SERVER", n.name, s.name, s.domain, e.session);
    }
  }

  // The activity name written to the summary table. Offsite reclamation has no value of its own
  // here; admin_event() replaces the text when the command says so. The empty text for Other is
  // not written, because admin_event() returns before using it.
  static const char* activity_text(AdminActivity a) {
    switch (a) {
      case AdminActivity::Expiration: return "EXPIRATION";
      case AdminActivity::StgpoolBackup: return "STGPOOL BACKUP";
      case AdminActivity::Protection: return "STGPOOL PROTECTION";
      case AdminActivity::Migration: return "MIGRATION";
      case AdminActivity::DbBackup: return "FULL_DBBACKUP";
      case AdminActivity::Reclamation: return "RECLAMATION";
      case AdminActivity::Other: return "";
    }
    return "";
  }

  static const char* process_text(AdminActivity a, const std::string& command) {
    switch (a) {
      case AdminActivity::Expiration: return "EXPIRE INVENTORY";
      case AdminActivity::StgpoolBackup: return "BACKUP STORAGE POOL";
      case AdminActivity::Protection: return "PROTECT STORAGE POOL";
      case AdminActivity::Migration: return "MIGRATION";
      case AdminActivity::DbBackup: return "DATABASE BACKUP";
      case AdminActivity::Reclamation:
        return command.find("offsite") != std::string::npos ? "SPACE RECLAMATION" : "SPACE RECLAMATION";
      case AdminActivity::Other: return "COMMAND";
    }
    return "COMMAND";
  }

  // Writes the traces of one administrative schedule on one day. The event row depends on when it
  // appears, while the console lines are each checked by their own time, so a process running
  // across the end of a window has its start logged in one call and its end in the next.
  void admin_event(const AdminSched& a, SimSeconds day) {
    PlannedEvent e = plan_admin_event(p_, a, day);
    if (in(e.appear))
      ev_.add({ts(e.scheduled), ts(e.actual), null(), txt(a.name), null(), txt(e.status), num(e.result),
               txt(e.reason), ts(e.completed)});
    std::string proc = process_text(a.activity, a.command);
    log(e.actual, 984, 'I',
        fmt::format("ANR0984I Process {} for {} started in the BACKGROUND at {}.", e.session, proc,
                    format_server_time(e.actual, df_)),
        "SERVER", "", "", "", 0, e.session);
    bool ok = e.status == "Completed";
    log(e.completed, 985, ok ? 'I' : 'E',
        fmt::format("ANR0985I Process {} for {} running in the BACKGROUND completed with completion state {} at {}.",
                    e.session, proc, ok ? "SUCCESS" : "FAILURE", format_server_time(e.completed, df_)),
        "SERVER", "", "", "", 0, e.session);
    // Expiration and pool protection mount no tape here, and Other is unknown work. This runs
    // before the return below because a mount can fall in this window while the event itself
    // appears in a later one.
    if (a.activity != AdminActivity::Other && a.activity != AdminActivity::Expiration &&
        a.activity != AdminActivity::Protection)
      mount_lines(e, a);
    if (!in(e.appear) || a.activity == AdminActivity::Other) return;
    std::string activity = activity_text(a.activity);
    bool offsite = a.command.find("offsite") != std::string::npos;
    if (offsite) activity = "OFFSITE RECLAMATION";
    // Shown as "DISKPOOL -> COPYPOOL". Work without a source pool, such as the database backup,
    // gets null instead.
    std::string entity = a.source.empty() ? "" : a.source + " -> " + a.target;
    // Other has already returned, so this selects the same activities as the test for the mount
    // lines. Tape work also gets 45 seconds of media wait.
    bool tape = a.activity != AdminActivity::Expiration && a.activity != AdminActivity::Protection;
    int64_t bytes = a.activity == AdminActivity::Expiration ? 0 : e.bytes;
    su_.add({ts(e.actual), ts(e.completed), txt(activity), num(e.session), entity.empty() ? null() : txt(entity),
             null(), null(), txt(a.name), num(e.examined), num(e.affected), num(ok ? 0 : 1), num(bytes), num(0),
             num(tape ? 45 : 0), num(1), txt(ok ? "YES" : "NO"), txt(""), txt(""), txt(""), txt(""), num(0),
             num(offsite ? 2 : 0), txt(""), txt("")});
    if (tape) tape_mounts(e, a);
    // Only a successful database backup counts as the last one and leaves a volume in the history.
    // The label is built from the day number, so each day's backup has its own.
    if (a.activity == AdminActivity::DbBackup && ok) {
      last_dbbackup_ = std::max(last_dbbackup_, e.completed);
      Inserter vh(db_, "volhistory",
                  {"date_time", "unique", "type", "backup_series", "backup_operation", "volume_seq", "devclass",
                   "volume_name", "location", "command"});
      vh.add({ts(e.completed), num(0), txt("BACKUPFULL"), num(day / kDay % 10000), num(0), num(1), txt("LTO7"),
              txt(fmt::format("D{:05}L7", day / kDay % 100000)), txt(""), txt("")});
    }
  }

  // The console's mount and dismount lines of a tape process (each logged in its own window).
  void mount_lines(const PlannedEvent& e, const AdminSched& a) {
    // The seed uses the scheduled time, which is fixed for the event, and not the window. The
    // mount and the dismount line may be written by different calls and must still name the same
    // volume and drive.
    SimRandom r(hash_of({p_.seed, text_hash(a.name.c_str()), static_cast<uint64_t>(e.scheduled), 6}));
    const int64_t drive = r.range(1, 2);
    const std::string vol = fmt::format("A{:05}L7", r.range(1, 40));
    // Drives count from 1 and their devices from 0, so DR01 is /dev/rmt0.
    const std::string drive_text = fmt::format("DR{:02} (/dev/rmt{})", drive, drive - 1);
    log(e.actual, 8337, 'I', fmt::format("ANR8337I LTO volume {} mounted in drive {}.", vol, drive_text), "SERVER");
    log(e.completed, 8468, 'I',
        fmt::format("ANR8468I LTO volume {} dismounted from drive {} in library LIB1.", vol, drive_text), "SERVER");
  }

  void tape_mounts(const PlannedEvent& e, const AdminSched& a) {
    // Stream 5, where the console lines use 6, so a change to one set of draws leaves the other
    // alone.
    SimRandom r(hash_of({p_.seed, text_hash(a.name.c_str()), static_cast<uint64_t>(e.scheduled), 5}));
    int mounts = static_cast<int>(r.range(1, 3));
    for (int m = 0; m < mounts; ++m) {
      // One to three mounts fill the process without gaps. With two mounts in 600 seconds, the
      // first lasts from 0 to 300 and the second from 300 to 600.
      SimSeconds start = e.actual + (e.completed - e.actual) * m / mounts;
      SimSeconds end = e.actual + (e.completed - e.actual) * (m + 1) / mounts;
      su_.add({ts(start), ts(end), txt("TAPE MOUNT"), num(0), null(), null(), null(), null(), num(0), num(0), num(0),
               num(0), num(0), num(0), num(0), txt("YES"), txt(fmt::format("A{:05}L7", r.range(1, 40))),
               txt(fmt::format("DR{:02}", r.range(1, 2))), txt("LIB1"), txt("Data"), num(0), num(0), txt(""), txt("")});
    }
  }

  // Occasional restores and the nightly archives of database nodes.
  void extras(SimSeconds day) {
    for (const auto& n : p_.nodes) {
      SimRandom r(hash_of({p_.seed, n.key, static_cast<uint64_t>(day / kDay), 11}));
      if (n.kind == NodeKind::Oracle || n.kind == NodeKind::Unix) {
        // Starts between 3:00 and 3:30 and lasts 1 to 20 minutes. The row is written in the window
        // that holds its end.
        SimSeconds start = day + 3 * 3600 + r.range(0, 1800);
        SimSeconds end = start + r.range(60, 1200);
        if (in(end))
          su_.add({ts(start), ts(end), txt("ARCHIVE"), num(r.range(1000, 999999)), txt(n.name), txt("Tcp/Ip"), txt(""),
                   txt(""), num(r.range(10, 500)), num(r.range(10, 500)), num(0), num(r.range(100, 20000) * kMB / 10),
                   num(0), num(0), num(1), txt("YES"), txt(""), txt(""), txt(""), txt(""), num(0), num(0), txt(""),
                   txt("")});
      }
      // One chance in a hundred per node and day, so 100 nodes give about one restore a day. It
      // starts between 14:00 and 16:00, away from the nightly backups.
      if (r.chance(0.01)) {
        SimSeconds start = day + 14 * 3600 + r.range(0, 7200);
        SimSeconds end = start + r.range(60, 3600);
        if (in(end))
          su_.add({ts(start), ts(end), txt(r.chance(0.8) ? "RESTORE" : "RETRIEVE"), num(r.range(1000, 999999)),
                   txt(n.name), txt("Tcp/Ip"), txt(""), txt(""), num(r.range(1, 5000)), num(r.range(1, 5000)), num(0),
                   num(r.range(1, 50000) * kMB / 10), num(r.range(0, 30)), num(r.range(0, 300)), num(1), txt("YES"),
                   txt(""), txt(""), txt(""), txt(""), num(0), num(0), txt(""), txt("")});
      }
    }
  }

  void finish() {
    // The last condition lets the times only move forward, so filling an older stretch cannot
    // overwrite a newer access or backup. A node without any time yet is covered by the null test.
    Statement nodes(db_, "UPDATE nodes SET lastacc_time = ? WHERE node_name = ? AND (lastacc_time IS NULL OR lastacc_time < ?)");
    Statement fsu(db_,
                  "UPDATE filespaces SET backup_start = ?, backup_end = ? WHERE node_name = ? AND (backup_end IS NULL "
                  "OR backup_end < ?)");
    for (auto& [node, t] : last_backup_) {
      nodes.run({ts(t.second), txt(node), ts(t.second)});
      fsu.run({ts(t.first), ts(t.second), txt(node), ts(t.second)});
    }
    // Zero means that no database backup succeeded in this window, and the date already stored is
    // kept.
    if (last_dbbackup_) {
      Statement db(db_, "UPDATE db SET last_backup_date = ?");
      db.run({ts(last_dbbackup_)});
    }
  }
};

// Figures that follow the time of day: log use, the disk pool filling at night.
void update_gauges(SimServer& s, const ServerPlan& p, SimSeconds now) {
  // The time enters in steps of 900 seconds, so calls within the same quarter of an hour get the
  // same random part and the gauges do not jitter from one call to the next.
  SimRandom r(hash_of({p.seed, static_cast<uint64_t>(now / 900), 31}));
  double hour = static_cast<double>(now % kDay) / 3600.0;
  bool night = hour >= 19 || hour < 6;
  // The active log stands at 35 to 50 percent during the nightly backups, from 19:00 to 6:00, and
  // at 8 to 23 percent otherwise.
  double log_pct = (night ? 35 : 8) + r.unit() * 15;
  // The archive log climbs from 40 percent at midnight to 80 just before 10:00, when the database
  // backup is scheduled, and drops to 15. It then gains 2 points an hour and reaches 43 by
  // midnight.
  double arch_pct = hour < 10 ? 40 + hour * 4 : 15 + (hour - 10) * 2;
  // Used and free space are computed from the stored totals, never from the previous used values,
  // so repeated calls do not drift. The log percentage is bound twice so that used and free add up
  // to the total.
  Statement lg(s.db(),
               "UPDATE log SET used_space_mb = CAST(total_space_mb * ? / 100 AS INTEGER), free_space_mb = total_space_mb - "
               "CAST(total_space_mb * ? / 100 AS INTEGER), pct_utilized = ?, archlog_used_fs_mb = round(archlog_tol_fs_mb "
               "* ? / 100, 1), archlog_free_fs_mb = archlog_tol_fs_mb - round(archlog_tol_fs_mb * ? / 100, 1)");
  lg.run({dec(log_pct), dec(log_pct), dec(std::round(log_pct * 10) / 10), dec(arch_pct), dec(arch_pct)});
  // The pool fills from 10 percent at 19:00 to 70 at midnight and 94 at 8:00. Migration then
  // drains it by 40 points an hour down to 2, which it reaches at about 10:18. The random part
  // adds up to 4 points, and the clamp keeps the result at 99 or less.
  double disk = hour >= 19 ? 10 + (hour - 19) * 12 : hour < 8 ? 70 + hour * 3 : std::max(2.0, 94 - (hour - 8) * 40);
  disk = std::clamp(disk + r.unit() * 4, 0.0, 99.0);
  Statement sp(s.db(), "UPDATE stgpools SET pct_utilized = ?, pct_migr = ?, migr_running = ? WHERE stgpool_name = 'DISKPOOL'");
  bool migr = hour >= 8 && hour < 10;
  sp.run({dec(std::round(disk * 10) / 10), dec(std::round(disk * 10) / 10), txt(migr ? "Yes" : "No")});
}

// The tables name their time column differently, so cond_time is a format pattern whose {} is
// replaced by the column. A pattern without it, such as 1=1, passes through unchanged and matches
// every row. From the volume history only database backups are removed.
void delete_history(SimServer& s, const std::string& cond_events, const std::string& cond_time) {
  s.exec("DELETE FROM events WHERE " + cond_events);
  for (const char* t : {"summary", "summary_extended"}) s.exec(std::string("DELETE FROM ") + t + " WHERE " + fmt::format(fmt::runtime(cond_time), "end_time"));
  s.exec("DELETE FROM actlog WHERE " + fmt::format(fmt::runtime(cond_time), "date_time"));
  s.exec("DELETE FROM volhistory WHERE type IN ('BACKUPFULL','BACKUPINCR','DBSNAPSHOT') AND " +
         fmt::format(fmt::runtime(cond_time), "date_time"));
}
}  // namespace

// Builds the server in a temporary file beside the target and renames it when complete, so a
// failed build does not leave a half-made database at the target path. The options are checked
// first, before any file is touched. The returned server is opened afresh from its final path.
std::unique_ptr<SimServer> create_server(const std::string& path, const GenOptions& o, SimSeconds now) {
  auto lvl = parse_level(o.level);
  if (!lvl) throw std::runtime_error("level must look like 8.1.10 or 8.1.10.100: " + o.level);
  if (!valid_date_format(o.date_format)) throw std::runtime_error("unknown date format: " + o.date_format);
  if (o.nodes < 0 || o.nodes > 100000) throw std::runtime_error("nodes must be 0 to 100000");
  if (o.admins.empty()) throw std::runtime_error("a server needs an administrator");
  std::string tmp = path + ".tmp";
  {
    // The block closes the database before the files are removed and renamed below.
    auto s = SimServer::create_empty(tmp);
    s->exec("BEGIN");
    Builder(*s, o, now, *lvl).run();
    // Must come before advance(), which begins a transaction of its own; SQLite does not nest
    // BEGIN.
    s->exec("COMMIT");
    advance(*s, now);
    // Moves what is still in the write-ahead log into the main file. Only then can the -wal file
    // be deleted and the main file renamed alone without losing data.
    s->exec("PRAGMA wal_checkpoint(TRUNCATE)");
  }
  std::remove((tmp + "-wal").c_str());
  std::remove((tmp + "-shm").c_str());
  // A log left by an earlier database at this path must not lie beside the new file, where SQLite
  // would take it as belonging to it. A file that does not exist is no error, so the results are
  // ignored.
  std::remove((path + "-wal").c_str());
  std::remove((path + "-shm").c_str());
  if (std::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("cannot rename " + tmp + " to " + path);
  std::string err;
  auto s = SimServer::open(path, err);
  if (!s) throw std::runtime_error("cannot open new server: " + err);
  return s;
}

// Brings the history up to the given time. It is cheap to call often, because most calls end at
// the first test without a lock. Otherwise one transaction adds the new window, drops what is past
// the retention, refreshes the gauges and moves the mark.
void advance(SimServer& s, SimSeconds now) {
  SimSeconds through = s.meta_int("generated_through", now);
  // Under a minute ahead: nothing new. Up to an hour behind (clients whose clocks differ a little):
  // the history stands as it is rather than being made again.
  if (now >= through ? now - through < 60 : through - now <= 3600) return;
  // Takes the write lock at once. Another connection may have advanced the server between the
  // first test and this point, so the mark is read again under the lock; using the old value would
  // write the same window twice.
  s.exec("BEGIN IMMEDIATE");
  try {
    through = s.meta_int("generated_through", now);
    int keep_days = static_cast<int>(s.meta_int("history_days", 30));
    ServerPlan plan = load_plan(s);
    if (now < through && through - now <= 3600) {
      s.exec("COMMIT");
      return;
    }
    if (now < through) {
      // The clock was set back: the history is made again up to the new time.
      delete_history(s, "1=1", "1=1");
      // history_days is how far back the new history reaches. The window then starts there and
      // ends at the new, earlier time.
      through = now - keep_days * kDay;
    }
    if (now - through >= 60 || now == through) {
      // A long pause is made up for no further back than the retention.
      through = std::max(through, now - (keep_days + 1) * kDay);
      HistoryFiller(s, plan, through, now).run();
      // The cut falls on the start of a day, so whole days are dropped. The comparison is between
      // timestamp texts in the form that ts() stored.
      std::string cut = sql_timestamp(day_start(now) - (keep_days + 1) * kDay);
      delete_history(s, "scheduled_start < '" + cut + "'", "{} < '" + cut + "'");
      update_gauges(s, plan, now);
      apply_report_findings(s, now);
      apply_analysis_rows(s, now);
      apply_session_timing(s, now);
      // Written in the same transaction as the rows it accounts for. If anything fails, both are
      // undone and the next call fills the same window again.
      s.set_meta("generated_through", std::to_string(now));
    }
    s.exec("COMMIT");
  } catch (...) {
    // Uses the raw call and ignores its result, so that a failing rollback cannot replace the
    // error being passed on.
    sqlite3_exec(s.db(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
}

}  // namespace qorv::standin
