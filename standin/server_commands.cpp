// The administrative commands a simulated server answers.
#include "standin/server_commands.h"
#include "standin/support_commands.h"

#include "standin/console_lines.h"

#include <algorithm>
#include <cctype>
#include <fmt/format.h>
#include <set>

#include "standin/activity_plan.h"
#include "standin/attention_switches.h"
#include "standin/generator.h"
#include "standin/storage_findings.h"
#include "standin/select_engine.h"
#include "standin/backup_sets.h"
#include "standin/portal_rows.h"
#include "standin/recovery_commands.h"
#include "standin/vault_library.h"
#include "standin/sim_schema.h"
#include "standin/sim_random.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {
// Text of nothing but blanks comes back as an empty string, which execute_command uses to leave
// before anything is logged or parsed.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  size_t b = s.find_last_not_of(" \t\r\n");
  return s.substr(a, b - a + 1);
}

// An abbreviation of `full` at least `min` characters long, without regard to case.
bool abbrev(const std::string& word, const char* full, size_t min) {
  // Only the typed word is raised to upper case, so `full` must be passed in upper case. With
  // "QUERY" and a minimum of 1, "q" and "Quer" match, while "QUERYX" is longer than the keyword
  // and fails.
  std::string w = upper_ascii(word), f = full;
  return w.size() >= min && w.size() <= f.size() && f.compare(0, w.size(), w) == 0;
}

