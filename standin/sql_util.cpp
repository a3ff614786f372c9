// Small helpers over the SQLite C API for the stand-in's own statements.
#include "standin/sql_util.h"

namespace qorv::standin {

std::string insert_sql(const std::string& table, const std::vector<std::string>& columns) {
  std::string cols, marks;
  for (size_t i = 0; i < columns.size(); ++i) {
    cols += (i ? ", \"" : "\"") + columns[i] + "\"";
    marks += i ? ", ?" : "?";
  }
  return "INSERT INTO " + table + " (" + cols + ") VALUES (" + marks + ")";
}

}  // namespace qorv::standin
