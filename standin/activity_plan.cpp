// What a simulated server's schedules do on a given day.
#include "standin/activity_plan.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "standin/sim_random.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {
// Seconds since midnight: "06:30" gives 23400. Seconds may be left out, but text without both
// hours and minutes counts as midnight.
SimSeconds parse_hms(const std::string& t) {
  int h = 0, m = 0, s = 0;
  if (std::sscanf(t.c_str(), "%d:%d:%d", &h, &m, &s) < 2) return 0;
  return h * 3600 + m * 60 + s;
}

// Matches any prefix of at least two letters, the fewest that tell Sunday from Saturday and
// Tuesday from Thursday. "Tue" gives 2. Other text gives -1, which makes runs_on use the period
// instead. Sunday must stay 0, as runs_on counts from it.
int day_of_week_index(const std::string& d) {
  static const char* names[] = {"SUNDAY", "MONDAY", "TUESDAY", "WEDNESDAY", "THURSDAY", "FRIDAY", "SATURDAY"};
  std::string u = upper_ascii(d);
  for (int i = 0; i < 7; ++i)
    if (!u.empty() && std::string(names[i]).rfind(u, 0) == 0 && u.size() >= 2) return i;
  return -1;
}

// Whole days since 1970-01-01 for a time in seconds. It picks the weekday and seeds the daily
// events, so any time within one day gives the same number.
int64_t day_number(SimSeconds day) { return day / kDay; }

AdminActivity activity_from_name(const std::string& s) {
  if (s == "EXPIRATION") return AdminActivity::Expiration;
  if (s == "STGPOOL BACKUP") return AdminActivity::StgpoolBackup;
  if (s == "STGPOOL PROTECTION") return AdminActivity::Protection;
  if (s == "MIGRATION") return AdminActivity::Migration;
  if (s == "FULL_DBBACKUP") return AdminActivity::DbBackup;
  // Both kinds of reclamation share one activity, and so one range of durations in
  // plan_admin_event.
  if (s == "RECLAMATION" || s == "OFFSITE RECLAMATION") return AdminActivity::Reclamation;
  return AdminActivity::Other;
}
}  // namespace

std::string kind_name(NodeKind k) {
  switch (k) {
    case NodeKind::FileWin: return "FILEWIN";
    case NodeKind::FileLinux: return "FILELINUX";
    case NodeKind::Unix: return "UNIX";
    case NodeKind::Sql: return "SQL";
    case NodeKind::Oracle: return "ORACLE";
    case NodeKind::VmDatamover: return "VMDM";
    case NodeKind::HyperV: return "HYPERV";
    case NodeKind::Nas: return "NAS";
    case NodeKind::Standard: return "STANDARD";
  }
  // Reached only by a value outside the enumerators.
  return "STANDARD";
}

// Searches through kind_name, so the spellings are kept in one place. The match is exact;
// "STANDARD" is not in the list because it and unknown names both end at the fallback.
NodeKind kind_from_name(const std::string& s) {
  for (NodeKind k : {NodeKind::FileWin, NodeKind::FileLinux, NodeKind::Unix, NodeKind::Sql, NodeKind::Oracle,
                     NodeKind::VmDatamover, NodeKind::HyperV, NodeKind::Nas})
    if (kind_name(k) == s) return k;
  return NodeKind::Standard;
}

NodeProfile default_profile(uint64_t seed, const std::string& name, const std::string& domain,
                            const std::string& platform) {
  NodeProfile n;
  n.name = name;
  n.domain = domain;
  n.platform = platform;
  // The key depends on seed and name alone, so a node keeps its numbers when its domain or
  // platform changes. The draws below come from one sequence: adding or moving one changes those
  // after it.
  n.key = hash_of({seed, text_hash(name.c_str())});
  SimRandom r(n.key);
  // Sizes spread over three orders of magnitude, most nodes small.
  double u = r.unit();
  // Squaring u pulls the exponent down, so small sizes are common: u = 0 gives 200 MB, 0.5 gives
  // 832 MB, and values near 1 approach 60,000 MB.
  n.daily_mb = static_cast<int64_t>(200 * std::pow(300.0, u * u));
  // Multiplied by u again, so nodes with much daily data tend to have more files too.
  n.files = static_cast<int64_t>(20000 + r.unit() * 2000000 * u);
  // One second per 40 MB plus a random share, held between two minutes and five hours.
  n.base_secs = std::clamp<int64_t>(n.daily_mb / 40 + r.range(120, 900), 120, 5 * 3600);
  // Chances in thousandths, compared with a roll of 0 to 999 in plan_client_event.
  n.fail_milli = static_cast<int>(r.range(5, 30));
  n.miss_milli = static_cast<int>(r.range(3, 20));
  if (r.chance(0.04)) n.fail_milli = static_cast<int>(r.range(250, 600));  // a troubled node
  return n;
}

