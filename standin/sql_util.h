// Small helpers over the SQLite C API for the stand-in's own statements: prepared inserts,
// one-value reads. User selects never go through these.
#pragma once
#include <cstdint>
#include <optional>
#include <sqlite3.h>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace qorv::standin {

// A bound value: NULL, integer, double or text.
using SqlValue = std::variant<std::monostate, int64_t, double, std::string>;

// Owns one prepared statement and finalizes it when destroyed; a copy would finalize it twice, so
// copying is deleted. The connection is borrowed and must stay open for the object's life. Writes
// go through run(), reads through bind(), then step() until false, with the getters in between.
class Statement {
 public:
  Statement(sqlite3* db, const std::string& sql) : db_(db) {
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st_, nullptr) != SQLITE_OK)
      throw std::runtime_error("sim sql: " + std::string(sqlite3_errmsg(db)) + " in: " + sql);
  }
  ~Statement() { sqlite3_finalize(st_); }
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters count from 1, columns in the getters from 0. A monostate value falls through to
  // NULL.
  void bind(int i, const SqlValue& v) {
    if (std::holds_alternative<int64_t>(v))
      sqlite3_bind_int64(st_, i, std::get<int64_t>(v));
    else if (std::holds_alternative<double>(v))
      sqlite3_bind_double(st_, i, std::get<double>(v));
    else if (std::holds_alternative<std::string>(v)) {
      const auto& s = std::get<std::string>(v);
      // SQLITE_TRANSIENT makes SQLite copy the text, so the caller's string may go away before the
      // step.
      sqlite3_bind_text(st_, i, s.c_str(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
    } else
      sqlite3_bind_null(st_, i);
  }
  // Binds all values in order, runs, resets.
  void run(const std::vector<SqlValue>& values) {
    for (size_t i = 0; i < values.size(); ++i) bind(static_cast<int>(i + 1), values[i]);
    int rc = sqlite3_step(st_);
    // Reset and clearing come before the check, so the statement can be run again even after a
    // throw; rc already holds the result.
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW)
      throw std::runtime_error("sim sql: " + std::string(sqlite3_errmsg(db_)));
  }
  bool step() {
    int rc = sqlite3_step(st_);
    if (rc == SQLITE_ROW) return true;
    if (rc != SQLITE_DONE) throw std::runtime_error("sim sql: " + std::string(sqlite3_errmsg(db_)));
    return false;
  }
  // Needed before binding again after step(), since SQLite refuses binds on a statement in
  // progress.
  void reset() {
    sqlite3_reset(st_);
    sqlite3_clear_bindings(st_);
  }
  // NULL reads as an empty string; is_null() tells the two apart, and should be asked first
  // because SQLite leaves the type undefined after a conversion.
  std::string text(int col) const {
    const unsigned char* p = sqlite3_column_text(st_, col);
    return p ? reinterpret_cast<const char*>(p) : std::string();
  }
  bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  int64_t integer(int col) const { return sqlite3_column_int64(st_, col); }
  double real(int col) const { return sqlite3_column_double(st_, col); }
  sqlite3_stmt* raw() const { return st_; }

 private:
  sqlite3* db_;
  sqlite3_stmt* st_ = nullptr;
};

// INSERT INTO table (c1, c2, ...) VALUES (?, ?, ...)
std::string insert_sql(const std::string& table, const std::vector<std::string>& columns);

}  // namespace qorv::standin
