// Runs a select text of the collector on a simulated server.
#include "standin/select_engine.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <set>
#include <sqlite3.h>

#include "standin/sim_schema.h"
#include "standin/sql_rewrite.h"

namespace qorv::standin {

namespace {
// ---- DB2 scalar functions -------------------------------------------------------------------

bool value_seconds(sqlite3_value* v, SimSeconds& out) {
  // Only text can be a timestamp here. On false, out is left unset, so callers must test the
  // result before they use it.
  if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
  auto t = parse_sql_timestamp(reinterpret_cast<const char*>(sqlite3_value_text(v)));
  if (!t) return false;
  out = *t;
  return true;
}

// A time of day "HH:MM:SS" as seconds.
bool value_clock(sqlite3_value* v, int& h, int& m, int& s) {
  if (sqlite3_value_type(v) != SQLITE_TEXT) return false;
  const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  // The colon at index 2 demands a two-digit hour: "08:15:00" passes and "8:15:00" does not.
  // Fifteen characters leave room for a fraction, as in "08:15:00.000000", which is ignored.
  return std::sscanf(p, "%d:%d:%d", &h, &m, &s) == 3 && std::strlen(p) <= 15 && p[2] == ':';
}

// A DB2 timestamp duration as the stand-in keeps it: days x 1e6 + hours x 1e4 + minutes x 100 + seconds.
int64_t duration_of(SimSeconds diff) {
  // The sign is set aside so that division and remainder work on a positive number. A difference
  // of -90 seconds becomes 1 minute 30 seconds, kept as -130.
  int64_t sign = diff < 0 ? -1 : 1;
  int64_t a = diff < 0 ? -diff : diff;
  return sign * ((a / 86400) * 1000000 + (a / 3600 % 24) * 10000 + (a / 60 % 60) * 100 + a % 60);
}

// Gives the first time minus the second in the packed form of duration_of, so 90061 seconds become
// 1010101: one day, one hour, one minute and one second. An argument that is not a timestamp makes
// the result NULL.
void fn_tsdiff(sqlite3_context* c, int, sqlite3_value** v) {
  SimSeconds a, b;
  if (!value_seconds(v[0], a) || !value_seconds(v[1], b)) return sqlite3_result_null(c);
  sqlite3_result_int64(c, duration_of(a - b));
}

// The order matters: the values index the arrays in fn_part, and the three time-of-day parts must
// come first for its kPHour comparison.
enum Part { kPSecond, kPMinute, kPHour, kPDay, kPMonth, kPYear };

// Chooses by the kind of value: a number is read as a packed duration, text first as a timestamp
// and then as a time of day. Whatever fits none of these gives NULL.
void fn_part(sqlite3_context* c, sqlite3_value* v, Part part) {
  int t = sqlite3_value_type(v);
  if (t == SQLITE_NULL) return sqlite3_result_null(c);
  if (t == SQLITE_INTEGER || t == SQLITE_FLOAT) {
    double d = sqlite3_value_double(v);
    int64_t sign = d < 0 ? -1 : 1;
    int64_t a = static_cast<int64_t>(std::fabs(d));
    static const int64_t div[] = {1, 100, 10000, 1000000, 100000000, 10000000000};
    // Dividing drops the smaller parts and the remainder drops the larger ones. For 3050000, three
    // days and five hours, the hour is 3050000 / 10000 = 305, and 305 % 100 = 5.
    int64_t r = (a / div[part]) % (part == kPYear ? 10000 : 100);
    return sqlite3_result_int64(c, sign * r);
  }
  SimSeconds s;
  if (value_seconds(v, s)) {
    int y, mo, d, h, mi, se;
    seconds_to_civil(s, y, mo, d, h, mi, se);
    int vals[] = {se, mi, h, d, mo, y};
    return sqlite3_result_int(c, vals[part]);
  }
  int h, m, se;
  // A time of day has no day, month or year, so those parts skip this branch and end as NULL.
  if (part <= kPHour && value_clock(v, h, m, se)) {
    int vals[] = {se, m, h};
    return sqlite3_result_int(c, vals[part]);
  }
  sqlite3_result_null(c);
}

void fn_second(sqlite3_context* c, int, sqlite3_value** v) { fn_part(c, v[0], kPSecond); }
void fn_minute(sqlite3_context* c, int, sqlite3_value** v) { fn_part(c, v[0], kPMinute); }
void fn_hour(sqlite3_context* c, int, sqlite3_value** v) { fn_part(c, v[0], kPHour); }
void fn_day(sqlite3_context* c, int, sqlite3_value** v) { fn_part(c, v[0], kPDay); }
void fn_month(sqlite3_context* c, int, sqlite3_value** v) { fn_part(c, v[0], kPMonth); }
void fn_year(sqlite3_context* c, int, sqlite3_value** v) { fn_part(c, v[0], kPYear); }

void fn_days(sqlite3_context* c, int, sqlite3_value** v) {
  SimSeconds s;
  if (!value_seconds(v[0], s)) return sqlite3_result_null(c);
  // DB2: days since 0001-01-01, that day being 1.
  sqlite3_result_int64(c, (day_start(s) - civil_to_seconds(1, 1, 1)) / kDay + 1);
}

void fn_dayofweek(sqlite3_context* c, int, sqlite3_value** v) {
  SimSeconds s;
  if (!value_seconds(v[0], s)) return sqlite3_result_null(c);
  int64_t dn = day_start(s) / kDay;
  // Day number 0 counts as a Thursday: (0 + 4) % 7 + 1 = 5. Adding 7 and taking the remainder
  // again keeps earlier days in range, so day -5 gives 7, a Saturday.
  sqlite3_result_int64(c, ((dn + 4) % 7 + 7) % 7 + 1);  // 1 = Sunday
}

// Cuts toward zero rather than rounding, so 2.7 gives 2 and -2.7 gives -2. Text is converted as
// far as it reads as a number, so "12abc" gives 12.
void fn_int(sqlite3_context* c, int, sqlite3_value** v) {
  switch (sqlite3_value_type(v[0])) {
    case SQLITE_NULL: return sqlite3_result_null(c);
    case SQLITE_INTEGER: return sqlite3_result_int64(c, sqlite3_value_int64(v[0]));
    case SQLITE_FLOAT: return sqlite3_result_int64(c, static_cast<int64_t>(std::trunc(sqlite3_value_double(v[0]))));
    default: {
      const char* p = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
      char* end = nullptr;
      double d = std::strtod(p, &end);
      // Text that does not start with a number raises an SQL error, which makes the step in
      // run_select fail and ends the whole select.
      if (end == p) return sqlite3_result_error(c, "invalid character value for cast", -1);
      return sqlite3_result_int64(c, static_cast<int64_t>(std::trunc(d)));
    }
  }
}

void fn_float(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  sqlite3_result_double(c, sqlite3_value_double(v[0]));
}

// The precision in the second argument is not used. The scale in the third cuts without rounding:
// 12.3456 with scale 2 becomes 1234 / 100 = 12.34. Without a scale the fraction is dropped.
void fn_dec(sqlite3_context* c, int n, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  double d = sqlite3_value_double(v[0]);
  int scale = n >= 3 ? sqlite3_value_int(v[2]) : 0;
  double f = std::pow(10.0, scale);
  sqlite3_result_double(c, std::trunc(d * f) / f);
}

// With one argument the timestamp is rewritten in the standard form. With two, the date of the
// first is joined to the clock of the second, and the first one's own time of day is dropped.
void fn_timestamp(sqlite3_context* c, int n, sqlite3_value** v) {
  SimSeconds s;
  // SQLITE_TRANSIENT makes SQLite copy the text at once, which is needed because the temporary
  // string is gone after this statement.
  if (n == 1 && value_seconds(v[0], s)) return sqlite3_result_text(c, sql_timestamp(s).c_str(), -1, SQLITE_TRANSIENT);
  if (n == 2 && value_seconds(v[0], s)) {
    int h, m, se;
    if (!value_clock(v[1], h, m, se)) return sqlite3_result_null(c);
    return sqlite3_result_text(c, sql_timestamp(day_start(s) + h * 3600 + m * 60 + se).c_str(), -1, SQLITE_TRANSIENT);
  }
  sqlite3_result_null(c);
}

// The two-argument form shares this code and its second argument has no effect: the text is
// neither cut nor padded.
void fn_char(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  sqlite3_result_text(c, reinterpret_cast<const char*>(sqlite3_value_text(v[0])), -1, SQLITE_TRANSIENT);
}

// One NULL among the arguments makes the whole result NULL, as with the SQL concatenation
// operator.
void fn_concat(sqlite3_context* c, int n, sqlite3_value** v) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (sqlite3_value_type(v[i]) == SQLITE_NULL) return sqlite3_result_null(c);
    out += reinterpret_cast<const char*>(sqlite3_value_text(v[i]));
  }
  sqlite3_result_text(c, out.c_str(), static_cast<int>(out.size()), SQLITE_TRANSIENT);
}

