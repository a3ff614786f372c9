// The run on scripted servers: the queue shared by three workers, offline servers passed over,
// the day opened and closed per server, the audit lines, the due date (not in test mode), a
// run refused while a worker runs, an exception and a stop ending only the server in hand, and
// the vault and volume statistics calls around the day's end.
#include "core/history/history_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "core/base/due_dates.h"
#include "core/base/runflags.h"
#include "core/base/subsystem_entries.h"
#include "core/history/history_selects.h"
#include "core/history/history_test_support.h"

namespace qorv::core {
namespace {

namespace sql = history_sql;
using histtest::Rows;

const platform::TDateTime kToday = platform::encode_date(2026, 12, 16);
const platform::TDateTime kYesterday = platform::encode_date(2026, 12, 15);
const platform::TDateTime kHalfPastSeven = platform::encode_time(7, 30, 0);

size_t count_of(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

class HistoryRun : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_settings_ = setrec().get();
    setrec().update([](tsetrec& s) { s.history_time() = kHalfPastSeven; });
    saved_due_ = due_dates().next365shot();
    due_dates().set_next365shot(kToday + platform::encode_time(6, 0, 0));
    threads_before_ = active_threads().load();
  }
  void TearDown() override {
    EXPECT_TRUE(wait_history(30000));
    setrec().update([this](tsetrec& s) { s = saved_settings_; });
    due_dates().set_next365shot(saved_due_);
  }
  void run(bool test = false) {
    build365data(test);
    ASSERT_TRUE(wait_history(60000)) << "the workers did not end";
  }
  int asks(const std::string& select) {
    auto a = st.source.asked_selects();
    return static_cast<int>(std::count(a.begin(), a.end(), select));
  }
  tdbinfra infra(int slot) { return databases().get(slot)->infra(); }
  int32_t value(int slot, const std::string& key, int ring = 365) {
    return databases().get(slot)->getdatarecord(key)[static_cast<size_t>(ring)];
  }

