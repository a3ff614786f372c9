// Test equipment of the history run: a scripted source that answers selects from a table of
// rows, and a collector state with a data folder, trace, servers and their databases.
#pragma once
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/daydb/database_slots.h"
#include "core/history/history_source.h"
#include "core/log/audit_list.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"
#include "testsupport/temp_dir.h"

namespace qorv::core::histtest {

using Row = std::vector<std::string>;
using Rows = std::vector<Row>;

// Answers each select with the rows scripted for its text (any slot unless one is named);
// a select without rows answers as the client does when nothing is found (11).
class ScriptedSource : public HistorySource {
 public:
  int query(std::string_view tag, int slot, std::string_view sql, WorkTable& grid) override {
    std::function<void(int, const std::string&)> hook;
    Rows rows;
    int rc = 11;
    {
      std::lock_guard l(mu);
      asked.emplace_back(sql);
      hook = on_query;
      auto it = per_slot.find({slot, std::string(sql)});
      if (it == per_slot.end()) it = per_slot.find({-1, std::string(sql)});
      if (it != per_slot.end()) {
        rows = it->second;
        rc = rows.empty() ? 11 : 0;
      }
      auto f = failing.find(std::string(sql));
      if (f != failing.end()) rc = f->second;
    }
    if (hook) hook(slot, std::string(sql));
    return fill(grid, rc == 0 ? rows : Rows{}, rc);
  }
  int dirspace(std::string_view tag, int slot, WorkTable& grid) override {
    std::lock_guard l(mu);
    asked.emplace_back("q dirspace");
    return fill(grid, dirrows, dirrows.empty() ? 11 : 0);
  }
  LogUse previous_day_log_use(int slot) override {
    std::lock_guard l(mu);
    return log;
  }

  void answer(const std::string& sql, Rows rows, int slot = -1) {
    std::lock_guard l(mu);
    per_slot[{slot, sql}] = std::move(rows);
  }
  void fail(const std::string& sql, int rc) {
    std::lock_guard l(mu);
    failing[sql] = rc;
  }
  std::vector<std::string> asked_selects() {
    std::lock_guard l(mu);
    return asked;
  }

  std::mutex mu;
  std::map<std::pair<int, std::string>, Rows> per_slot;
  std::map<std::string, int> failing;
  std::vector<std::string> asked;
  Rows dirrows;
  LogUse log;
  std::function<void(int slot, const std::string& sql)> on_query;  // runs outside the lock

 private:
  static int fill(WorkTable& grid, const Rows& rows, int rc) {
    grid.clear();
    for (size_t r = 0; r < rows.size(); ++r)
      for (size_t c = 0; c < rows[r].size(); ++c) grid.set_cell(static_cast<int>(c), static_cast<int>(r), rows[r][c]);
    grid.set_row_count(static_cast<int>(rows.size()));
    grid.set_col_count(rows.empty() ? 1 : static_cast<int>(rows[0].size()));
    grid.set_tag(rc);
    return rc == 0 ? static_cast<int>(rows.size()) : 0;
  }
};

// What the steps add, summed per upper-cased key as the database does.
struct Added {
  std::map<std::string, int64_t> values;
  std::vector<std::string> order;  // keys as added, upper-cased
  void add(std::string_view key, int64_t v) {
    const std::string k = platform::upper1252(key);
    values[k] += v;
    order.push_back(k);
  }
  bool has(const std::string& key) const { return values.count(platform::upper1252(key)) > 0; }
  int64_t at(const std::string& key) const {
    auto it = values.find(platform::upper1252(key));
    return it == values.end() ? INT64_MIN : it->second;
  }
};

// The collector's state of one test: data folder with trace and logs, the fake clock at
// 2026-12-16 06:00, an empty server table and databases that follow it.
class CollectorState {
 public:
  CollectorState() {
    saved_datapath_ = env().datapath;
    env().datapath = dir.str();
    testing::write_all(dir / "trace", "");
    open_logs();
    clear_audit_list();
    for (int s = 0; s < kSlots; ++s) initservrec(s);
    databases().set_name_source([](int s) {
      const tservrec r = servarr().get(s);
      return r.inuse != 0 ? r.name() : std::string();
    });
    set_history_source(&source);
  }
  ~CollectorState() {
    set_history_source(nullptr);
    databases().free_all();
    databases().set_name_source({});
    for (int s = 0; s < kSlots; ++s) initservrec(s);
    clear_audit_list();
    close_logs();
    env().datapath = saved_datapath_;
  }

  // A server in use in slot s, its database created and loaded.
  void add_server(int s, const std::string& name, int level, bool perm = false, bool temp = false) {
    tservrec rec;
    initservrec(rec, s);
    rec.inuse = 1;
    rec.address() = "127.0.0.1";
    rec.name() = name;
    rec.admin_id() = "ADMIN";
    rec.password() = "ADMIN";
    rec.port = std::to_string(1500 + s);
    rec.tsmvers = level;
    rec.perm = perm ? 1 : 0;
    rec.temp = temp ? 1 : 0;
    servarr().set(s, rec);
    databases().create(s);
    databases().load(s);
  }

  std::string trace_text() { return read_log(LogFile::trace).value_or(""); }
  std::string error_text() { return read_log(LogFile::error).value_or(""); }
  // The audit lines' command cells for a server, oldest first.
  std::vector<std::string> audits_of(const std::string& server) {
    std::vector<std::string> out;
    for (const std::string& line : audit_lines()) {
      // "stamp" #7 admin #7 server #7 command #7 #6
      std::vector<std::string> cells;
      size_t start = 0;
      for (size_t i = 0; i < line.size(); ++i)
        if (line[i] == '\x07') {
          cells.push_back(line.substr(start, i - start));
          start = i + 1;
        }
      if (cells.size() >= 4 && cells[2] == server) out.insert(out.begin(), cells[3]);
    }
    return out;
  }

  testing::TempDir dir;
  platform::ScopedFakeClock clock;
  ScriptedSource source;

 private:
  std::string saved_datapath_;
};

}  // namespace qorv::core::histtest