// Counts bytes, not characters. A negative length counts as 0, and one beyond the end returns the
// whole text without padding.
void fn_left(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  std::string s = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
  int64_t n = std::max<int64_t>(0, sqlite3_value_int64(v[1]));
  s = s.substr(0, static_cast<size_t>(std::min<int64_t>(n, static_cast<int64_t>(s.size()))));
  sqlite3_result_text(c, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

void fn_right(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL) return sqlite3_result_null(c);
  std::string s = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
  size_t n = static_cast<size_t>(std::max<int64_t>(0, sqlite3_value_int64(v[1])));
  // A length equal to or above the size leaves the text whole; the test also keeps the subtraction
  // from wrapping below zero.
  if (n < s.size()) s = s.substr(s.size() - n);
  sqlite3_result_text(c, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Positions start at 1 and 0 means not found: looking for "." in "NODE.A" gives 5.
void fn_posstr(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL) return sqlite3_result_null(c);
  std::string s = reinterpret_cast<const char*>(sqlite3_value_text(v[0]));
  std::string f = reinterpret_cast<const char*>(sqlite3_value_text(v[1]));
  size_t p = s.find(f);
  sqlite3_result_int64(c, p == std::string::npos ? 0 : static_cast<int64_t>(p) + 1);
}

// Takes the text sought first and the text searched second, the reverse of fn_posstr, so the
// arguments are swapped and passed on.
void fn_locate(sqlite3_context* c, int, sqlite3_value** v) {
  sqlite3_value* swapped[] = {v[1], v[0]};
  fn_posstr(c, 2, swapped);
}

void fn_mod(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[0]) == SQLITE_NULL || sqlite3_value_type(v[1]) == SQLITE_NULL) return sqlite3_result_null(c);
  int64_t b = sqlite3_value_int64(v[1]);
  // The zero test must precede the remainder, which would otherwise be undefined in C++. The error
  // ends the select.
  if (b == 0) return sqlite3_result_error(c, "division by zero", -1);
  sqlite3_result_int64(c, sqlite3_value_int64(v[0]) % b);
}