  histtest::CollectorState st;
  tsetrec saved_settings_;
  platform::TDateTime saved_due_ = 0;
  int threads_before_ = 0;
};

TEST_F(HistoryRun, CollectsEachOnlineServerOnceAndMovesTheDueDate) {
  st.add_server(0, "SRV1", 820);
  st.add_server(2, "SRV2", 650);
  st.add_server(3, "PERM", 820, true, false);
  st.add_server(5, "TEMP", 820, false, true);
  st.add_server(7, "SRV7", 550);
  st.source.answer(sql::kVolumes, {{"4294967301", "TAPEPOOL"}}, 0);  // 2^32 + 5
  st.source.answer(sql::kVolumes, {{"12", "TAPEPOOL"}, {"3", "COPYPOOL"}}, 2);
  st.source.answer(sql::kVolumes, {{"8", "DISK"}}, 7);
  st.source.answer(sql::kNodeOccNew, {{"2048", "1", "NODEA", "2048", "2048"}});
  st.source.fail(sql::kNodeOccNew, 9999);  // a failed select: its step adds nothing, the run goes on
  run();

  EXPECT_EQ(asks(sql::kVolumes), 3);  // one worker per server
  EXPECT_EQ(value(0, "v_tapepool"), 5);  // the low 32 bits
  EXPECT_EQ(value(2, "V_TOTAL"), 15);
  EXPECT_EQ(value(7, "V_DISK"), 8);
  EXPECT_EQ(databases().get(0)->getindex("N_NODEA"), -1);
  EXPECT_EQ(databases().get(0)->getindex("N_TOTAL") >= 0 ? value(0, "N_TOTAL") : -1, 0);
  for (int slot : {0, 2, 7}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(infra(slot).nextfree, 366);
    EXPECT_EQ(infra(slot).dates[365], kYesterday);
  }
  for (int slot : {3, 5}) {
    SCOPED_TRACE(slot);
    EXPECT_EQ(infra(slot).nextfree, 365);  // offline: no new day
    EXPECT_EQ(infra(slot).dates[365], 0);
  }
  for (const char* server : {"SRV1", "SRV2", "SRV7"})
    EXPECT_EQ(st.audits_of(server), std::vector<std::string>{"History collection ended OK"}) << server;
  EXPECT_TRUE(st.audits_of("PERM").empty());
  EXPECT_TRUE(st.audits_of("TEMP").empty());

  EXPECT_EQ(due_dates().next365shot(), kToday + 1 + kHalfPastSeven);
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(runflags()[kRunHistory0 + i]);
  EXPECT_EQ(active_threads().load(), threads_before_);
  EXPECT_TRUE(queue365().empty());
  EXPECT_FALSE(history_running());

  const std::string t = st.trace_text();
  for (const char* tag : {"114", "115", "116"}) {
    SCOPED_TRACE(tag);
    EXPECT_EQ(count_of(t, std::string(tag) + " Entering build365data"), 1u);
    EXPECT_EQ(count_of(t, std::string(tag) + " Leaving build365data nicely"), 1u);
    EXPECT_EQ(count_of(t, std::string(tag) + " Leaving build365data absolutely"), 1u);
  }
  EXPECT_EQ(count_of(t, " build365data doing serv : SRV1"), 1u);
  EXPECT_EQ(count_of(t, "build365data serv SRV1 progress=History collection ended OK"), 1u);
  EXPECT_EQ(count_of(t, "build365data finished serv : SRV1"), 1u);
  EXPECT_EQ(count_of(t, "build365data doing serv : PERM"), 0u);
  EXPECT_EQ(count_of(t, ">>> next 365 run : 2026-12-17 07:30:00"), 3u);  // by each worker
}

TEST_F(HistoryRun, TestModeLeavesTheDueDate) {
  st.add_server(0, "SRV1", 820);
  const platform::TDateTime due = due_dates().next365shot();
  run(true);
  EXPECT_EQ(due_dates().next365shot(), due);
  EXPECT_EQ(infra(0).nextfree, 366);
  EXPECT_EQ(st.trace_text().find(">>> next 365 run"), std::string::npos);
}

TEST_F(HistoryRun, RefusedWhileAWorkerRuns) {
  st.add_server(0, "SRV1", 820);
  runflags()[kRunHistory1] = true;
  build365data(false);
  runflags()[kRunHistory1] = false;
  EXPECT_FALSE(history_running());
  EXPECT_TRUE(st.source.asked_selects().empty());
  EXPECT_NE(st.trace_text().find(">>> build365data is exiting because one thread is already running"),
            std::string::npos);
}

TEST_F(HistoryRun, AllOfflineEndsAtOnceAndMovesTheDueDate) {
  st.add_server(0, "PERM", 820, true, false);
  st.add_server(1, "TEMP", 820, false, true);
  run();
  EXPECT_TRUE(st.source.asked_selects().empty());
  EXPECT_EQ(due_dates().next365shot(), kToday + 1 + kHalfPastSeven);
  EXPECT_EQ(count_of(st.trace_text(), " Leaving build365data nicely"), 3u);
  EXPECT_TRUE(audit_lines().empty());
}

// The server whose step raised ends its day with the step's code; the worker goes on.
TEST_F(HistoryRun, AnExceptionEndsOnlyThatServersDay) {
  st.add_server(0, "SRV1", 820);
  st.add_server(1, "SRV2", 820);
  st.source.answer(sql::kPools, {{"2048", "50", "DISKPOOL"}});
  st.source.answer(sql::kNodeCount, {{"42"}});
  st.source.on_query = [](int slot, const std::string& select) {
    if (slot == 0 && select == sql::kVolumes) throw std::runtime_error("boom");
  };
  run();
  EXPECT_EQ(st.audits_of("SRV1"), std::vector<std::string>{"History collection aborted, reason=600"});
  EXPECT_EQ(st.audits_of("SRV2"), std::vector<std::string>{"History collection ended OK"});
  EXPECT_EQ(infra(0).nextfree, 366);  // the day was closed
  EXPECT_EQ(value(0, "S_DISKPOOL"), 1);  // steps before 600 stored
  EXPECT_EQ(databases().get(0)->getindex("D_NODECOUNT"), -1);  // steps after it did not run
  EXPECT_EQ(value(1, "D_NODECOUNT"), 42);
  EXPECT_NE(st.trace_text().find("build365data serv SRV1 progress=600"), std::string::npos);
  EXPECT_NE(st.error_text().find(" build365data exception : boom"), std::string::npos);
}

class RecordingVault : public VaultEntry {
 public:
  bool has_vault_module(int slot) override { return slot == 0; }
  void getvaultcounts(int slot) override {
    note("getvaultcounts", slot);
    if (on_counts) on_counts(slot);
  }
  void savehist(int slot) override {
    note("savehist", slot);
    databases().get(slot)->addvalue("VACO_VAULT1", 7);
  }
  void do_daily_check(int slot) override { note("do_daily_check", slot); }
  void note(const std::string& what, int slot) {
    const int open = databases().get(slot)->open_days();
    std::lock_guard l(mu);
    calls[slot].push_back(what + " open=" + std::to_string(open));
  }
  std::mutex mu;
  std::map<int, std::vector<std::string>> calls;
  std::function<void(int slot)> on_counts;
};

TEST_F(HistoryRun, VaultCountsInsideTheDayAndVolumeCheckAfterIt) {
  RecordingVault vault;
  VaultEntry* saved = entries().vault;
  entries().vault = &vault;
  st.add_server(0, "SRV1", 820);
  run();
  st.add_server(1, "SRV2", 820);
  run(true);
  entries().vault = saved;
  const std::vector<std::string> day{"getvaultcounts open=1", "savehist open=1", "do_daily_check open=0"};
  std::vector<std::string> twice = day;
  twice.insert(twice.end(), day.begin(), day.end());
  EXPECT_EQ(vault.calls[0], twice);
  EXPECT_EQ(vault.calls[1], std::vector<std::string>{"do_daily_check open=0"});  // no vault module
  EXPECT_EQ(value(0, "VACO_VAULT1"), 14);  // the second run of the day continues the same slot
}

// A stop at any point of the run (during a step's select, during the vault counts) leaves each
// server's day either whole or not collected at all, and the run due; the run after the next
// start collects the open days whole and does not add the whole ones again.
struct StopPoint {
  const char* what;
  const char* select;  // the stop comes while this select runs on slot 0 ...
  bool in_vault;       // ... or during slot 0's vault counts
};

class HistoryStop : public HistoryRun, public ::testing::WithParamInterface<StopPoint> {};

TEST_P(HistoryStop, EveryDayWholeOrNotCollectedAndCollectedWholeAfterTheStart) {
  RecordingVault vault;
  VaultEntry* saved = entries().vault;
  entries().vault = &vault;
  for (int s = 0; s < 4; ++s) st.add_server(s, "SRV" + std::to_string(s), 820);
  st.source.answer(sql::kDbNew, {{"700"}});
  st.source.answer(sql::kPools, {{"2048", "50", "DISKPOOL"}});
  st.source.answer(sql::kVolumes, {{"12", "TAPEPOOL"}});
  st.source.answer(sql::kNodeCount, {{"42"}});
  st.source.answer(sql::kTotals, {{"BACKUP", "3145728"}});
  const platform::TDateTime due = due_dates().next365shot();
  const StopPoint point = GetParam();
  st.source.on_query = [&point](int slot, const std::string& select) {
    if (slot == 0 && point.select && select == point.select) stop_history();
  };
  vault.on_counts = [&point](int slot) {
    if (slot == 0 && point.in_vault) stop_history();
  };
  // What a whole day holds (VACO_VAULT1: the vault history of slot 0).
  const std::map<std::string, int32_t> whole{{"D_DBUSAGE", 700}, {"S_DISKPOOL", 1}, {"V_TAPEPOOL", 12},
                                             {"V_TOTAL", 12},    {"D_NODECOUNT", 42}, {"T_BACKUP", 3}};
  auto check_whole = [&](int s) {
    EXPECT_EQ(infra(s).nextfree, 366);
    EXPECT_EQ(infra(s).dates[365], kYesterday);
    for (const auto& [key, v] : whole) EXPECT_EQ(value(s, key), v) << key;
    if (s == 0) {
      EXPECT_EQ(value(s, "VACO_VAULT1"), 7);
    }
  };
  run();

  std::vector<int> open;
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    EXPECT_EQ(databases().get(s)->open_days(), 0);
    if (infra(s).dates[365] == kYesterday) {
      check_whole(s);
      EXPECT_EQ(st.audits_of("SRV" + std::to_string(s)), std::vector<std::string>{"History collection ended OK"});
    } else {
      open.push_back(s);
      EXPECT_EQ(infra(s).nextfree, 365);  // the header still names the closed day
      EXPECT_EQ(infra(s).dates[365], 0);
    }
  }
  EXPECT_NE(std::find(open.begin(), open.end(), 0), open.end()) << "slot 0 was stopped";
  EXPECT_NE(st.audits_of("SRV0").front().rfind("History collection aborted, reason=", 0), std::string::npos);
  EXPECT_EQ(due_dates().next365shot(), due);  // still due
  EXPECT_NE(st.trace_text().find("build365data leaves the day of serv : SRV0 open for the next run"),
            std::string::npos);
  for (int s : open) {
    const std::vector<std::string>& calls = vault.calls[s];
    EXPECT_TRUE(std::none_of(calls.begin(), calls.end(), [](const std::string& c) { return c.rfind("do_daily_check", 0) == 0; }))
        << s;
  }

