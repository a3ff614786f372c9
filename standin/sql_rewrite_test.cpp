// Tests of the DB2-to-SQLite rewrite and the DB2 functions with their DB2 meanings.
#include "standin/sql_rewrite.h"

#include <algorithm>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "standin/select_engine.h"

namespace qorv::standin {
namespace {

// The expected SQL texts spell this instant out as '2026-12-16 06:00:00', so a change here must be
// made in them too.
const SimSeconds kNow = civil_to_seconds(2026, 12, 16, 6, 0, 0);

TEST(SqlRewrite, LabelledDurationsAndRegisters) {
  struct Case {
    const char* db2;
    const char* sqlite;
  } cases[] = {
      {"select a from t where date(end_time)=date(current_timestamp-1 day)",
       "select a from t where date(end_time)= date(datetime('2026-12-16 06:00:00','-1 days'))"},
      {"select a from t where start_time>(current_timestamp-1 minute)",
       "select a from t where start_time>(datetime('2026-12-16 06:00:00','-1 minutes'))"},
      {"select a from t where lastacc_time<(current_timestamp-30 hour)",
       "select a from t where lastacc_time<(datetime('2026-12-16 06:00:00','-30 hours'))"},
      {"select a from t where x < current timestamp - 2 days - 3 hours",
       "select a from t where x < datetime(datetime('2026-12-16 06:00:00','-2 days'),'-3 hours')"},
      {"select integer(totalsurocc_tb) from status", "select db2_int(totalsurocc_tb) from status"},
      {"select a from t fetch first 5 rows only", "select a from t limit 5"},
      {"select f.node_name,n.x as y,sum(f.z) from f,n order by node_name",
       "select f.node_name as node_name,n.x as y,sum(f.z) from f,n order by node_name"},
  };
  // Spaces are dropped from both sides before comparing, even those inside literals, so the cases
  // check tokens and their order but not spacing.
  auto squash = [](std::string s) {
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
  };
  for (const auto& c : cases) {
    RewriteResult r = rewrite_db2_select(c.db2, kNow);
    ASSERT_TRUE(r.ok) << c.db2;
    EXPECT_EQ(squash(r.sql), squash(c.sqlite)) << c.db2;
  }
}

TEST(SqlRewrite, TimestampDifferenceOnlyBetweenTimestamps) {
  // Both minus signs look alike to a tokenizer; the column names decide. end_time-start_time
  // becomes a db2_tsdiff call, while bytes-affected stays plain subtraction.
  RewriteResult r = rewrite_db2_select("select sum(minute(end_time-start_time)), bytes-affected from summary", kNow);
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.sql.find("db2_minute(db2_tsdiff(end_time, start_time))"), std::string::npos) << r.sql;
  EXPECT_NE(r.sql.find("bytes - affected"), std::string::npos) << r.sql;
  // The table qualifier must not hide the timestamp column, and it has to survive into the
  // arguments.
  r = rewrite_db2_select("select s.end_time-s.start_time from summary s", kNow);
  EXPECT_NE(r.sql.find("db2_tsdiff(s.end_time, s.start_time)"), std::string::npos) << r.sql;
}

TEST(SqlRewrite, StringsStayUntouched) {
  // The doubled quote in day''s belongs to the literal. Ending the string there would expose the
  // rest to the rewrite.
  RewriteResult r = rewrite_db2_select("select a from t where m like 'current_timestamp - 1 day''s'", kNow);
  ASSERT_TRUE(r.ok);
  EXPECT_NE(r.sql.find("'current_timestamp - 1 day''s'"), std::string::npos) << r.sql;
  // A literal that never closes must give ok = false rather than half-rewritten SQL.
  EXPECT_FALSE(rewrite_db2_select("select 'open from t", kNow).ok);
}

class Db2Functions : public ::testing::Test {
 protected:
  void SetUp() override {
    sqlite3_open(":memory:", &db_);
    // SQLite keeps functions per connection, so each test's fresh in-memory database needs them
    // registered again.
    register_db2_functions(db_);
  }
  void TearDown() override { sqlite3_close(db_); }
  std::string one(const std::string& sql) {
    sqlite3_stmt* st = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db_, sql.c_str(), -1, &st, nullptr), SQLITE_OK) << sql;
    std::string v = "<none>";
    if (sqlite3_step(st) == SQLITE_ROW)
      v = sqlite3_column_type(st, 0) == SQLITE_NULL ? "NULL" : reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  }
  sqlite3* db_ = nullptr;
};

TEST_F(Db2Functions, DurationPartsHaveDb2Meaning) {
  // 1 day 2 hours 35 minutes 10 seconds: hour() is the hours part, not the total.
  const char* d = "db2_tsdiff('2026-12-16 04:35:10','2026-12-15 02:00:00')";
  // The span is 26 h 35 min 10 s, so a total would give 26 here; the day is split off first,
  // leaving 2.
  EXPECT_EQ(one(std::string("select db2_hour(") + d + ")"), "2");
  EXPECT_EQ(one(std::string("select db2_minute(") + d + ")"), "35");
  EXPECT_EQ(one(std::string("select db2_second(") + d + ")"), "10");
  EXPECT_EQ(one(std::string("select db2_day(") + d + ")"), "1");
  // The same function also takes a plain timestamp and then gives its clock hour.
  EXPECT_EQ(one("select db2_hour('2026-12-16 04:35:10')"), "4");
  EXPECT_EQ(one("select db2_minute(db2_tsdiff(NULL,'2026-12-15 02:00:00'))"), "NULL");
  // 01:00 minus 02:10 is -1 h 10 min; the minutes part carries the sign of the whole duration.
  EXPECT_EQ(one("select db2_minute(db2_tsdiff('2026-12-15 01:00:00','2026-12-15 02:10:00'))"), "-10");
}

TEST_F(Db2Functions, IntegerTruncatesAndDaysCountsFromYearOne) {
  EXPECT_EQ(one("select db2_int(12.97)"), "12");
  // Truncation goes toward zero; rounding down would give -13.
  EXPECT_EQ(one("select db2_int(-12.97)"), "-12");
  EXPECT_EQ(one("select db2_int('45.6')"), "45");
  EXPECT_EQ(one("select db2_days('0001-01-01 00:00:00')"), "1");
  EXPECT_EQ(one("select db2_days('2026-12-16 10:00:00')"), "739966");
  // Eleven hours apart yet one day: the time of day is ignored, only the dates count.
  EXPECT_EQ(one("select db2_days('2026-12-16 10:00:00') - db2_days('2026-12-15 23:00:00')"), "1");
}

}  // namespace
}  // namespace qorv::standin