ServerPlan load_plan(const SimServer& server) {
  ServerPlan p;
  p.seed = static_cast<uint64_t>(server.meta_int("seed", 1));
  p.tsmvers = server.level().tsmvers();
  sqlite3* db = server.db();
  // Positions in p.nodes and p.schedules by name, needed to resolve the associations; both lists
  // must therefore be loaded first.
  std::map<std::string, int> node_index, sched_index;
  {
    Statement st(db,
                 "SELECT n.node_name, n.domain_name, n.platform_name, s.kind, s.daily_mb, s.files, s.fail_milli, "
                 "s.miss_milli, s.vm_count, s.base_secs FROM nodes n LEFT JOIN sim_nodes s ON s.node_name = "
                 "n.node_name ORDER BY n.rowid");
    while (st.step()) {
      NodeProfile n = default_profile(p.seed, st.text(0), st.text(1), st.text(2));
      // The left join gives a null kind for a node without a sim_nodes row, which keeps its
      // generated profile. Otherwise the stored numbers replace the generated ones, while the key
      // stays.
      if (!st.is_null(3)) {
        n.kind = kind_from_name(st.text(3));
        n.daily_mb = st.integer(4);
        n.files = st.integer(5);
        n.fail_milli = static_cast<int>(st.integer(6));
        n.miss_milli = static_cast<int>(st.integer(7));
        n.vm_count = static_cast<int>(st.integer(8));
        n.base_secs = st.integer(9);
      }
      // Must come before the push: the size is then the new node's position, and n.name is still
      // intact before the move.
      node_index[n.name] = static_cast<int>(p.nodes.size());
      p.nodes.push_back(std::move(n));
    }
  }
  {
    Statement st(db,
                 "SELECT domain_name, schedule_name, action, starttime, duration, durunits, period, perunits, "
                 "dayofweek FROM client_schedules ORDER BY rowid");
    while (st.step()) {
      ClientSched s;
      s.domain = st.text(0);
      s.name = st.text(1);
      s.action = st.text(2);
      s.start = parse_hms(st.text(3));
      // At least 1, so a zero or negative duration cannot give an empty window.
      int64_t dur = std::max<int64_t>(1, st.integer(4));
      std::string du = upper_ascii(st.text(5));
      // Only the start of the unit is compared, so singular and plural both match: 90 MINUTES
      // gives 5400 seconds. Units other than minutes and days count as hours.
      s.window = du.rfind("MIN", 0) == 0 ? dur * 60 : du.rfind("DAY", 0) == 0 ? dur * kDay : dur * 3600;
      int64_t per = std::max<int64_t>(1, st.integer(6));
      std::string pu = upper_ascii(st.text(7));
      // 2 WEEKS becomes 14 days.
      s.period_days = static_cast<int>(pu.rfind("WEEK", 0) == 0 ? per * 7 : per);
      s.dayofweek = day_of_week_index(st.text(8));
      // The separator keeps pairs apart that would join to the same text, such as "AB" with "C"
      // and "A" with "BC".
      sched_index[s.domain + "\x01" + s.name] = static_cast<int>(p.schedules.size());
      p.schedules.push_back(std::move(s));
    }
  }
  {
    Statement st(db, "SELECT domain_name, schedule_name, node_name FROM associations ORDER BY rowid");
    while (st.step()) {
      auto n = node_index.find(st.text(2));
      auto s = sched_index.find(st.text(0) + "\x01" + st.text(1));
      // An association naming an unknown node or schedule is dropped, so the stored positions can
      // be used without a further check.
      if (n != node_index.end() && s != sched_index.end()) p.associations.push_back({n->second, s->second});
    }
  }
  {
    Statement st(db,
                 "SELECT a.schedule_name, a.command, a.starttime, s.activity, s.source, s.target FROM "
                 "admin_schedules a LEFT JOIN sim_admin_sched s ON s.schedule_name = a.schedule_name WHERE "
                 "a.active = 'YES' ORDER BY a.rowid");
    while (st.step()) {
      AdminSched a;
      a.name = st.text(0);
      a.command = st.text(1);
      a.start = parse_hms(st.text(2));
      a.activity = activity_from_name(st.text(3));
      a.source = st.text(4);
      a.target = st.text(5);
      p.admin_schedules.push_back(std::move(a));
    }
  }
  return p;
}

bool runs_on(const ClientSched& s, SimSeconds day) {
  int64_t dn = day_number(day);
  // Day 0 gives 4, Thursday, and day 3 gives 0, Sunday. Adding 7 before the second remainder keeps
  // days before 1970 in 0..6.
  int dow = static_cast<int>(((dn + 4) % 7 + 7) % 7);  // 1970-01-01 was a Thursday
  // A fixed weekday decides alone; the period is not consulted.
  if (s.dayofweek >= 0) return dow == s.dayofweek;
  // Periods are counted from day 0, not from a schedule's start: with 14 days it runs on days 0,
  // 14, 28 and so on.
  return s.period_days <= 1 || dn % s.period_days == 0;
}

