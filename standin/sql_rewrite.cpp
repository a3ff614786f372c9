// Rewrites the DB2 forms of the collector's selects into SQLite.
#include "standin/sql_rewrite.h"

#include <cctype>
#include <set>
#include <vector>

#include "standin/sim_schema.h"
#include "standin/sim_server.h"

namespace qorv::standin {

namespace {
// Turns a DB2 select into SQLite text by editing a flat token list instead of parsing the grammar.
// rewrite_db2_select tokenizes, puts in the current date and time, renames functions, names
// qualified columns, folds date arithmetic and the fetch clause, then joins the tokens again. The
// order matters: the folds recognise timestamps by the literals and function names that earlier
// steps leave behind. Ranges of tokens are given by inclusive start and end indexes, and -1 means
// that no operand was found.
enum class Tok { Ident, Number, String, QuotedIdent, Op, LParen, RParen, Comma, Dot, Other };

// Text keeps the source spelling, quotes included, so most tokens can be written back unchanged.
struct Token {
  Tok kind;
  std::string text;
  bool ts = false;  // known to be a timestamp value
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool tokenize(const std::string& s, std::vector<Token>& out, std::string& error) {
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (std::isspace(c)) {
      ++i;
    } else if (std::isalpha(c) || c == '_' || c >= 0x80) {
      // Bytes from 0x80 up count as letters, which keeps UTF-8 names in one token.
      size_t j = i;
      while (j < s.size() && (std::isalnum(static_cast<unsigned char>(s[j])) || s[j] == '_' ||
                              static_cast<unsigned char>(s[j]) >= 0x80))
        ++j;
      out.push_back({Tok::Ident, s.substr(i, j - i)});
      i = j;
    } else if (std::isdigit(c) || (c == '.' && i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
      size_t j = i;
      while (j < s.size() && (std::isdigit(static_cast<unsigned char>(s[j])) || s[j] == '.')) ++j;
      // Takes an exponent into the number, so "1.5e-3" stays one token and its minus is not seen
      // as an operator by the folds.
      if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
        ++j;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
      }
      out.push_back({Tok::Number, s.substr(i, j - i)});
      i = j;
    } else if (c == '\'' || c == '"') {
      size_t j = i + 1;
      std::string body;
      while (true) {
        if (j >= s.size()) {
          // An unclosed quote fails the whole rewrite and reports up to 20 characters from where
          // the quote opens.
          error = s.substr(i, 20);
          return false;
        }
        if (s[j] == static_cast<char>(c)) {
          // A doubled quote is an escaped one and does not end the literal: 'it''s' is a single
          // token.
          if (j + 1 < s.size() && s[j + 1] == static_cast<char>(c)) {
            body += s[j];
            j += 2;
            continue;
          }
          break;
        }
        body += s[j++];
      }
      out.push_back({c == '\'' ? Tok::String : Tok::QuotedIdent, s.substr(i, j + 1 - i)});
      i = j + 1;
    } else if (c == '(') {
      out.push_back({Tok::LParen, "("});
      ++i;
    } else if (c == ')') {
      out.push_back({Tok::RParen, ")"});
      ++i;
    } else if (c == ',') {
      out.push_back({Tok::Comma, ","});
      ++i;
    } else if (c == '.') {
      out.push_back({Tok::Dot, "."});
      ++i;
    } else {
      // Pairs are tried before the single character is accepted, so "<=" does not split into two
      // operators.
      static const char* two[] = {"<>", "!=", "<=", ">=", "||", "==", "^=", "!<", "!>"};
      std::string op(1, static_cast<char>(c));
      for (const char* t : two)
        if (s.compare(i, 2, t) == 0) op = t;
      // The replacement must have the same length as the original, because i advances by the size
      // of op.
      if (op == "^=") op = "<>";
      if (std::string("+-*/%<>=!|&~;").find(static_cast<char>(c)) == std::string::npos) {
        error = std::string(1, static_cast<char>(c));
        return false;
      }
      out.push_back({Tok::Op, op});
      i += op.size();
    }
  }
  return true;
}

// Quoted identifiers and strings do not match, so "from" in double quotes is not taken for the
// keyword.
bool is_ident(const Token& t, const char* word) { return t.kind == Tok::Ident && lower(t.text) == word; }

// Start index of the primary that ends at index `end` (inclusive); -1 when there is none.
int primary_start(const std::vector<Token>& t, int end) {
  if (end < 0) return -1;
  // Walks back to the matching parenthesis and includes a name right before it: for max(end_time)
  // the result is the index of max, not of the parenthesis.
  if (t[static_cast<size_t>(end)].kind == Tok::RParen) {
    int depth = 0;
    for (int i = end; i >= 0; --i) {
      if (t[static_cast<size_t>(i)].kind == Tok::RParen) ++depth;
      if (t[static_cast<size_t>(i)].kind == Tok::LParen && --depth == 0) {
        if (i > 0 && t[static_cast<size_t>(i - 1)].kind == Tok::Ident) return i - 1;
        return i;
      }
    }
    return -1;
  }
  Tok k = t[static_cast<size_t>(end)].kind;
  if (k == Tok::String || k == Tok::Number) return end;
  if (k == Tok::Ident || k == Tok::QuotedIdent) {
    int i = end;
    // Steps back over qualifiers two tokens at a time, so for a.end_time the operand starts at a.
    while (i >= 2 && t[static_cast<size_t>(i - 1)].kind == Tok::Dot &&
           (t[static_cast<size_t>(i - 2)].kind == Tok::Ident || t[static_cast<size_t>(i - 2)].kind == Tok::QuotedIdent))
      i -= 2;
    return i;
  }
  return -1;
}

// End index (inclusive) of the primary that starts at `start`; -1 when there is none.
int primary_end(const std::vector<Token>& t, int start) {
  int n = static_cast<int>(t.size());
  if (start >= n) return -1;
  const Token& a = t[static_cast<size_t>(start)];
  // Returns the index of the parenthesis that closes the one at open, or -1 when it is never
  // closed.
  auto close_of = [&](int open) {
    int depth = 0;
    for (int i = open; i < n; ++i) {
      if (t[static_cast<size_t>(i)].kind == Tok::LParen) ++depth;
      if (t[static_cast<size_t>(i)].kind == Tok::RParen && --depth == 0) return i;
    }
    return -1;
  };
  if (a.kind == Tok::LParen) return close_of(start);
  if (a.kind == Tok::String || a.kind == Tok::Number) return start;
  if (a.kind == Tok::Ident || a.kind == Tok::QuotedIdent) {
    // A name followed by a parenthesis is a call, and the operand then runs to the end of its
    // arguments.
    if (start + 1 < n && t[static_cast<size_t>(start + 1)].kind == Tok::LParen) return close_of(start + 1);
    int i = start;
    while (i + 2 < n && t[static_cast<size_t>(i + 1)].kind == Tok::Dot &&
           (t[static_cast<size_t>(i + 2)].kind == Tok::Ident || t[static_cast<size_t>(i + 2)].kind == Tok::QuotedIdent))
      i += 2;
    return i;
  }
  return -1;
}

// Tells whether the operand in from..to yields a timestamp, judged by token flags, column names
// and function names. Where it cannot tell, it answers false and the subtraction stays as written.
bool is_ts_primary(const std::vector<Token>& t, int from, int to) {
  if (from < 0 || to < from) return false;
  if (from == to) return t[static_cast<size_t>(from)].ts || (t[static_cast<size_t>(from)].kind == Tok::Ident &&
                                                             is_timestamp_column(t[static_cast<size_t>(from)].text));
  const Token& a = t[static_cast<size_t>(from)];
  if (a.kind == Tok::Ident && t[static_cast<size_t>(from + 1)].kind == Tok::LParen) {
    std::string f = lower(a.text);
    // max and min are timestamps only if their argument is: max(end_time) counts when end_time is
    // a timestamp column. datetime is what fold_durations writes, and db2_timestamp is the renamed
    // DB2 function.
    return f == "datetime" || f == "db2_timestamp" || f == "max" || f == "min" ? (f == "datetime" || f == "db2_timestamp" ||
                                                                                   is_ts_primary(t, from + 2, to - 1))
                                                                                : false;
  }
  if (a.kind == Tok::LParen && t[static_cast<size_t>(to)].kind == Tok::RParen) return is_ts_primary(t, from + 1, to - 1);
  // alias.column
  if (t[static_cast<size_t>(to)].kind == Tok::Ident && t[static_cast<size_t>(to - 1)].kind == Tok::Dot)
    return is_timestamp_column(t[static_cast<size_t>(to)].text);
  return false;
}

// Gives the singular unit for either spelling, "micro" for microseconds, and an empty string for a
// word that is no unit.
std::string unit_of(const std::string& word) {
  std::string w = lower(word);
  static const char* units[] = {"year", "month", "day", "hour", "minute", "second"};
  for (const char* u : units) {
    std::string s(u);
    if (w == s || w == s + "s") return s;
  }
  if (w == "microsecond" || w == "microseconds") return "micro";
  return "";
}

// Both ends are inclusive, hence the + 1 in the erase. Indexes past from are stale after the call.
void replace_range(std::vector<Token>& t, int from, int to, std::vector<Token> with) {
  t.erase(t.begin() + from, t.begin() + to + 1);
  t.insert(t.begin() + from, with.begin(), with.end());
}

std::vector<Token> slice(const std::vector<Token>& t, int from, int to) {
  return std::vector<Token>(t.begin() + from, t.begin() + to + 1);
}

// primary (+|-) N unit  ->  datetime(primary, '+-N units')
bool fold_durations(std::vector<Token>& t) {
  // Folds one duration per call and reports whether it did, because the replacement shifts the
  // indexes. Repeated calls work from left to right: "x - 1 day + 2 hours" becomes
  // datetime(datetime(x, '-1 days'), '+2 hours').
  for (int i = 1; i + 2 < static_cast<int>(t.size()); ++i) {
    if (t[static_cast<size_t>(i)].kind != Tok::Op || (t[static_cast<size_t>(i)].text != "-" && t[static_cast<size_t>(i)].text != "+"))
      continue;
    if (t[static_cast<size_t>(i + 1)].kind != Tok::Number || t[static_cast<size_t>(i + 2)].kind != Tok::Ident) continue;
    std::string unit = unit_of(t[static_cast<size_t>(i + 2)].text);
    if (unit.empty()) continue;
    int start = primary_start(t, i - 1);
    if (start < 0) continue;
    std::string amount = t[static_cast<size_t>(i + 1)].text;
    std::string sign = t[static_cast<size_t>(i)].text;
    std::vector<Token> with = {{Tok::Ident, "datetime"}, {Tok::LParen, "("}};
    auto inner = slice(t, start, i - 1);
    with.insert(with.end(), inner.begin(), inner.end());
    with.push_back({Tok::Comma, ","});
    // Timestamps are stored in whole seconds, so a microsecond shift becomes a shift of zero that
    // still yields a datetime value.
    if (unit == "micro")
      with.push_back({Tok::String, "'+0 seconds'"});
    else
      with.push_back({Tok::String, "'" + sign + amount + " " + unit + "s'"});
    with.push_back({Tok::RParen, ")"});
    with.front().ts = true;
    replace_range(t, start, i + 2, with);
    return true;
  }
  return false;
}

// ts - ts  ->  db2_tsdiff(ts, ts)
bool fold_differences(std::vector<Token>& t) {
  for (int i = 1; i + 1 < static_cast<int>(t.size()); ++i) {
    if (t[static_cast<size_t>(i)].kind != Tok::Op || t[static_cast<size_t>(i)].text != "-") continue;
    // Finds the operands on either side of the minus; a missing one leaves the operator alone.
    int ls = primary_start(t, i - 1);
    int re = primary_end(t, i + 1);
    if (ls < 0 || re < 0) continue;
    // Both sides must be timestamps, so ordinary numeric subtraction is untouched. SQLite would
    // subtract timestamp text by its leading number: '2024-05-01' - '2024-04-30' gives 0.
    if (!is_ts_primary(t, ls, i - 1) || !is_ts_primary(t, i + 1, re)) continue;
    std::vector<Token> with = {{Tok::Ident, "db2_tsdiff"}, {Tok::LParen, "("}};
    auto l = slice(t, ls, i - 1), r = slice(t, i + 1, re);
    with.insert(with.end(), l.begin(), l.end());
    with.push_back({Tok::Comma, ","});
    with.insert(with.end(), r.begin(), r.end());
    with.push_back({Tok::RParen, ")"});
    replace_range(t, ls, re, with);
    return true;
  }
  return false;
}

// DB2 lets an ORDER BY name a result column by the name it derives from "alias.column"; SQLite
// only knows names given with AS, and finds the column ambiguous in a join. The unnamed
// "alias.column" items of the outer select list get their own name as an alias.
void name_qualified_columns(std::vector<Token>& t) {
  if (t.empty() || !is_ident(t[0], "select")) return;
  bool ordered = false;
  // Without an ORDER BY the aliases serve no purpose and the select list is left alone.
  for (size_t i = 0; i + 1 < t.size(); ++i) ordered |= is_ident(t[i], "order") && is_ident(t[i + 1], "by");
  if (!ordered) return;
  size_t item = 1;
  int depth = 0;
  for (size_t i = 1; i < t.size(); ++i) {
    if (t[i].kind == Tok::LParen) ++depth;
    if (t[i].kind == Tok::RParen) --depth;
    const bool from = depth == 0 && is_ident(t[i], "from");
    if (depth == 0 && (t[i].kind == Tok::Comma || from)) {
      // Exactly three tokens means alias, dot and column. An item that already has AS, or is an
      // expression, is longer and keeps its form.
      if (i - item == 3 && t[item].kind == Tok::Ident && t[item + 1].kind == Tok::Dot && t[item + 2].kind == Tok::Ident &&
          t[item + 2].text != "*") {
        const std::string name = t[item + 2].text;
        t.insert(t.begin() + static_cast<long>(i), {{Tok::Ident, "as"}, {Tok::Ident, name}});
        // Moves i back onto the comma or FROM that the insertion pushed two places on.
        i += 2;
      }
      // Stops at the outer FROM, so later commas, such as those of ORDER BY, are not taken for
      // select items.
      if (from) return;
      item = i + 1;
    }
  }
}
}  // namespace

// Looks at the column name alone, whatever its table: a name that is a timestamp in one table
// counts as one everywhere. The set is built once, and since only the name asked for is
// lower-cased, schema names must be lower case to be found.
bool is_timestamp_column(const std::string& name) {
  static const std::set<std::string> cols = [] {
    std::set<std::string> s;
    for (const auto& t : tsm_tables())
      for (const auto& c : t.columns)
        if (c.type == ColType::Timestamp) s.insert(c.name);
    return s;
  }();
  return cols.count(lower(name)) > 0;
}

RewriteResult rewrite_db2_select(const std::string& db2, SimSeconds now) {
  RewriteResult r;
  std::vector<Token> t;
  if (!tokenize(db2, t, r.error)) return r;
  // Special registers, in both spellings.
  for (size_t i = 0; i < t.size(); ++i) {
    // Merges the two-word spelling into the one-word form, which the tests below then replace in
    // the same pass.
    if (is_ident(t[i], "current") && i + 1 < t.size() &&
        (is_ident(t[i + 1], "timestamp") || is_ident(t[i + 1], "date") || is_ident(t[i + 1], "time"))) {
      t[i].text = "current_" + lower(t[i + 1].text);
      t.erase(t.begin() + static_cast<long>(i) + 1);
    }
    std::string w = lower(t[i].text);
    if (t[i].kind != Tok::Ident) continue;
    if (w == "current_timestamp") {
      // The caller's now goes in as a literal, so the select follows the simulated clock instead
      // of SQLite's own, and each use in one statement sees the same instant. The flag lets the
      // folds treat the literal as a timestamp.
      t[i] = {Tok::String, "'" + sql_timestamp(now) + "'", true};
    } else if (w == "current_date") {
      t[i] = {Tok::String, "'" + sql_date(now) + "'", true};
    } else if (w == "current_time") {
      // Position 11 is where the time starts in "YYYY-MM-DD HH:MM:SS". It is not flagged, since a
      // time of day alone is no timestamp.
      t[i] = {Tok::String, "'" + sql_timestamp(now).substr(11) + "'"};
    }
  }
  // Scalar functions with DB2 meanings.
  for (size_t i = 0; i + 1 < t.size(); ++i) {
    // Only a name followed by a parenthesis is a call, so columns called day or year keep their
    // names.
    if (t[i].kind != Tok::Ident || t[i + 1].kind != Tok::LParen) continue;
    if (i > 0 && t[i - 1].kind == Tok::Dot) continue;
    std::string w = lower(t[i].text);
    // The db2_ names must be registered on the connection that runs the result, or SQLite rejects
    // the statement. The others, such as upper, are built into SQLite.
    static const std::pair<const char*, const char*> names[] = {
        {"integer", "db2_int"},   {"int", "db2_int"},        {"bigint", "db2_int"},   {"smallint", "db2_int"},
        {"hour", "db2_hour"},     {"minute", "db2_minute"},  {"second", "db2_second"}, {"day", "db2_day"},
        {"month", "db2_month"},   {"year", "db2_year"},      {"days", "db2_days"},     {"timestamp", "db2_timestamp"},
        {"char", "db2_char"},     {"varchar", "db2_char"},   {"decimal", "db2_dec"},   {"dec", "db2_dec"},
        {"ucase", "upper"},       {"lcase", "lower"},        {"concat", "db2_concat"}, {"timestampdiff", "db2_timestampdiff"},
        {"dayofweek", "db2_dayofweek"}, {"float", "db2_float"}, {"double", "db2_float"}, {"left", "db2_left"},
        {"right", "db2_right"}, {"posstr", "db2_posstr"}, {"locate", "db2_locate"}, {"mod", "db2_mod"}};
    // "cast(x as integer)" keeps its type names.
    bool in_cast_type = i > 0 && is_ident(t[i - 1], "as");
    // In cast(x as decimal(10,2)) the type is followed by a parenthesis and would otherwise be
    // renamed like a function.
    if (in_cast_type) continue;
    for (auto [from, to] : names)
      if (w == from) {
        t[i].text = to;
        if (w == "timestamp") t[i].ts = true;
      }
  }
  name_qualified_columns(t);
  // Durations go before differences, because a folded one counts as a timestamp: "current
  // timestamp - 1 day - start_time" first becomes datetime(...) - start_time, which the next loop
  // turns into db2_tsdiff.
  while (fold_durations(t)) {
  }
  while (fold_differences(t)) {
  }
  // fetch first n rows only -> limit n
  for (size_t i = 0; i + 4 < t.size(); ++i) {
    // Matches five tokens in a row, in subselects as well: "fetch first 10 rows only" becomes
    // "limit 10".
    if (is_ident(t[i], "fetch") && is_ident(t[i + 1], "first") && t[i + 2].kind == Tok::Number &&
        (is_ident(t[i + 3], "rows") || is_ident(t[i + 3], "row")) && is_ident(t[i + 4], "only")) {
      // The number is copied before the erase destroys its token.
      Token n = t[i + 2];
      t.erase(t.begin() + static_cast<long>(i), t.begin() + static_cast<long>(i) + 5);
      t.insert(t.begin() + static_cast<long>(i), {{Tok::Ident, "limit"}, n});
    }
  }
  std::string out;
  for (size_t i = 0; i < t.size(); ++i) {
    // No space goes around dots, before closing parentheses and commas, or between a name and its
    // parenthesis, so a.node_name and max(x) come out whole.
    bool glue = i == 0 || t[i].kind == Tok::Dot || t[i - 1].kind == Tok::Dot || t[i].kind == Tok::LParen ||
                t[i].kind == Tok::RParen || t[i].kind == Tok::Comma || t[i - 1].kind == Tok::LParen;
    if (t[i].kind == Tok::LParen && i > 0 && t[i - 1].kind != Tok::Ident) glue = false;
    // Other tokens need the space: in "5 - -3" the two minus signs joined would start an SQL
    // comment.
    if (!glue) out += ' ';
    out += t[i].text;
  }
  r.ok = true;
  r.sql = out;
  return r;
}

}  // namespace qorv::standin
