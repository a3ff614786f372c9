// The real qorvmgr_serv on the test clock: a SIGTERM at a point of the history run (a step's
// select on the slow server, or the moment the fast server's day is done), then a start. After
// the stop each server's day is either whole (as an uncut run collects it) or not collected at
// all; after the start the run, still due, collects every open day whole the same day and leaves
// the whole ones as they are.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "core/base/service_env.h"
#include "core/daydb/day_database.h"
#include "core/records/server_record.h"
#include "platform/sys/instance_store.h"
#include "platform/tdatetime.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qorv::testing::ChildProcess;
using qorv::testing::read_all;
using Day = std::map<std::string, int32_t>;  // key: value of the day's slot

// The keys whose values differ, for the failure message.
std::string differences(const Day& a, const Day& b) {
  std::string out;
  for (const auto& [k, v] : a) {
    auto it = b.find(k);
    if (it == b.end()) out += k + "=" + std::to_string(v) + " (not in the other) ";
    else if (it->second != v) out += k + "=" + std::to_string(v) + " against " + std::to_string(it->second) + " ";
  }
  for (const auto& [k, v] : b)
    if (!a.count(k)) out += "(missing " + k + "=" + std::to_string(v) + ") ";
  return out;
}

std::string stop_standin(const char* name) { return (qorv::testing::build_dir() / "standin" / name).string(); }
const platform::TDateTime kStopToday = platform::encode_date(2026, 12, 16);
constexpr int kStopRing = 365;  // a new database's first day

struct Point {
  const char* name;
  const char* trace;  // SIGTERM once the trace holds this (a select: of either server)
};

class HistoryStopEndToEnd : public ::testing::TestWithParam<Point> {
 protected:
  // Two simulated servers: SLOW answers each command after a pause, FAST at once.
  void SetUp() override {
    sims = dir.path() / "sims";
    for (const char* name : {"SLOW", "FAST"}) {
      const int port = name[0] == 'S' ? 1631 : 1632;
      ASSERT_EQ(qorv::testing::run_to_end({stop_standin("qorvsim"), "--dir", sims.string(), "create", name, "--nodes", "20",
                                           "--level", "8.1.10", "--port", std::to_string(port), "--admin",
                                           "ADMIN:SIMPW"},
                                          dir.path() / "qorvsim.txt", {"QORV_CLOCK=2026-12-16T05:00:00 x1"}),
                0)
          << read_all(dir.path() / "qorvsim.txt");
    }
    // At x60 a clock second is a real millisecond: about half a real second a command.
    ASSERT_EQ(qorv::testing::run_to_end({stop_standin("qorvsim"), "--dir", sims.string(), "set", "SLOW", "slow_ms=30000"},
                                        dir.path() / "qorvsim.txt"),
              0);
  }

  fs::path prepare(const std::string& label) {
    const fs::path data = dir.path() / label;
    fs::create_directories(data);
    ServiceEnv saved = env();
    env().datapath = data.string() + "/";
    for (int s = 0; s < kSlots; ++s) initservrec(s);
    int slot = 0;
    for (const char* name : {"SLOW", "FAST"}) {
      tservrec r = servarr().get(slot);
      r.inuse = true;
      r.con = {"127.0.0.1", name, "ADMIN", "SIMPW"};
      r.port = std::to_string(name[0] == 'S' ? 1631 : 1632);
      r.tsmvers = 820;
      servarr().set(slot++, r);
    }
    EXPECT_TRUE(saveservers());
    for (int s = 0; s < kSlots; ++s) initservrec(s);
    env() = saved;
    qorv::testing::write_all(data / "platform.conf", "admin_client = " + stop_standin("dsmadmc") +
                                                         "\nclient_level = 8.1.10.0\n" + qorv::testing::listen_line());
    qorv::testing::write_all(data / "trace", "");
    platform::InstanceStore key((data / "instancekey.txt").string());
    EXPECT_TRUE(key.load());
    EXPECT_TRUE(key.write_datetime("next365shot", kStopToday + platform::encode_time(6, 0, 0)));
    return data;
  }