// TSM patterns: * any run, ? one character, without regard to case.
bool wildcard(const std::string& pattern, const std::string& text) {
  // Matches in one pass with a single point of return, so there is no recursion. For "A*C" against
  // "ABCC" the star first takes nothing, then "B"; the C of the pattern meets the first C with
  // text left over, so the star grows to "BC" and the last C ends the match.
  std::string p = upper_ascii(pattern), t = upper_ascii(text);
  size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    if (pi < p.size() && (p[pi] == '?' || p[pi] == t[ti])) {
      ++pi;
      ++ti;
    } else if (pi < p.size() && p[pi] == '*') {
      // The star starts out matching nothing. Its place in the pattern and the text position are
      // kept so a later mismatch can come back here.
      star = pi++;
      mark = ti;
    } else if (star != std::string::npos) {
      // On a mismatch the latest star takes one more character and the rest of the pattern is
      // tried again. Earlier stars need no retry, because the latest one can absorb whatever they
      // could.
      pi = star + 1;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // The text is used up here, so the match holds only if nothing but stars was left of the
  // pattern.
  return pi == p.size();
}

// Holds a reference, not a copy, so the parsed command must outlive this object and the pointers
// that get returns.
struct Params {
  const ParsedCommand& c;
  // The value of the parameter whose keyword abbreviates `full` (at least `min` letters).
  const std::string* get(const char* full, size_t min) const {
    // If a keyword was typed twice, the first one wins. A null result means the parameter was not
    // given, which callers tell apart from an empty value.
    for (const auto& [k, v] : c.params)
      if (abbrev(k, full, min)) return &v;
    return nullptr;
  }
  // A parameter that is not among the known ones.
  std::string unknown(const std::vector<std::pair<const char*, size_t>>& known) const {
    // Returns the first offending keyword as typed in upper case. An empty result can mean "all
    // known" because parse_command does not produce a parameter with an empty keyword.
    for (const auto& [k, v] : c.params) {
      bool ok = false;
      for (auto [f, m] : known) ok = ok || abbrev(k, f, m);
      if (!ok) return k;
    }
    return "";
  }
};

// The message becomes the whole output, so a caller can return the result directly.
CommandOutput fail(int rc, const std::string& message) {
  CommandOutput o;
  o.rc = rc;
  o.line(message);
  return o;
}

// Code 11 means nothing was found. cmd_run does not count it as an error, while routed reports it
// as one.
CommandOutput no_match(const std::string& verb) {
  return fail(11, fmt::format("ANR2034E {}: No match found using this criteria.", verb));
}

// Zero stands for a time that has not been set and prints as an empty cell.
std::string fmt_dt(SimSeconds t, const ServerDateFormat& f) { return t ? format_server_datetime(t, f) : ""; }

// begin/end of a date-time range from the command's parameters.
bool time_range(const Params& p, const CommandContext& ctx, const ServerDateFormat& df, SimSeconds def_begin,
                SimSeconds def_end, bool end_follows_begin_date, SimSeconds& begin, SimSeconds& end,
                std::string& bad) {
  // One value of `now` serves both ends of the range, so relative times at the beginning and end
  // are measured from the same moment.
  SimSeconds now = ctx.now;
  // Resolves one end of the range from an optional date and an optional time. An explicit date
  // wins over `base_date`, and `def` is used only when there is no date, no base date and no time.
  // On failure `bad` receives the text as typed, for the caller's error message.
  auto resolve = [&](const std::string* date, const std::string* time, SimSeconds def, bool is_end,
                     std::optional<SimSeconds> base_date, SimSeconds& out) {
    std::optional<SimSeconds> d;
    if (date) {
      d = parse_date_param(*date, now, df);
      if (!d) {
        bad = *date;
        return false;
      }
    } else if (base_date) {
      d = base_date;
    }
    if (time) {
      auto t = parse_time_param(*time);
      if (!t) {
        bad = *time;
        return false;
      }
      // A relative time counts from the current clock time, moved to the given date if there is
      // one: at 14:00, yesterday's date with an offset of -3600 gives yesterday 13:00. An absolute
      // time counts from midnight. An end typed without seconds covers its whole minute, so 10:30
      // is 37800 + 59, or 10:30:59, while 10:30:00 has eight characters and stays exact.
      if (t->relative)
        out = (d ? *d + (now - day_start(now)) : now) + t->value;
      else
        out = (d ? *d : day_start(now)) + t->value + (is_end && t->value % 60 == 0 && time->size() <= 5 ? 59 : 0);
      return true;
    }
    if (d) {
      // A date without a time means the whole day: a beginning falls on midnight, an end on the
      // last second of that day.
      out = *d + (is_end ? kDay - 1 : 0);
      return true;
    }
    out = def;
    return true;
  };
  // The minimum lengths reach the first letter that tells date from time: BEGIND against BEGINT,
  // and ENDD against ENDT.
  const std::string* bd = p.get("BEGINDATE", 6);
  const std::string* bt = p.get("BEGINTIME", 6);
  const std::string* ed = p.get("ENDDATE", 4);
  const std::string* et = p.get("ENDTIME", 4);
  // The beginning has to be resolved first, because the end may take its day from it.
  if (!resolve(bd, bt, def_begin, false, std::nullopt, begin)) return false;
  std::optional<SimSeconds> base;
  // With this flag, a missing end date becomes the day of the beginning. BEGINDATE alone then
  // selects that one day, and `def_end` is not used.
  if (end_follows_begin_date && !ed) base = day_start(begin);
  return resolve(ed, et, def_end, true, base, end);
}

// ---- select ----------------------------------------------------------------------------------

CommandOutput cmd_select(CommandContext& ctx, const std::string& text) {
  // When the server has an answer of its own for this text, it is returned as a one-cell table and
  // the select is not run.
  if (auto unsupported = zos_device_answer(*ctx.server, text)) {
    CommandOutput o;
    o.table(OutputBlock::Kind::Select, {"MESSAGE"}, {{*unsupported}});
    return o;
  }
  SelectOutcome s = run_select(ctx.server->db(), text, ctx.now);
  // An SQL error passes on the server's own message lines with code 3, whereas an empty result is
  // turned into the common "no match" answer below.
  if (s.rc == 3) {
    CommandOutput o;
    o.rc = 3;
    for (auto& m : s.messages) o.line(m);
    return o;
  }
  if (s.rc == 11) return no_match("SELECT");
  CommandOutput o;
  o.table(OutputBlock::Kind::Select, s.table.columns, std::move(s.table.rows));
  return o;
}

// ---- query event -----------------------------------------------------------------------------

struct EventRow {
  // A time of zero means that step has not happened. For administrative schedules found in the
  // plan, domain and node stay empty.
  SimSeconds scheduled = 0, actual = 0, completed = 0;
  std::string domain, schedule, node, status, result, reason;
};

// Joins two sources: events recorded in the events table and events worked out from the plan that
// are not there yet. Both end up in one list, which is filtered by the patterns, sorted and then
// printed in one of four layouts.
CommandOutput cmd_query_event(CommandContext& ctx, const ParsedCommand& c) {
  Params p{c};
  // Unknown keywords are refused before anything is read, so a mistyped filter cannot silently
  // widen the result.
  if (auto u = p.unknown({{"BEGINDATE", 6}, {"BEGINTIME", 6}, {"ENDDATE", 4}, {"ENDTIME", 4}, {"FORMAT", 1},
                          {"TYPE", 1}, {"EXCEPTIONSONLY", 2}, {"NODES", 1}});
      !u.empty())
    return fail(3, fmt::format("ANR2020E QUERY EVENT: Invalid parameter - {}.", u));
  bool admin = false;
  if (auto t = p.get("TYPE", 1)) {
    if (abbrev(*t, "ADMINISTRATIVE", 1)) admin = true;
    else if (!abbrev(*t, "CLIENT", 1)) return fail(3, fmt::format("ANR2020E QUERY EVENT: Invalid parameter - {}.", *t));
  }
  bool detailed = false;
  if (auto f = p.get("FORMAT", 1)) detailed = abbrev(*f, "DETAILED", 1);
  bool exceptions = false;
  if (auto e = p.get("EXCEPTIONSONLY", 2)) exceptions = abbrev(*e, "YES", 1);
  // Skips the two words QUERY EVENT. The caller must have checked that both are present, as
  // execute_command does, or the start would lie beyond the end.
  std::vector<std::string> pos(c.words.begin() + 2, c.words.end());
  std::string dom_pat = "*", sched_pat = "*", node_pat = "*";
  if (admin) {
    // Administrative schedules belong to no domain, so the first positional word is already the
    // schedule pattern. For client schedules it is the domain, which is required, and the schedule
    // comes second.
    if (!pos.empty()) sched_pat = pos[0];
  } else {
    if (pos.empty()) return fail(3, "ANR2017E QUERY EVENT: Domain name not specified.");
    dom_pat = pos[0];
    if (pos.size() > 1) sched_pat = pos[1];
  }
  if (auto n = p.get("NODES", 1)) node_pat = *n;
  ServerDateFormat df = ctx.server->date_format();
  SimSeconds begin, end;
  std::string bad;
  SimSeconds today = day_start(ctx.now);
  // Without parameters the range is the whole of today, including events still to come.
  if (!time_range(p, ctx, df, today, today + kDay - 1, true, begin, end, bad))
    return fail(3, fmt::format("ANR2020E QUERY EVENT: Invalid parameter - {}.", bad));

  std::vector<EventRow> rows;
  // Identities of the recorded events, used to keep the plan from adding the same event a second
  // time.
  std::set<std::string> recorded;
  // The separator keeps joined names apart: "AB" with "C" and "A" with "BC" would otherwise give
  // the same key. The scheduled time is part of the key because one schedule runs on many days.
  auto key = [](const std::string& d, const std::string& s, const std::string& n, SimSeconds t) {
    return d + "\x01" + s + "\x01" + n + "\x01" + std::to_string(t);
  };
  {
    // A row without a node name is an administrative event, and that is the only thing that
    // separates the two types in this table.
    Statement st(ctx.server->db(),
                 std::string("SELECT scheduled_start, actual_start, completed, domain_name, schedule_name, node_name, "
                             "status, result, reason FROM events WHERE scheduled_start >= ? AND scheduled_start <= ? AND ") +
                     (admin ? "node_name IS NULL" : "node_name IS NOT NULL"));
    st.bind(1, sql_timestamp(begin));
    st.bind(2, sql_timestamp(end));
    while (st.step()) {
      EventRow r;
      // A missing or unreadable time becomes zero and is later printed as an empty cell.
      r.scheduled = parse_sql_timestamp(st.text(0)).value_or(0);
      r.actual = parse_sql_timestamp(st.text(1)).value_or(0);
      r.completed = parse_sql_timestamp(st.text(2)).value_or(0);
      r.domain = st.text(3);
      r.schedule = st.text(4);
      r.node = st.text(5);
      r.status = st.text(6);
      r.result = st.text(7);
      r.reason = st.text(8);
      // The key must be taken before the row is moved into the list, since the move may empty its
      // strings.
      recorded.insert(key(r.domain, r.schedule, r.node, r.scheduled));
      rows.push_back(std::move(r));
    }
  }
  // Events the server has not recorded yet: future, pending and running ones.
  ServerPlan plan = load_plan(*ctx.server);
  // Steps through whole days from the midnight before the beginning, so a range that starts at
  // noon still reaches its first day. The exact limits are checked for each event.
  for (SimSeconds day = day_start(begin); day <= end; day += kDay) {
    if (admin) {
      for (const auto& a : plan.admin_schedules) {
        PlannedEvent e = plan_admin_event(plan, a, day);
        // Events outside the range are dropped, and so are those whose appear time has been
        // reached, because these are left to the events table.
        if (e.scheduled < begin || e.scheduled > end || e.appear <= ctx.now) continue;
        // Administrative events are looked up with an empty domain and node, so recorded rows must
        // carry the same empty values to be recognised.
        if (recorded.count(key("", a.name, "", e.scheduled))) continue;
        std::string st = status_at(e, ctx.now);
        // The actual start is filled in only for a started event. Completion, result and reason
        // stay empty, as the event has not finished.
        rows.push_back({e.scheduled, st == "Started" ? e.actual : 0, 0, "", a.name, "", st, "", ""});
      }
    } else {
      for (const auto& as : plan.associations) {
        // An association holds positions in the plan's node and schedule lists, not names.
        const auto& n = plan.nodes[static_cast<size_t>(as.node)];
        const auto& s = plan.schedules[static_cast<size_t>(as.sched)];
        if (!runs_on(s, day)) continue;
        PlannedEvent e = plan_client_event(plan, n, s, day);
        if (e.scheduled < begin || e.scheduled > end || e.appear <= ctx.now) continue;
        if (recorded.count(key(s.domain, s.name, n.name, e.scheduled))) continue;
        std::string st = status_at(e, ctx.now);
        rows.push_back({e.scheduled, st == "Started" ? e.actual : 0, 0, s.domain, s.name, n.name, st, "", ""});
      }
    }
  }
  std::vector<EventRow> kept;
  for (auto& r : rows) {
    // Domain and node patterns apply to client events only; the schedule pattern applies to both
    // types.
    if (!admin && (!wildcard(dom_pat, r.domain) || !wildcard(node_pat, r.node))) continue;
    if (!wildcard(sched_pat, r.schedule)) continue;
    // An exception is whatever is neither completed nor still in the future, so events that have
    // started remain in the list.
    if (exceptions && (r.status == "Completed" || r.status == "Future")) continue;
    kept.push_back(std::move(r));
  }
  if (kept.empty()) return no_match("QUERY EVENT");
  // Sorting is needed because the planned events were appended after the recorded ones. Equal
  // times are ordered by domain, schedule and node, which keeps the output steady.
  std::sort(kept.begin(), kept.end(), [](const EventRow& a, const EventRow& b) {
    return std::tie(a.scheduled, a.domain, a.schedule, a.node) < std::tie(b.scheduled, b.domain, b.schedule, b.node);
  });
  std::vector<std::vector<std::string>> out;
  CommandOutput o;
  for (const auto& r : kept) {
    // The order of cells in each branch must agree with the headings of the same branch further
    // down; a change to one needs the same change in the other.
    if (admin && detailed)
      out.push_back({r.schedule, fmt_dt(r.scheduled, df), fmt_dt(r.actual, df), fmt_dt(r.completed, df), r.status,
                     r.result, r.reason});
    else if (admin)
      out.push_back({fmt_dt(r.scheduled, df), fmt_dt(r.actual, df), r.schedule, r.status});
    else if (detailed)
      out.push_back({r.domain, r.schedule, r.node, fmt_dt(r.scheduled, df), fmt_dt(r.actual, df),
                     fmt_dt(r.completed, df), r.status, r.result, r.reason});
    else
      out.push_back({fmt_dt(r.scheduled, df), fmt_dt(r.actual, df), r.schedule, r.node, r.status});
  }
  if (admin && detailed)
    o.table(OutputBlock::Kind::Detail,
            {"Schedule Name", "Scheduled Start", "Actual Start", "Completed", "Status", "Result", "Reason"},
            std::move(out));
  else if (admin)
    o.table(OutputBlock::Kind::Table, {"Scheduled Start", "Actual Start", "Schedule Name", "Status"}, std::move(out));
  else if (detailed)
    o.table(OutputBlock::Kind::Detail,
            {"Policy Domain Name", "Schedule Name", "Node Name", "Scheduled Start", "Actual Start", "Completed",
             "Status", "Result", "Reason"},
            std::move(out));
  else
    o.table(OutputBlock::Kind::Table, {"Scheduled Start", "Actual Start", "Schedule Name", "Node Name", "Status"},
            std::move(out));
  return o;
}

// ---- query actlog ----------------------------------------------------------------------------

CommandOutput cmd_query_actlog(CommandContext& ctx, const ParsedCommand& c) {
  Params p{c};
  if (auto u = p.unknown({{"BEGINDATE", 6}, {"BEGINTIME", 6}, {"ENDDATE", 4}, {"ENDTIME", 4}, {"MSGNO", 1},
                          {"SEARCH", 1}, {"ORIGINATOR", 2}, {"NODENAME", 4}, {"OWNERNAME", 2}, {"SCHEDNAME", 3},
                          {"DOMAINNAME", 3}, {"SESSNUM", 4}, {"CLIENTNAME", 2}});
      !u.empty())
    return fail(3, fmt::format("ANR2020E QUERY ACTLOG: Invalid parameter - {}.", u));
  ServerDateFormat df = ctx.server->date_format();
  SimSeconds begin, end;
  std::string bad;
  // The default is the last hour. The end does not follow the begin date here, so BEGINDATE alone
  // lists everything from that day up to now.
  if (!time_range(p, ctx, df, ctx.now - 3600, ctx.now, false, begin, end, bad))
    return fail(3, fmt::format("ANR2020E QUERY ACTLOG: Invalid parameter - {}.", bad));
  // The statement grows one condition at a time. Each added question mark needs its value pushed
  // to `binds` in the same order, because they are matched by position.
  std::string sql = "SELECT date_time, message FROM actlog WHERE date_time >= ? AND date_time <= ?";
  // The end is capped at the current time, so entries dated later do not show even if the range
  // asks for them.
  std::vector<SqlValue> binds = {sql_timestamp(begin), sql_timestamp(std::min(end, ctx.now))};
  if (auto m = p.get("MSGNO", 1)) {
    // The conversion throws when the text does not begin with a number or the number is too large,
    // and both cases are answered as an invalid parameter.
    try {
      binds.push_back(static_cast<int64_t>(std::stol(*m)));
    } catch (...) {
      return fail(3, fmt::format("ANR2020E QUERY ACTLOG: Invalid parameter - {}.", *m));
    }
    sql += " AND msgno = ?";
  }
  if (auto o = p.get("ORIGINATOR", 2)) {
    // The originator is written as a fixed literal, so nothing is added to `binds` for it.
    if (abbrev(*o, "CLIENT", 2)) sql += " AND originator = 'CLIENT'";
    else if (abbrev(*o, "SERVER", 1)) sql += " AND originator = 'SERVER'";
  }
  if (auto n = p.get("NODENAME", 4)) {
    // The node name is compared whole and without regard to case; patterns are not expanded here.
    sql += " AND upper(nodename) = ?";
    binds.push_back(upper_ascii(*n));
  }
  if (auto s = p.get("SEARCH", 1)) {
    // The search text is taken literally, so characters such as % and * have no special meaning.
    // Both sides are in upper case.
    sql += " AND instr(upper(message), ?) > 0";
    binds.push_back(upper_ascii(*s));
  }
  // The row number settles the order of messages that carry the same time.
  sql += " ORDER BY date_time, rowid";
  Statement st(ctx.server->db(), sql);
  // SQLite numbers its parameters from 1, the vector from 0.
  for (size_t i = 0; i < binds.size(); ++i) st.bind(static_cast<int>(i + 1), binds[i]);
  std::vector<std::vector<std::string>> rows;
  while (st.step()) {
    auto t = parse_sql_timestamp(st.text(0));
    // A time that cannot be parsed is printed as it is stored, so the message is not lost.
    rows.push_back({t ? format_server_datetime(*t, df) : st.text(0), st.text(1)});
  }
  if (rows.empty()) return no_match("QUERY ACTLOG");
  CommandOutput o;
  o.table(OutputBlock::Kind::Table, {"Date/Time", "Message"}, std::move(rows));
  return o;
}

// ---- query status ----------------------------------------------------------------------------

CommandOutput cmd_query_status(CommandContext& ctx) {
  // The cells below are fetched by column number, so the order of this column list is binding. A
  // new column belongs at the end unless the numbers are changed too.
  Statement st(ctx.server->db(),
               "SELECT server_name, server_hla, server_lla, server_password_set, install_date, restart_date, "
               "authentication, password_life, invalid_pw_limit, min_pw_length, registration, availability, "
               "accounting, actlogretention, summaryretention, licenseauditperiod, lastlicenseaudit, "
               "licensecompliance, scheduler, maxsessions, maxschedsessions, eventretention, clientactduration, "
               "randomize, queryschedperiod, maxcmdretries, retryperiod, schedmodes, log_mode, dbreportmode, "
               "machine_guid FROM status");
  if (!st.step()) return no_match("QUERY STATUS");
  ServerDateFormat df = ctx.server->date_format();
  // An unreadable or missing date gives an empty cell.
  auto dt = [&](int col) {
    auto t = parse_sql_timestamp(st.text(col));
    return t ? format_server_datetime(*t, df) : "";
  };
  std::vector<std::string> labels = {
      "Server Name", "Server host name or IP address", "Server TCP/IP port number", "Crossdefine",
      "Server Password Set", "Server Installation Date/Time", "Server Restart Date/Time", "Authentication",
      "Password Expiration Period", "Invalid Sign-on Attempt Limit", "Minimum Password Length", "Registration",
      "Availability", "Accounting", "Activity Log Retention", "Activity Summary Retention Period",
      "License Audit Period", "Last License Audit", "Server License Compliance", "Central Scheduler",
      "Maximum Sessions", "Maximum Scheduled Sessions", "Event Record Retention Period", "Client Action Duration",
      "Schedule Randomization Percentage", "Query Schedule Period", "Maximum Command Retries", "Retry Period",
      "Scheduling Modes", "Log Mode", "Database Reporting Mode", "Machine GUID"};
  // Values pair with labels by position. "Off" for Crossdefine is fixed text and has no column, so
  // from there on the label position is one ahead of the column number: Authentication is label 7,
  // counted from 0, but column 6.
  std::vector<std::string> values = {
      st.text(0), st.text(1), st.text(2), "Off", st.text(3), dt(4), dt(5), st.text(6), st.text(7) + " Day(s)",
      st.text(8), st.text(9), st.text(10), st.text(11), st.text(12), st.text(13) + " Day(s)",
      st.text(14) + " Day(s)", st.text(15) + " Day(s)", dt(16), st.text(17), st.text(18), st.text(19), st.text(20),
      st.text(21) + " Day(s)", st.text(22) + " Day(s)", st.text(23), st.text(24), st.text(25), st.text(26),
      st.text(27), st.text(28), st.text(29), st.text(30)};
  CommandOutput o;
  o.table(OutputBlock::Kind::Detail, labels, {values});
  return o;
}

// ---- query dirspace --------------------------------------------------------------------------

std::string size_text(double gb) {
  // Whole units with one thousands separator at most, as the server prints them.
  if (gb >= 100000) return fmt::format("{} T", static_cast<int64_t>(gb / 1024));
  // Fractions are cut off, not rounded: 2345.9 prints as "2,345 G" and 1005 as "1,005 G", with the
  // remainder padded to three digits. Sizes from 100000 up have already left in T, 100000 itself
  // as "97 T", so one separator is enough.
  int64_t g = static_cast<int64_t>(gb);
  if (g >= 1000) return fmt::format("{},{:03} G", g / 1000, g % 1000);
  return fmt::format("{} G", g);
}

// Only the directories and the average pool usage come from tables. Capacity and free space are
// calculated for each directory from a repeatable random draw.
CommandOutput cmd_query_dirspace(CommandContext& ctx, const ParsedCommand& c) {
  std::string class_pat = c.words.size() > 2 ? c.words[2] : "*";
  Statement st(ctx.server->db(),
               "SELECT d.devclass_name, d.directory, (SELECT avg(pct_utilized) FROM stgpools s WHERE s.devclass = "
               "d.devclass_name) FROM devclasses d WHERE d.devtype = 'FILE' ORDER BY d.devclass_name");
  // The server's own seed goes into the draw, so equal directory names on servers with different
  // seeds can show different sizes.
  uint64_t seed = static_cast<uint64_t>(ctx.server->meta_int("seed", 1));
  std::vector<std::vector<std::string>> rows;
  while (st.step()) {
    std::string name = st.text(0);
    if (!wildcard(class_pat, name)) continue;
    // A device class without a pool has no average, and 30 percent is assumed for it.
    double used_pct = st.is_null(2) ? 30.0 : st.real(2);
    std::string dirs = st.text(1);
    size_t start = 0;
    // Splits the comma-separated directory list. "/a,,/b" gives "/a", an empty part that is
    // skipped, and "/b". A trailing comma leaves the start equal to the length, which is still a
    // valid position and yields an empty part.
    while (start <= dirs.size()) {
      size_t comma = dirs.find(',', start);
      std::string dir = dirs.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
      if (!dir.empty()) {
        // The seed depends on the server and directory but not on the time, so repeated queries
        // agree. Capacity is drawn before the usage shift, and swapping the two draws would change
        // the figures.
        SimRandom r(hash_of({seed, text_hash(dir.c_str())}));
        double cap = static_cast<double>(r.range(2000, 40000));
        // The usage is shifted a little for each directory and held between 1 and 99 percent, so a
        // directory is neither empty nor full. With a capacity of 10000, usage 60 and a draw of 5,
        // 65 percent is used and 3500 remains.
        double avail = cap * (1.0 - std::clamp(used_pct + r.range(-8, 8), 1.0, 99.0) / 100.0);
        rows.push_back({name, dir, size_text(cap), size_text(avail)});
      }
      if (comma == std::string::npos) break;
      start = comma + 1;
    }
  }
  if (rows.empty()) return no_match("QUERY DIRSPACE");
  CommandOutput o;
  o.table(OutputBlock::Kind::Table, {"Device Class Name", "Directory", "Estimated Capacity", "Estimated Available"},
          std::move(rows));
  return o;
}

// ---- enable events, run ----------------------------------------------------------------------

CommandOutput cmd_enable_events(CommandContext& ctx, const ParsedCommand& c) {
  // Four words are needed: ENABLE, EVENTS, the receivers and the events.
  if (c.words.size() < 4) return fail(3, "ANR2004E ENABLE EVENTS: Missing parameters.");
  std::string receivers = upper_ascii(c.words[2]), events = upper_ascii(c.words[3]);
  // Receivers and events may be lists, so the names are searched for within the text.
  bool console = receivers == "ALL" || receivers.find("CONSOLE") != std::string::npos;
  bool anr2017 = events == "ALL" || events.find("ANR2017") != std::string::npos || events == "INFO";
  // Only message ANR2017 on the console changes anything on the server. Other combinations get the
  // same confirmation without being stored.
  if (console && anr2017) ctx.server->set_meta("console_anr2017", "1");
  CommandOutput o;
  o.line(fmt::format("ANR1825I Event logging of {} events enabled for receivers {}.", events, receivers));
  return o;
}

CommandOutput cmd_run(CommandContext& ctx, const ParsedCommand& c) {
  if (c.words.size() < 2) return fail(3, "ANR2004E RUN: Missing script name.");
  std::string name = upper_ascii(c.words[1]);
  // The script is read completely, and its statement closed, before the first line runs, since
  // those lines may themselves change the database.
  std::vector<std::string> lines;
  {
    Statement st(ctx.server->db(), "SELECT command FROM scripts WHERE upper(name) = ? ORDER BY line");
    st.bind(1, name);
    while (st.step()) lines.push_back(st.text(0));
  }
  if (lines.empty()) return fail(11, fmt::format("ANR1459E RUN: Command script {} does not exist.", name));
  // Stops a script that calls itself. Scripts start at depths 0 to 4; at depth 5 the call fails
  // with code 4, which each outer script then reports as its own worst code.
  if (ctx.depth > 4) return fail(4, fmt::format("ANR1463E RUN: Command script {} completed in error.", name));
  CommandOutput o;
  int worst = 0;
  // Raised while the lines run, so execute_command treats them as nested and does not log them as
  // typed commands. The context is shared with the caller, hence the matching decrease after the
  // loop.
  ++ctx.depth;
  for (const auto& l : lines) {
    CommandOutput r = execute_command(ctx, l);
    o.append(r);
    // A line that finds nothing does not make the script fail. Other codes do not stop it either;
    // the highest one becomes the result.
    if (r.rc != 0 && r.rc != 11) worst = std::max(worst, r.rc);
  }
  --ctx.depth;
  o.rc = worst;
  o.line(worst ? fmt::format("ANR1463E RUN: Command script {} completed in error.", name)
               : fmt::format("ANR1462I RUN: Command script {} completed successfully.", name));
  return o;
}

// ---- routing -----------------------------------------------------------------------------------

bool split_route(const std::string& text, std::string& target, std::string& command) {
  // Takes the part before the first colon as a server name only if it looks like one. "SERVER2: q
  // status" is split, but "q actlog begintime=10:30" is not, because its head contains blanks and
  // an equals sign.
  size_t colon = text.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string head = text.substr(0, colon);
  for (char ch : head)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '.')) return false;
  target = upper_ascii(head);
  command = trim(text.substr(colon + 1));
  // A prefix with no command after it does not count as a route, so the caller goes on with the
  // whole text.
  return !command.empty();
}