  // The next start: the due run collects the open days, whole, and only those.
  st.source.on_query = nullptr;
  vault.on_counts = nullptr;
  const int asked_before = asks(sql::kNodeCount);
  run();
  entries().vault = saved;
  for (int s = 0; s < 4; ++s) {
    SCOPED_TRACE(s);
    check_whole(s);
    EXPECT_EQ(st.audits_of("SRV" + std::to_string(s)).back(), "History collection ended OK");
  }
  EXPECT_EQ(asks(sql::kNodeCount) - asked_before, static_cast<int>(open.size()));
  EXPECT_EQ(due_dates().next365shot(), kToday + 1 + kHalfPastSeven);
}

INSTANTIATE_TEST_SUITE_P(
    Points, HistoryStop,
    ::testing::Values(StopPoint{"FirstStep", sql::kDbNew, false}, StopPoint{"PoolStep", sql::kPools, false},
                      StopPoint{"VolumeStep", sql::kVolumes, false}, StopPoint{"NodeCountStep", sql::kNodeCount, false},
                      StopPoint{"LastStep", sql::kTotals, false}, StopPoint{"VaultCounts", nullptr, true}),
    [](const ::testing::TestParamInfo<StopPoint>& i) { return std::string(i.param.what); });

// A stop whose bounded wait runs out while a worker's select hangs: the stop goes on and frees the
// server's database; the worker ends later on the day it holds, left open, and lets it go. Its
// stop does not outlast the run: a server's collection after it is whole.
TEST_F(HistoryRun, AWorkerThatOverrunsTheStopsWaitEndsOnWhatItHolds) {
  st.add_server(0, "SRV0", 820);
  st.add_server(1, "SRV1", 820);
  std::promise<void> entered;
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  st.source.on_query = [&entered, released](int slot, const std::string& select) {
    if (slot != 0 || select != sql::kDbNew) return;
    entered.set_value();
    released.wait();
  };
  build365data(false);
  entered.get_future().wait();
  std::weak_ptr<tdatabase> held = databases().get(0);
  stop_history();
  EXPECT_FALSE(wait_history(0));
  EXPECT_TRUE(history_running());
  databases().free(0);
  go.set_value();
  ASSERT_TRUE(wait_history(60000));
  EXPECT_FALSE(history_running());
  EXPECT_TRUE(held.expired());
  const std::string t = st.trace_text();
  EXPECT_NE(t.find("build365data leaves the day of serv : SRV0 open for the next run"), std::string::npos);
  EXPECT_EQ(count_of(t, " Leaving build365data absolutely"), 3u);

  st.source.on_query = nullptr;
  EXPECT_EQ(collect_server_day(1, "117"), "History collection ended OK");
}

