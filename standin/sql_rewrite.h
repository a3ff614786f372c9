// Rewrites the DB2 forms of the selects the collector sends into SQLite: timestamp arithmetic
// with labelled durations ("current_timestamp - 1 day"), the difference of two timestamps as a
// DB2 duration, the DB2 scalar functions (integer, int, hour, minute, days, ...), the special
// registers (current_timestamp as the server's time) and "fetch first n rows only".
#pragma once
#include <string>

#include "standin/sim_time.h"

namespace qorv::standin {

struct RewriteResult {
  bool ok = false;
  std::string sql;    // the SQLite text
  std::string error;  // the token the rewrite could not take, when not ok
};

// `now` stands for the special registers. Comparisons stay case-sensitive (LIKE is made so by the
// connection).
RewriteResult rewrite_db2_select(const std::string& db2, SimSeconds now);

// True for the column names that hold timestamps in the TSM tables.
bool is_timestamp_column(const std::string& name);

}  // namespace qorv::standin