CommandOutput routed(CommandContext& ctx, const std::string& target, const std::string& command) {
  CommandOutput o;
  // Owns the other server while the command runs. The nested context holds only a plain pointer to
  // it, so this must not be released earlier.
  std::unique_ptr<SimServer> other;
  // A command routed to the current server runs on the open server object and needs no lookup.
  bool self = target == ctx.server->name();
  if (!self && ctx.find_server) other = ctx.find_server(target);
  if (!self && !other) return fail(4, fmt::format("ANR1694E Server {} is not defined or cannot be reached.", target));
  o.line(fmt::format("ANR1699I Resolved {} to 1 server(s) - issuing command {} against server(s).", target, command));
  o.line(fmt::format("ANR1687I Output for command '{}' issued against server {} follows:", command, target));
  // A copy, so the change of server and depth does not reach the caller's context. The higher
  // depth also keeps the nested command out of the target's activity log.
  CommandContext sub = ctx;
  ++sub.depth;
  if (other) {
    sub.server = other.get();
    // The other server is brought to the caller's time before it answers, so both speak for the
    // same moment.
    advance(*other, ctx.now);
  }
  CommandOutput r = execute_command(sub, command);
  o.append(r);
  o.line(fmt::format("ANR1688I Output for command '{}' issued against server {} completed.", command, target));
  // Any code but zero counts as an error in these closing lines, including 11 for an empty result.
  // The code itself is passed on unchanged.
  bool ok = r.rc == 0;
  if (ok)
    o.line(fmt::format("ANR1694I Server {} processed command '{}' and completed successfully.", target, command));
  else
    o.line(fmt::format("ANR1696I Server {} processed command '{}' but completed with errors.", target, command));
  o.line(fmt::format("ANR1697I Command '{}' processed by 1 server(s):  {} successful, 0 with warnings, and {} with "
                     "errors.",
                     command, ok ? 1 : 0, ok ? 0 : 1));
  o.rc = r.rc;
  return o;
}