// timestampdiff(n, duration): 2 seconds, 4 minutes, 8 hours, 16 days of a duration.
void fn_timestampdiff(sqlite3_context* c, int, sqlite3_value** v) {
  if (sqlite3_value_type(v[1]) == SQLITE_NULL) return sqlite3_result_null(c);
  double d = sqlite3_value_double(v[1]);
  int64_t sign = d < 0 ? -1 : 1;
  int64_t a = static_cast<int64_t>(std::fabs(d));
  // Undoes the packing of duration_of: 1010101 becomes 86400 + 3600 + 60 + 1 = 90061 seconds,
  // which is 25 whole hours for unit 8.
  int64_t secs = (a / 1000000) * 86400 + (a / 10000 % 100) * 3600 + (a / 100 % 100) * 60 + a % 100;
  int unit = sqlite3_value_int(v[0]);
  // Partial units are cut off, and a unit code outside the four listed gives seconds.
  int64_t r = unit == 2 ? secs : unit == 4 ? secs / 60 : unit == 8 ? secs / 3600 : unit == 16 ? secs / 86400 : secs;
  sqlite3_result_int64(c, sign * r);
}

// guard looks up function names here. A function added to register_db2_functions also needs its
// name in this set, or selects that use it are refused.
const std::set<std::string>& allowed_functions() {
  static const std::set<std::string> f = {
      "count", "sum", "avg", "min", "max", "total", "group_concat", "upper", "lower", "substr", "substring",
      "length", "coalesce", "ifnull", "nullif", "abs", "round", "trim", "ltrim", "rtrim", "replace", "instr",
      "date", "time", "datetime", "julianday", "strftime", "like", "glob", "cast", "db2_tsdiff", "db2_int",
      "db2_hour", "db2_minute", "db2_second", "db2_day", "db2_month", "db2_year", "db2_days", "db2_timestamp",
      "db2_char", "db2_dec", "db2_concat", "db2_timestampdiff", "db2_dayofweek", "db2_float", "db2_left",
      "db2_right", "db2_posstr", "db2_locate", "db2_mod"};
  return f;
}

