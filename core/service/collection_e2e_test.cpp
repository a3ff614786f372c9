// The real qorvmgr_serv on the test clock against simulated servers: the quarter-hour samples
// land in min15.da3, the 30-day event grids are built once they are due, and the daily history
// fills the day-series databases with the keys each server's level allows.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <map>
#include <thread>
#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/daydb/day_database.h"
#include "core/min15/min15_record.h"
#include "core/records/server_record.h"
#include "platform/file_store.h"
#include "platform/record_codec.h"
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

// Path of a helper program in the build tree's standin folder; it has to be built before these
// tests run.
std::string standin(const char* name) { return (qorv::testing::build_dir() / "standin" / name).string(); }

// Runs the collector as a separate process that shares nothing but files with the test. prepare()
// creates the simulated servers and the data folder, start_collector() launches the collector on
// it, and the test then polls the folder for results. Everything the collector should find has to
// be written before the start.
class CollectionEndToEnd : public ::testing::Test {
 protected:
  struct Sim {
    const char* name;
    int port;
    const char* level;
    int tsmvers;
  };

  // Simulated servers in slots 0.., registered in servrec.dat; the due dates written before start.
  void prepare(const std::vector<Sim>& sims_wanted, const std::string& due_name, platform::TDateTime due) {
    data = dir.path() / "data";
    sims = dir.path() / "sims";
    fs::create_directories(data);
    for (const auto& m : sims_wanted) make_sim(m.name, m.port, m.level);
    // The record functions work on this process's own environment, so its data path is turned to
    // the test folder for the save and put back afterwards.
    ServiceEnv saved = env();
    env().datapath = data.string() + "/";
    // Clears all slots first, so records left in memory by another test do not get into
    // servrec.dat.
    for (int s = 0; s < kSlots; ++s) initservrec(s);
    for (size_t i = 0; i < sims_wanted.size(); ++i)
      add(static_cast<int>(i), sims_wanted[i].name, sims_wanted[i].port, sims_wanted[i].tsmvers);
    ASSERT_TRUE(saveservers());
    // Emptied again after the save: the collector reads the file, and later tests in this process
    // start without these servers.
    for (int s = 0; s < kSlots; ++s) initservrec(s);
    env() = saved;
    // Makes the collector launch the simulated dsmadmc in place of an installed client.
    qorv::testing::write_all(data / "platform.conf", "admin_client = " + standin("dsmadmc") +
                                                         "\nclient_level = 8.1.10.0\n" +
                                                         qorv::testing::listen_line());
    qorv::testing::write_all(data / "trace", "");
    platform::InstanceStore key((data / "instancekey.txt").string());
    ASSERT_TRUE(key.load());
    // The name selects the job that is due: "nextevdata" for the event grids, "next365shot" for
    // the daily history.
    ASSERT_TRUE(key.write_datetime(due_name, due));
  }

  // At x60 a minute of the test clock passes in one real second, so a start shortly before a job's
  // minute keeps the wait short. QORV_SIM_DIR names the same folder that make_sim() fills.
  void start_collector(ChildProcess& c, const std::string& start) {
    ASSERT_TRUE(c.start({(qorv::testing::build_dir() / "apps" / "qorvmgr_serv").string(), "1", "--data-dir",
                         data.string()},
                        {"QORV_CLOCK=" + start + " x60", "QORV_SIM_DIR=" + sims.string()},
                        dir.path() / "stdout.txt"));
  }