void log_command(CommandContext& ctx, const std::string& text) {
  Statement st(ctx.server->db(),
               "INSERT INTO actlog (date_time, msgno, severity, message, originator, sessid, sessionid, servername) "
               "VALUES (?, 2017, 'I', ?, 'SERVER', ?, ?, '')");
  // The entry carries the time of the context, and the log is written before the command runs. A
  // plain QUERY ACTLOG, whose range ends at that same time, therefore lists its own command.
  st.run({sql_timestamp(ctx.now), fmt::format("ANR2017I Administrator {} issued command: {}", ctx.admin, text),
          ctx.session, ctx.session});
}
}  // namespace

// Splits at blanks outside quotes. SEARCH='a=b c' becomes the parameter SEARCH with the value "a=b
// c", while a word without a usable equals sign becomes a positional word.
ParsedCommand parse_command(const std::string& text) {
  ParsedCommand c;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= text.size()) break;
    std::string word;
    bool quoted = false;
    size_t eq = std::string::npos;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) {
      char ch = text[i];
      if (ch == '\'' || ch == '"') {
        quoted = true;
        // A quoted part is joined to the current word without its quotes. If the closing quote is
        // missing, the part runs to the end of the text, and the position passes the end, which
        // both loop conditions allow for.
        size_t close = text.find(ch, i + 1);
        if (close == std::string::npos) close = text.size();
        word += text.substr(i + 1, close - i - 1);
        i = close + 1;
        continue;
      }
      // Only the first equals sign counts, and only if it follows at least one character and no
      // quote has come before it. Later ones belong to the value.
      if (ch == '=' && eq == std::string::npos && !quoted && !word.empty()) eq = word.size();
      word += ch;
      ++i;
    }
    if (eq != std::string::npos)
      c.params.push_back({upper_ascii(word.substr(0, eq)), word.substr(eq + 1)});
    else
      c.words.push_back(word);
  }
  return c;
}