// Only reads of the TSM tables, the functions above and nothing that writes.
int guard(void*, int action, const char* a1, const char* a2, const char* dbname, const char*) {
  switch (action) {
    case SQLITE_SELECT:
    case SQLITE_RECURSIVE:
      return SQLITE_OK;
    case SQLITE_READ:
      // The table must be one that find_table knows, in the main or temp database. A refusal makes
      // the prepare fail, and sql_error turns it into an unknown table message.
      if (a1 && find_table(a1) && (!dbname || std::strcmp(dbname, "main") == 0 || std::strcmp(dbname, "temp") == 0))
        return SQLITE_OK;
      return SQLITE_DENY;
    case SQLITE_FUNCTION:
      return a2 && allowed_functions().count(a2) ? SQLITE_OK : SQLITE_DENY;
    default:
      return SQLITE_DENY;
  }
}

// Tests the shape only, digits and separators at fixed places, so a month of 99 passes too.
bool looks_like_timestamp(const char* s) {
  if (std::strlen(s) != 19) return false;
  for (int i = 0; i < 19; ++i) {
    char c = s[i];
    bool digit = c >= '0' && c <= '9';
    if (i == 4 || i == 7) {
      if (c != '-') return false;
    } else if (i == 10) {
      if (c != ' ') return false;
    } else if (i == 13 || i == 16) {
      if (c != ':') return false;
    } else if (!digit) {
      return false;
    }
  }
  return true;
}

std::string cell_text(sqlite3_stmt* st, int i) {
  // SQLite reports a declared type only for a plain table column; for an expression such as a sum
  // the pointer is null.
  ColType type = column_type_from_decl(sqlite3_column_decltype(st, i));
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL: return "";
    case SQLITE_INTEGER:
      // A decimal column can hold a whole number as an integer, so the zeros are added here: 5
      // prints as 5.0 or 5.00, just as a floating value would.
      if (type == ColType::Dec1) return fmt::format("{}.0", sqlite3_column_int64(st, i));
      if (type == ColType::Dec2) return fmt::format("{}.00", sqlite3_column_int64(st, i));
      return fmt::format("{}", sqlite3_column_int64(st, i));
    case SQLITE_FLOAT: {
      double d = sqlite3_column_double(st, i);
      if (type == ColType::Dec1) return fmt::format("{:.1f}", d);
      // In an integer column the fraction is cut, so 7.9 prints as 7. Types without a rule of
      // their own get two decimals below, so 2.5 prints as 2.50.
      if (type == ColType::Int) return fmt::format("{}", static_cast<int64_t>(d));
      return fmt::format("{:.2f}", d);
    }
    default: {
      const char* s = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
      // Stored times have no fraction, so six zeros are added to print them with microseconds.
      // Text columns are included, so a string of exactly this shape gets the zeros as well.
      if ((type == ColType::Timestamp || type == ColType::Text) && looks_like_timestamp(s))
        return std::string(s) + ".000000";
      return s;
    }
  }
}