PlannedEvent plan_client_event(const ServerPlan& p, const NodeProfile& n, const ClientSched& s, SimSeconds day) {
  PlannedEvent e;
  // Seeded by server, node, schedule and day, so asking again for the same event gives the same
  // answer and nothing has to be stored. The order of the draws is part of that result.
  SimRandom r(hash_of({p.seed, n.key, text_hash(s.name.c_str()), static_cast<uint64_t>(day_number(day))}));
  e.scheduled = day + s.start;
  e.session = r.range(1000, 999999);
  // One roll decides the outcome in bands. With miss_milli 20 and fail_milli 30, 0 to 19 is
  // missed, 20 to 49 failed, 50 to 74 completed with a warning, and the rest successful.
  int roll = static_cast<int>(r.range(0, 999));
  if (roll < n.miss_milli) {
    e.status = "Missed";
    e.result = 0;
    // A miss is known only when the start window has closed. No actual start is set, which
    // status_at needs to show the event as pending until then.
    e.appear = e.scheduled + s.window;
    return e;
  }
  // Starts within the first fifth of the window: up to 720 seconds for one hour. The floor of 30
  // keeps the upper bound above 3 for very short windows.
  e.actual = e.scheduled + r.range(3, std::max<int64_t>(30, s.window / 5));
  // One factor for both duration and bytes, so a longer run also moves more data.
  double size = 0.4 + r.unit() * 1.2;
  SimSeconds dur = std::max<SimSeconds>(45, static_cast<SimSeconds>(n.base_secs * size));
  e.examined = static_cast<int64_t>(n.files * (0.95 + r.unit() * 0.1));
  e.affected = std::max<int64_t>(1, static_cast<int64_t>(e.examined * (0.002 + r.unit() * 0.03)));
  e.bytes = static_cast<int64_t>(n.daily_mb * size * 1048576.0);
  e.idle = r.range(0, 120);
  e.mediaw = r.chance(0.1) ? r.range(1, 600) : 0;
  if (roll < n.miss_milli + n.fail_milli) {
    e.status = "Failed";
    e.result = 12;
    e.reason = "The operation completed with at least one error message (except for error messages for skipped files).";
    // A failed run stops early: time, bytes and affected files are cut to a third. The end time is
    // therefore computed after the branches.
    dur = std::max<SimSeconds>(30, dur / 3);
    e.bytes /= 3;
    e.affected /= 3;
    e.failed = r.range(1, 400);
  } else if (roll < n.miss_milli + n.fail_milli + 25) {
    e.status = "Completed";
    e.result = 4;
    e.reason = "The operation completed with at least one warning message.";
    e.failed = r.range(1, 20);
  } else {
    e.status = "Completed";
    e.result = 0;
    e.reason = "The operation completed successfully.";
  }
  e.completed = e.actual + dur;
  // The final status becomes visible when the run ends.
  e.appear = e.completed;
  return e;
}

PlannedEvent plan_admin_event(const ServerPlan& p, const AdminSched& s, SimSeconds day) {
  PlannedEvent e;
  // No node enters this seed, as an administrative schedule runs once for the server.
  SimRandom r(hash_of({p.seed, text_hash(s.name.c_str()), static_cast<uint64_t>(day_number(day)), 77}));
  e.scheduled = day + s.start;
  e.actual = e.scheduled + r.range(1, 20);
  e.session = r.range(10, 9999);
  SimSeconds dur = 600;
  switch (s.activity) {
    case AdminActivity::Expiration: dur = r.range(300, 2400); break;
    case AdminActivity::StgpoolBackup:
    case AdminActivity::Protection: dur = r.range(1200, 7200); break;
    case AdminActivity::Migration: dur = r.range(1800, 9000); break;
    case AdminActivity::DbBackup: dur = r.range(600, 2400); break;
    case AdminActivity::Reclamation: dur = r.range(900, 5400); break;
    case AdminActivity::Other: dur = r.range(30, 300); break;
  }
  // A whole number of megabytes, widened to 64 bits before multiplying because the product exceeds
  // the 32-bit range.
  e.bytes = static_cast<int64_t>(r.range(2000, 900000)) * 1048576;
  e.affected = r.range(1000, 900000);
  // Built on top of affected, so examined is not the smaller of the two.
  e.examined = e.affected + r.range(0, 100000);
  if (r.chance(0.03)) {
    e.status = "Failed";
    e.result = 4;
    e.reason = "The operation completed with errors.";
    dur /= 4;
    e.bytes /= 4;
  } else {
    e.status = "Completed";
    e.result = 0;
    e.reason = "The operation completed successfully.";
  }
  e.completed = e.actual + dur;
  e.appear = e.completed;
  return e;
}

// The order of the tests matters. Scheduled 01:00, started 01:05 and ended 01:40, an event is
// Future at 00:59, Pending at 01:02, Started at 01:20 and shows its final status from 01:40.
std::string status_at(const PlannedEvent& e, SimSeconds now) {
  if (now < e.scheduled) return "Future";
  if (now >= e.appear) return e.status;
  // An actual of 0 means the event never started, so a missed one stays pending until its window
  // closes.
  if (e.actual == 0 || now < e.actual) return "Pending";
  return "Started";
}

}  // namespace qorv::standin