// Drops and rebuilds both tables on each call, so they show only what runs at the context's time.
// They are temporary tables and exist for this connection alone.
void prepare_volatile_tables(CommandContext& ctx) {
  sqlite3* db = ctx.server->db();
  std::string ddl = "DROP TABLE IF EXISTS temp.sessions; DROP TABLE IF EXISTS temp.processes;";
  for (const char* name : {"sessions", "processes"}) {
    // The result is used without a check, so both names must stay defined in the schema.
    const TableDef* t = find_table(name);
    ddl += std::string(" CREATE TEMP TABLE ") + name + " (";
    for (size_t i = 0; i < t->columns.size(); ++i)
      ddl += fmt::format("{}\"{}\" {}", i ? ", " : "", t->columns[i].name, decl_type(t->columns[i].type));
    ddl += ");";
  }
  sqlite3_exec(db, ddl.c_str(), nullptr, nullptr, nullptr);
  Statement ins(db,
                "INSERT INTO temp.sessions (session_id, start_time, comm_method, state, wait_seconds, bytes_sent, "
                "bytes_received, session_type, client_platform, client_name, owner_name, last_verb, verb_state) "
                "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
  // The first row is the administrator's own session, the one issuing the command.
  ins.run({ctx.session, sql_timestamp(ctx.now), std::string("Tcp/Ip"), std::string("Run"), int64_t{0},
           int64_t{256}, int64_t{180}, std::string("Admin"), std::string("Linux x86-64"), ctx.admin, SqlValue(),
           std::string("Command"), std::string("Recv")});
  ServerPlan plan = load_plan(*ctx.server);
  SimSeconds today = day_start(ctx.now);
  // Yesterday is included because a backup started before midnight may still be running.
  for (SimSeconds day = today - kDay; day <= today; day += kDay) {
    for (const auto& as : plan.associations) {
      const auto& n = plan.nodes[static_cast<size_t>(as.node)];
      const auto& s = plan.schedules[static_cast<size_t>(as.sched)];
      if (!runs_on(s, day)) continue;
      PlannedEvent e = plan_client_event(plan, n, s, day);
      // Keeps only sessions running now: started, and not yet completed. This also guarantees that
      // the completion lies after the start, so the division below cannot be by zero.
      if (!e.actual || e.actual > ctx.now || e.completed <= ctx.now) continue;
      // The share of the run already elapsed: 600 seconds into a run of 2400 gives 0.25, so a
      // quarter of the final bytes is shown as received.
      double part = static_cast<double>(ctx.now - e.actual) / static_cast<double>(e.completed - e.actual);
      // The seed changes once a minute, so queries within the same minute show the same state and
      // wait time for a node.
      SimRandom r(hash_of({plan.seed, n.key, static_cast<uint64_t>(ctx.now / 60)}));
      ins.run({e.session, sql_timestamp(e.actual), std::string("Tcp/Ip"), std::string(r.chance(0.7) ? "Run" : "IdleW"),
               r.range(0, 90), static_cast<int64_t>(4096 + r.range(0, 90000)), static_cast<int64_t>(e.bytes * part),
               std::string("Node"), n.platform, n.name, SqlValue(), std::string("BackupData"), std::string("Recv")});
    }
  }
  Statement pr(db,
               "INSERT INTO temp.processes (process_num, process, start_time, files_processed, bytes_processed, "
               "duration, status) VALUES (?, ?, ?, ?, ?, ?, ?)");
  // These helpers add their rows through the same prepared statement, so its column order is
  // binding for them as well.
  add_vault_processes(ctx, pr);
  add_backup_set_processes(ctx, pr);
  add_long_status_process(ctx, pr);
  for (SimSeconds day = today - kDay; day <= today; day += kDay)
    for (const auto& a : plan.admin_schedules) {
      PlannedEvent e = plan_admin_event(plan, a, day);
      if (e.actual > ctx.now || e.completed <= ctx.now) continue;
      double part = static_cast<double>(ctx.now - e.actual) / static_cast<double>(e.completed - e.actual);
      // Indexed by the numeric value of the activity, so the order must follow that enumeration,
      // and a new activity needs a name here.
      static const char* names[] = {"Expiration", "Backup Storage Pool", "Protect Storage Pool", "Migration",
                                    "Database Backup", "Space Reclamation", "Command"};
      const char* pname = names[static_cast<int>(a.activity)];
      // Files and bytes are scaled by the elapsed share, and the status text repeats the same file
      // count against the final total.
      pr.run({e.session, pname, sql_timestamp(e.actual), static_cast<int64_t>(e.affected * part),
              static_cast<int64_t>(e.bytes * part), ctx.now - e.actual,
              fmt::format("{} of {} processed.", static_cast<int64_t>(e.affected * part), e.affected)});
    }
}

// Takes a command through logging, routing and parsing, then offers it to the handlers in turn
// until one answers. cmd_run and routed call back into it, with the depth in the context limiting
// the nesting.
CommandOutput execute_command(CommandContext& ctx, const std::string& raw) {
  std::string text = trim(raw);
  if (text.empty()) return {};
  // Only the command as typed is logged, before it is known to be valid. Script lines and routed
  // commands arrive with a higher depth and are left out.
  if (ctx.depth == 0) log_command(ctx, text);
  std::string target, command;
  // Routing comes before parsing, so the target server receives the rest of the text unchanged.
  // From depth 3 on a prefix is no longer followed, which ends chains of servers that route to
  // each other.
  if (ctx.depth < 3 && split_route(text, target, command)) return routed(ctx, target, command);
  ParsedCommand c = parse_command(text);
  // Text made only of keyword=value parts has no positional word and therefore no verb.
  if (c.words.empty()) return fail(3, fmt::format("ANR2000E Unknown command - {}.", text));
  const std::string& verb = c.words[0];
  std::string lower = text;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  // Both settle calls come before the session and process tables are filled and before a handler
  // sees the command.
  settle_vault_processes(ctx);
  settle_backup_sets(ctx);
  // The tables are built only on demand. A mention anywhere in the text is enough, which covers a
  // select over them as well as a query command.
  if (lower.find("session") != std::string::npos || lower.find("process") != std::string::npos)
    prepare_volatile_tables(ctx);
  // These handlers return true once they have answered, and then nothing below runs. Their place
  // ahead of the built-in commands gives them precedence for any wording both would accept.
  if (CommandOutput v; vault_command(ctx, c, v)) return v;
  if (CommandOutput b; backup_set_command(ctx, c, b)) return b;
  if (CommandOutput r; recovery_command(ctx, c, r)) return r;
  apply_attention_switches(ctx);
  // A select works on the raw text, because parse_command would strip quotes and take conditions
  // such as a='b' for parameters.
  if (abbrev(verb, "SELECT", 6)) {
    if (auto failed = attention_failed_select(ctx, text)) return *failed;
    return cmd_select(ctx, text);
  }
  // Asked before the built-in QUERY, so it can answer query objects that would otherwise end as
  // unknown below.
  if (CommandOutput s; support_command(ctx, c, s)) return s;
  if (abbrev(verb, "QUERY", 1)) {
    if (c.words.size() < 2) return fail(3, "ANR2004E QUERY: Missing object.");
    const std::string& obj = c.words[1];
    // The number is the shortest accepted abbreviation: "q ev" reaches the events, "q e" does not.
    // The first match wins, so a new object must not be hidden by an earlier, shorter one.
    if (abbrev(obj, "EVENT", 2)) return cmd_query_event(ctx, c);
    if (abbrev(obj, "ACTLOG", 3)) return cmd_query_actlog(ctx, c);
    if (abbrev(obj, "STATUS", 4)) return cmd_query_status(ctx);
    if (abbrev(obj, "DIRSPACE", 4)) return cmd_query_dirspace(ctx, c);
    if (abbrev(obj, "MOUNT", 2)) return cmd_query_mount(ctx);
    if (abbrev(obj, "REQUEST", 3)) return cmd_query_request(ctx);
    return fail(2, fmt::format("ANR2000E Unknown command - QUERY {}.", upper_ascii(obj)));
  }
  if (abbrev(verb, "ENABLE", 3) && c.words.size() > 1 && abbrev(c.words[1], "EVENTS", 2))
    return cmd_enable_events(ctx, c);
  if (abbrev(verb, "RUN", 3)) return cmd_run(ctx, c);
  // An unknown verb gives code 2, which cmd_run counts as an error of the script.
  return fail(2, fmt::format("ANR2000E Unknown command - {}.", upper_ascii(verb)));
}

}  // namespace qorv::standin
