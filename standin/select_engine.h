// Runs a select text of the collector on a simulated server: the DB2 rewrite, the DB2 scalar
// functions registered on the connection, a read-only guard (only SELECT over the TSM tables)
// and the cell texts as the server prints them.
#pragma once
#include <string>
#include <vector>

#include "standin/sim_time.h"

struct sqlite3;

namespace qorv::standin {

struct ResultTable {
  std::vector<std::string> columns;  // as the server names them (upper case, "Unnamed[n]")
  std::vector<std::vector<std::string>> rows;
};

struct SelectOutcome {
  int rc = 0;                      // 0, 11 (nothing found) or 3 (the server's SQL error)
  std::vector<std::string> messages;  // the server's error lines, when rc is 3
  ResultTable table;
};

// Registers the DB2 functions on a connection (once per connection).
void register_db2_functions(sqlite3* db);

SelectOutcome run_select(sqlite3* db, const std::string& select_text, SimSeconds now);

}  // namespace qorv::standin
