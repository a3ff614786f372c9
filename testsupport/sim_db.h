// Reads and changes a simulated server's SQLite file from an end-to-end test, beside the
// running stand-in (which may hold the file: each call waits up to five seconds for it).
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>
#include <vector>

namespace qorv::testing::simdb {

// Runs statements; a failure fails the test with the statement.
inline void exec(const std::filesystem::path& db, const std::string& text) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.string().c_str(), &h), SQLITE_OK);
  sqlite3_busy_timeout(h, 5000);
  char* err = nullptr;
  EXPECT_EQ(sqlite3_exec(h, text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "") << text;
  sqlite3_free(err);
  sqlite3_close(h);
}

// The rows of one select, each cell as text ("" for NULL).
inline std::vector<std::vector<std::string>> rows(const std::filesystem::path& db, const std::string& text) {
  std::vector<std::vector<std::string>> out;
  sqlite3* h = nullptr;
  sqlite3_open(db.string().c_str(), &h);
  sqlite3_busy_timeout(h, 5000);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h, text.c_str(), -1, &st, nullptr);
  while (st && sqlite3_step(st) == SQLITE_ROW) {
    std::vector<std::string> r;
    for (int c = 0; c < sqlite3_column_count(st); ++c) {
      const unsigned char* t = sqlite3_column_text(st, c);
      r.push_back(t ? reinterpret_cast<const char*>(t) : "");
    }
    out.push_back(std::move(r));
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  return out;
}

}  // namespace qorv::testing::simdb