std::string column_title(const char* name, int index) {
  std::string n = name ? name : "";
  bool plain = !n.empty();
  for (char ch : n)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_')) plain = false;
  // A name with characters beyond letters, digits and underscore, such as count(*), is replaced by
  // its position counted from 1: in the second column it becomes Unnamed[2].
  if (!plain) return fmt::format("Unnamed[{}]", index + 1);
  for (char& ch : n) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return n;
}

// The server's report of a select it cannot run.
std::vector<std::string> sql_error(const std::string& msg, const std::string& text) {
  std::string m = msg;
  std::string ref;
  // On a match, ref receives everything after the prefix; otherwise ref stays as it was and the
  // next wording is tried.
  auto grab = [&](const char* prefix) {
    auto p = m.find(prefix);
    if (p == std::string::npos) return false;
    ref = m.substr(p + std::strlen(prefix));
    return true;
  };
  std::vector<std::string> out;
  if (grab("no such column: ")) {
    out.push_back(fmt::format("ANR2940E The reference '{}' is an unknown SQL column name.", ref));
  } else if (grab("no such table: ")) {
    // Drops a database qualifier, so "main.foo" is reported as foo.
    if (auto d = ref.find('.'); d != std::string::npos) ref = ref.substr(d + 1);
    out.push_back(fmt::format("ANR2941E The reference '{}' is an unknown SQL table name.", ref));
  } else if (m.rfind("access to ", 0) == 0) {
    // The number 10 is the length of "access to ". Cutting at the dot then turns "foo.bar is
    // prohibited" into foo.
    ref = m.substr(10);
    if (auto d = ref.find('.'); d != std::string::npos) ref.resize(d);
    out.push_back(fmt::format("ANR2941E The reference '{}' is an unknown SQL table name.", ref));
  } else if (grab("not authorized to use function: ")) {
    out.push_back(fmt::format("ANR2904E Unexpected SQL key word token - '{}'.", ref));
  } else {
    // For other errors the token that SQLite quotes after "near" is reported. Without one, as for
    // "division by zero", the whole message takes its place.
    std::string near;
    if (auto p = m.find("near \""); p != std::string::npos) {
      near = m.substr(p + 6);
      if (auto q = near.find('"'); q != std::string::npos) near.resize(q);
    }
    out.push_back(fmt::format("ANR2904E Unexpected SQL key word token - '{}'.", near.empty() ? m : near));
  }
  out.push_back("");
  out.push_back("               |");
  out.push_back(" ..............V........................");
  out.push_back(" " + text.substr(0, 200));
  out.push_back("");
  return out;
}
}  // namespace