// A collection joined to the day that a stop cut does not close it when it ends last.
TEST_F(HistoryRun, ADayCutWhileJoinedIsNotClosedByTheOtherCollection) {
  st.add_server(0, "SRV0", 820);
  auto db = databases().get(0);
  db->startupdate();  // a single-key add of a client command, say
  db->startupdate();  // the history's day joins it
  db->addvalue("X_ONE", 5);
  db->leaveupdate();
  db->endupdate();
  EXPECT_EQ(db->open_days(), 0);
  EXPECT_EQ(infra(0).nextfree, 365);
  EXPECT_EQ(infra(0).dates[365], 0);
  // The next day opened over the same slot reads 0 for the cut day's value.
  db->startupdate();
  EXPECT_EQ(value(0, "X_ONE"), 0);
  db->addvalue("X_ONE", 2);
  db->endupdate();
  EXPECT_EQ(value(0, "X_ONE"), 2);
  EXPECT_EQ(infra(0).dates[365], kYesterday);
}

TEST(HistoryDue, NextDayAfterTheRunsStart) {
  histtest::CollectorState st;
  const tsetrec saved = setrec().get();
  setrec().update([](tsetrec& s) { s.history_time() = platform::encode_time(23, 0, 0); });
  // A run started at 23:40 that ends after midnight still runs again the next evening.
  EXPECT_EQ(next_history_due(kToday + platform::encode_time(23, 40, 0)), kToday + 1 + platform::encode_time(23, 0, 0));
  setrec().update([&saved](tsetrec& s) { s = saved; });
}

}  // namespace
}  // namespace qorv::core