  // Demands a normal exit with status 0 within 30 seconds; death by a signal fails WIFEXITED.
  static void stop_collector(ChildProcess& c) {
    ASSERT_TRUE(c.signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(c.wait_exit(30s, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  // Runs the simulator's create command to its end. Its clock stands at 05:00 on the day both
  // tests use, before either collector start. The ADMIN:SIMPW account must match the one add()
  // puts in the server record.
  void make_sim(const std::string& name, int port, const std::string& level) {
    ASSERT_EQ(qorv::testing::run_to_end({standin("qorvsim"), "--dir", sims.string(), "create", name, "--nodes", "20",
                                         "--level", level, "--port", std::to_string(port), "--admin", "ADMIN:SIMPW"},
                                        dir.path() / "qorvsim.txt", {"QORV_CLOCK=2026-12-16T05:00:00 x1"}),
              0)
        << read_all(dir.path() / "qorvsim.txt");
  }

  void add(int slot, const std::string& name, int port, int vers) {
    // Works on a copy, which takes effect when it is set back.
    tservrec r = servarr().get(slot);
    r.inuse = true;
    r.con = {"127.0.0.1", name, "ADMIN", "SIMPW"};
    r.port = std::to_string(port);
    r.tsmvers = vers;
    servarr().set(slot, r);
  }

  qorv::testing::TempDir dir;
  fs::path data, sims;
};

TEST_F(CollectionEndToEnd, QuarterHourSamplesAndEventGridsFromTheSimulatedServers) {
  // The grid build is due (it runs from 08:00 at minute 2, 22 or 42); one server below 7.1.8.
  prepare({{"TSMA", 1611, "7.1.7.300", 717}, {"TSMB", 1612, "8.1.10", 820}}, "nextevdata",
          platform::encode_date(2026, 12, 16));
  ChildProcess c;
  // The grid minute 08:02 is two and a half clock minutes away, about 2.5 real seconds at x60.
  start_collector(c, "2026-12-16T07:59:30");
  const fs::path trace = data / "qorv_trace.txt";
  for (const char* server : {"TSMA", "TSMB"}) {
    const fs::path store = data / server / "min15.da3";
    const fs::path grid = data / server / "evgrid.dat";
    // Each server gets a limit of its own. Both files are required of TSMA too, although its level
    // is below 7.1.8.
    auto until = std::chrono::steady_clock::now() + 60s;
    while ((!fs::exists(store) || !fs::exists(grid)) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(fs::exists(store)) << server << "\n" << read_all(trace);
    ASSERT_TRUE(fs::exists(grid)) << server << "\n" << read_all(trace);
    auto bytes = platform::read_file(store.string());
    ASSERT_TRUE(bytes);
    // Checked before the bytes are decoded as a record image of that size.
    ASSERT_EQ(bytes->size(), kMin15Size);
    tmin15rec rec = tmin15rec::from_image(platform::RecordImage(bytes->data(), bytes->size()));
    int taken = 0;
    // A time of 0 marks a sample that has not been taken.
    for (const auto& s : rec.samples) taken += s.time != 0;
    EXPECT_GE(taken, 1) << server;
    int named = 0;
    for (const auto& n : rec.names) named += !n.empty();
    EXPECT_GE(named, 1) << server << ": the pools of the simulated server are named";
    // The grid lists the simulated server's nodes.
    EXPECT_NE(read_all(grid).find("NODE"), std::string::npos) << read_all(grid).substr(0, 400);
  }
  stop_collector(c);
}

TEST_F(CollectionEndToEnd, DailyHistoryFillsTheDatabasesByServerLevel) {
  // The history is due at 06:00 and starts in minutes 28 to 45.
  prepare({{"OLD", 1621, "6.3.5", 635}, {"MID", 1622, "7.1.7.300", 717}, {"NEW", 1623, "8.1.10", 820}},
          "next365shot", platform::encode_date(2026, 12, 16) + platform::encode_time(6, 0, 0));
  ChildProcess c;
  // 06:00 has already passed, so the history is due at once, and its first minute, 06:28, is half
  // a real second away.
  start_collector(c, "2026-12-16T06:27:30");
  const fs::path audit_done = data / "qorv_trace.txt";
  // The three runs are real work under the sanitizers (each ending with its vault counts): on a
  // loaded machine they take minutes.
  auto until = std::chrono::steady_clock::now() + 360s;
  int done = 0;
  while (done < 3 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    const std::string t = read_all(audit_done);
    // The whole trace is read again on each pass, so the count restarts from zero; otherwise
    // earlier endings would be added twice.
    done = 0;
    for (size_t p = t.find("History collection ended OK"); p != std::string::npos;
         p = t.find("History collection ended OK", p + 1))
      ++done;
  }
  // Stopped before the databases are opened, so nothing writes to them while they are loaded and
  // the trace is complete.
  stop_collector(c);
  const std::string trace_text = read_all(audit_done);
  // Shows the last 12000 characters at most; the size test keeps the unsigned subtraction from
  // wrapping on a shorter trace.
  ASSERT_GE(done, 3) << trace_text.substr(trace_text.size() > 12000 ? trace_text.size() - 12000 : 0);

  ServiceEnv saved = env();
  // tdatabase finds its files through the data path of this process, so it is redirected for the
  // loading and restored after it.
  env().datapath = data.string() + "/";
  std::map<std::string, std::vector<std::string>> keys;
  for (const char* name : {"OLD", "MID", "NEW"}) {
    tdatabase db(0, name);
    ASSERT_TRUE(db.load()) << name;
    db.getkeys(keys[name], "", false);
    EXPECT_FALSE(keys[name].empty()) << name;
  }
  env() = saved;
  auto has = [&](const std::string& server, const std::string& key) {
    for (const auto& k : keys[server])
      if (k.rfind(key, 0) == 0) return true;
    return false;
  };
  for (const char* name : {"OLD", "MID", "NEW"}) {
    EXPECT_TRUE(has(name, "N_TOTAL")) << name;
    EXPECT_TRUE(has(name, "D_NODECOUNT")) << name;
    EXPECT_TRUE(has(name, "EV_TOTAL")) << name;
  }
  // The database use is asked only of the levels that report it; the newest does.
  EXPECT_TRUE(has("NEW", "D_DBUSAGE"));
}

}  // namespace
}  // namespace qorv::core