  // Starts the collector at the test time given (minutes after midnight of the test day).
  void start(ChildProcess& c, const fs::path& data, double minutes) {
    const platform::DateParts p = platform::decode(kStopToday + minutes / 1440);
    char clock[64];
    std::snprintf(clock, sizeof clock, "2026-12-16T%02d:%02d:%02d x60", p.hour, p.minute, p.second);
    started_at_ = minutes;
    started_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(c.start({(qorv::testing::build_dir() / "apps" / "qorvmgr_serv").string(), "1", "--data-dir",
                         data.string()},
                        {std::string("QORV_CLOCK=") + clock, "QORV_SIM_DIR=" + sims.string()},
                        dir.path() / "stdout.txt"));
  }
  // The test time now, in minutes of the test day.
  double test_minutes() const {
    return started_at_ + std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
  }
  void stop(ChildProcess& c) {
    ASSERT_TRUE(c.signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(c.wait_exit(60s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << status << "\n" << read_all(dir.path() / "stdout.txt").substr(0, 8000);
  }
  static bool wait_count(const fs::path& file, const std::string& text, size_t n, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      const std::string t = fs::exists(file) ? read_all(file) : std::string();
      size_t k = 0;
      for (size_t at = t.find(text); at != std::string::npos; at = t.find(text, at + 1)) ++k;
      if (k >= n) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // The server's database: its first day's values, or nullopt while that day is not closed.
  static std::optional<Day> day_of(const fs::path& data, const std::string& name) {
    ServiceEnv saved = env();
    env().datapath = data.string() + "/";
    std::optional<Day> out;
    {
      tdatabase db(0, name);
      EXPECT_TRUE(db.load()) << name;
      const tdbinfra h = db.infra();
      if (h.dates[kStopRing] == kStopToday - 1) {
        EXPECT_EQ(h.nextfree, kStopRing + 1) << name;
        std::vector<std::string> keys;
        db.getkeys(keys, "", false);
        out.emplace();
        // A pool's use is the server's figure at the moment of the select (the simulated disk
        // pool fills during the day): not a value of the day, so not compared.
        for (const std::string& k : keys)
          if (k != "qorv_empty" && k.rfind("S_", 0) != 0 && k.rfind("SU_", 0) != 0)
            (*out)[k] = db.getdatarecord(k)[kStopRing];
      } else {
        EXPECT_EQ(h.nextfree, kStopRing) << name << ": a day neither closed nor left as it was";
        EXPECT_EQ(h.dates[kStopRing], 0) << name;
      }
    }
    env() = saved;
    return out;
  }

  qorv::testing::TempDir dir;
  fs::path sims;
  double started_at_ = 0;
  std::chrono::steady_clock::time_point started_;
};

TEST_P(HistoryStopEndToEnd, EveryDayWholeOrNotCollectedThenCollectedWholeAfterTheStart) {
  const std::string end_ok = "History collection ended OK";
  // The uncut run: what a whole day holds.
  const fs::path ref = prepare("reference");
  std::map<std::string, Day> whole;
  {
    ChildProcess c;
    start(c, ref, 6 * 60 + 27.5);
    ASSERT_TRUE(wait_count(ref / "qorv_trace.txt", end_ok, 2, 300s)) << read_all(ref / "qorv_trace.txt").substr(0, 4000);
    stop(c);
    for (const char* name : {"SLOW", "FAST"}) {
      auto d = day_of(ref, name);
      ASSERT_TRUE(d.has_value()) << name;
      ASSERT_GT(d->size(), 20u) << name;
      whole[name] = *d;
    }
  }

  const fs::path data = prepare("cut");
  std::map<std::string, bool> closed;
  {
    ChildProcess c;
    start(c, data, 6 * 60 + 27.5);
    ASSERT_TRUE(wait_count(data / "qorv_trace.txt", GetParam().trace, 1, 300s))
        << read_all(data / "qorv_trace.txt").substr(0, 4000);
    stop(c);
  }
  const double stopped_at = test_minutes();
  const std::string first_trace = read_all(data / "qorv_trace.txt");
  EXPECT_NE(first_trace.find("build365data leaves the day of serv : SLOW open for the next run"), std::string::npos);
  EXPECT_NE(first_trace.find(">>> the 365 run was cut short by a stop and stays due"), std::string::npos);
  for (const char* name : {"SLOW", "FAST"}) {
    const std::optional<Day> d = day_of(data, name);
    closed[name] = d.has_value();
    if (d) {
      EXPECT_TRUE(*d == whole[name]) << name << ": closed but not whole: " << differences(*d, whole[name]);
    }
  }
  EXPECT_FALSE(closed["SLOW"]);

  // The start: the run is still due and collects the open days, the same day. (Its trace is
  // begun anew.)
  fs::rename(data / "qorv_trace.txt", data / "first_trace.txt");
  {
    ChildProcess c;
    start(c, data, stopped_at + 1);
    const size_t open = closed["FAST"] ? 1 : 2;
    // The run starts at the first minute from 28 to 45 of an hour: up to half a real minute.
    const fs::path t = data / "qorv_trace.txt";
    ASSERT_TRUE(wait_count(t, end_ok, open, 300s)) << read_all(t).substr(0, 6000);
    ASSERT_TRUE(wait_count(t, " Leaving build365data absolutely", 3, 120s));
    stop(c);
  }
  const std::string second = read_all(data / "qorv_trace.txt");
  for (const char* name : {"SLOW", "FAST"}) {
    SCOPED_TRACE(name);
    const std::optional<Day> d = day_of(data, name);
    ASSERT_TRUE(d.has_value());
    EXPECT_TRUE(*d == whole[name]) << differences(*d, whole[name]);
    const bool passed_over = second.find(std::string("build365data has the day of serv : ") + name + " already") !=
                             std::string::npos;
    EXPECT_EQ(passed_over, closed[name]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Points, HistoryStopEndToEnd,
    ::testing::Values(Point{"FirstStep", "select used_db_space_mb from db"},
                      Point{"VolumeStep", "select count(*),stgpool_name from volumes"},
                      Point{"LastStep", "select activity,sum(bytes) from summary where date(end_time)"},
                      Point{"OtherServerDone", "build365data finished serv : FAST"}),
    [](const ::testing::TestParamInfo<Point>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace qorv::core