// Call this on a connection before run_select uses it, since functions belong to one connection.
// Optional arguments are covered by one entry per argument count, and -1 accepts any number of
// them.
void register_db2_functions(sqlite3* db) {
  struct F {
    const char* name;
    int args;
    void (*fn)(sqlite3_context*, int, sqlite3_value**);
  };
  static const F fns[] = {
      {"db2_tsdiff", 2, fn_tsdiff},   {"db2_int", 1, fn_int},        {"db2_hour", 1, fn_hour},
      {"db2_minute", 1, fn_minute},   {"db2_second", 1, fn_second},  {"db2_day", 1, fn_day},
      {"db2_month", 1, fn_month},     {"db2_year", 1, fn_year},      {"db2_days", 1, fn_days},
      {"db2_timestamp", 1, fn_timestamp}, {"db2_timestamp", 2, fn_timestamp}, {"db2_char", 1, fn_char},
      {"db2_char", 2, fn_char},       {"db2_dec", 1, fn_dec},        {"db2_dec", 2, fn_dec},
      {"db2_dec", 3, fn_dec},         {"db2_concat", -1, fn_concat}, {"db2_timestampdiff", 2, fn_timestampdiff},
      {"db2_dayofweek", 1, fn_dayofweek}, {"db2_float", 1, fn_float}, {"db2_left", 2, fn_left},
      {"db2_right", 2, fn_right},     {"db2_posstr", 2, fn_posstr},  {"db2_locate", 2, fn_locate},
      {"db2_mod", 2, fn_mod},
  };
  for (const auto& f : fns)
    sqlite3_create_function(db, f.name, f.args, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, f.fn, nullptr, nullptr);
}

// Rewrites the text to SQLite's dialect, prepares it under guard and reads all rows as text. The
// return code is 0 with rows, 11 without and 3 on an error, in which case messages holds the
// report.
SelectOutcome run_select(sqlite3* db, const std::string& text, SimSeconds now) {
  SelectOutcome out;
  RewriteResult rw = rewrite_db2_select(text, now);
  if (!rw.ok) {
    out.rc = 3;
    // The rewriter's error is put into SQLite's own wording so that sql_error can pick the token
    // out of it.
    out.messages = sql_error("near \"" + rw.error + "\": syntax error", text);
    return out;
  }
  // SQLite asks the authorizer while it prepares a statement. It must be cleared on each way out
  // below, or later writes on this connection would be refused.
  sqlite3_set_authorizer(db, guard, nullptr);
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  int prc = sqlite3_prepare_v2(db, rw.sql.c_str(), -1, &st, &tail);
  if (prc == SQLITE_OK && tail) {
    while (*tail == ' ' || *tail == ';' || *tail == '\t' || *tail == '\n' || *tail == '\r') ++tail;
    // Prepare compiles only the first statement. Anything after it besides blanks and semicolons
    // fails the command instead of being silently ignored.
    if (*tail) {
      sqlite3_finalize(st);
      st = nullptr;
      sqlite3_set_authorizer(db, nullptr, nullptr);
      out.rc = 3;
      out.messages = sql_error(std::string("near \"") + std::string(tail).substr(0, 20) + "\": syntax error", text);
      return out;
    }
  }
  // A text that is empty or only a comment prepares without an error but gives no statement, hence
  // the second test.
  if (prc != SQLITE_OK || !st) {
    // The message is copied first because later calls on the connection can replace it.
    std::string msg = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    sqlite3_set_authorizer(db, nullptr, nullptr);
    out.rc = 3;
    out.messages = sql_error(msg, text);
    return out;
  }
  sqlite3_set_authorizer(db, nullptr, nullptr);
  int n = sqlite3_column_count(st);
  // Titles are filled in before the first step, so a select that finds no rows still returns its
  // columns.
  for (int i = 0; i < n; ++i) out.table.columns.push_back(column_title(sqlite3_column_name(st, i), i));
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    std::vector<std::string> row;
    row.reserve(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) row.push_back(cell_text(st, i));
    out.table.rows.push_back(std::move(row));
  }
  if (rc != SQLITE_DONE) {
    std::string msg = sqlite3_errmsg(db);
    sqlite3_finalize(st);
    out.rc = 3;
    // A step can fail after some rows were read, for instance when db2_int meets bad text. Those
    // rows are dropped so that a failed select does not return part of an answer.
    out.table.rows.clear();
    out.messages = sql_error(msg, text);
    return out;
  }
  sqlite3_finalize(st);
  out.rc = out.table.rows.empty() ? 11 : 0;
  return out;
}

}  // namespace qorv::standin
