// The tables of a simulated server: the TSM tables the collector selects from (one description
// per table, from which the DDL, the indexes and the COLUMNS catalogue are made) and the stand-in's
// own bookkeeping tables, which selects may not read.
#pragma once
#include <string>
#include <vector>

struct sqlite3;

namespace qorv::standin {

enum class ColType { Text, Int, Dec1, Dec2, Timestamp };

struct ColumnDef {
  const char* name;
  ColType type;
};

struct TableDef {
  const char* name;
  std::vector<ColumnDef> columns;
};

const std::vector<TableDef>& tsm_tables();
const TableDef* find_table(const std::string& name);  // case-insensitive
// SQL declared type of a column type; column_type_from_decl reads it back (Text when unknown).
const char* decl_type(ColType t);
ColType column_type_from_decl(const char* decl);

// Creates every table, index and the COLUMNS catalogue; throws std::runtime_error on failure.
void create_schema(sqlite3* db);

}  // namespace qorv::standin
