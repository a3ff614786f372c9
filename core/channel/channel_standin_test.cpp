// End-to-end tests of the command channel against the stand-in client and simulated servers:
// rows, no match, line rules, echo forms, routing, modes, macros, file jobs, an expired password,
// a hung and a crashing client, and many commands at once.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <dirent.h>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

#include "core/channel/channel_test_env.h"
#include "core/channel/command_channel.h"
#include "core/log/audit_list.h"
#include "core/log/process_list.h"
#include "core/text/work_table.h"

namespace qorv::core {
namespace {

using testenv::kPassword;

// Path of a program in the build tree's standin folder; both the client and qorvsim are found
// through it.
std::string standin(const std::string& name) { return (testing::build_dir() / "standin" / name).string(); }

// The stand-in's servers and the collector's client folder, made once per test program run.
class StandinEnv : public testenv::ChannelEnv {
 public:
  // The paths come first because qorvsim() passes sims on its command line. The client files name
  // only SERVER1, at the port it was created with (1500), so a test reaches SERVER2 through a
  // "SERVER2:" prefix in the command.
  StandinEnv() : ChannelEnv(60000) {
    sims = dir.path() / "sims";
    client = dir.path() / "client";
    std::filesystem::create_directories(client);
    program = standin("dsmadmc");
    qorvsim({"create", "SERVER1", "--nodes", "5", "--days", "2", "--port", "1500", "--admin",
             std::string("ADMIN:") + kPassword, "--admin", "OTHER:0therPw1"});
    qorvsim({"create", "SERVER2", "--nodes", "3", "--days", "1", "--port", "1501", "--admin",
             std::string("ADMIN:") + kPassword});
    testing::write_all(client / "dsm.sys",
                       "SErvername SERVER1\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n   TCPPort 1500\n");
    testing::write_all(client / "dsm.opt", "SErvername SERVER1\n");
  }

  // Points the client at this test's servers and option files. The QORV_SIM_DIR entry is also the
  // mark clients_left() looks for, so the two must keep the same form.
  ClientInvocation invocation(int s) override {
    ClientInvocation inv = ChannelEnv::invocation(s);
    inv.working_dir = client.string();
    inv.env = {"QORV_SIM_DIR=" + sims.string(), "DSM_DIR=" + client.string(),
               "DSM_CONFIG=" + (client / "dsm.opt").string(), "DSM_LOG=" + client.string()};
    // Looked at on each call, so a test can change client_level between two commands; when it is
    // empty the variable is left out.
    if (!client_level.empty()) inv.env.push_back("QORV_SIM_CLIENT_LEVEL=" + client_level);
    return inv;
  }

  // Runs the simulator's control program to its end, with --dir placed before the caller's
  // arguments. It returns void because the ASSERT macros need that; a failed one leaves only this
  // helper, and the calling test goes on with the failure recorded.
  void qorvsim(std::vector<std::string> args) {
    platform::ProcessSpec launch;
    launch.argv = {standin("qorvsim"), "--dir", sims.string()};
    launch.argv.insert(launch.argv.end(), args.begin(), args.end());
    platform::RunOptions o;
    o.deadline_ms = 60000;
    auto r = platform::PosixProcessRunner().run(launch, o);
    ASSERT_TRUE(r.started) << r.error;
    ASSERT_EQ(r.exit_code, 0u) << r.output;
  }

  // Children of this test that still run (their environment names our folder of servers).
  int clients_left() {
    // Counts by environment rather than by the runner's own bookkeeping, so a process that the
    // runner no longer tracks is still found.
    int n = 0;
    std::string mark = "QORV_SIM_DIR=" + sims.string();
    for (const auto& e : std::filesystem::directory_iterator("/proc")) {
      std::string name = e.path().filename().string();
      // Process folders in /proc have names made only of digits; entries such as "self" or
      // "meminfo" are passed over.
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::string environ = testing::read_all(e.path() / "environ");
      if (environ.find(mark) != std::string::npos) ++n;
    }
    return n;
  }

  std::filesystem::path sims, client;
  std::string client_level;
};

// SetUp stops a test early when the client program was not built, instead of letting each command
// fail with a less clear result.
class Standin : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(std::filesystem::exists(standin("dsmadmc"))) << "build the stand-in first"; }
  // Shorthand for a submitjob on server 0 as ADMIN, with the rows left in res; a second call in
  // the same test replaces what the first one left there.
  int select(const std::string& cmd, bool comma = true) {
    return submitjob("120", 0, cmd, "ADMIN", kPassword, comma, res);
  }
  // The steady clock is not moved by changes of the system time, so the measured span holds.
  double seconds_of(const std::function<void()>& f) {
    auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  // Polls up to 2000 times with 5 ms between, about 10 seconds. It does not report whether the
  // condition came true, so callers check it again afterwards.
  void wait_for(const std::function<bool()>& done) {
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }

  // A plain member, and gtest builds a new fixture for each test, so the servers are created anew
  // and settings such as crash=1 are made on that test's own environment.
  StandinEnv e;
  std::vector<std::string> res;
};

TEST_F(Standin, SelectWithRows) {
  // In comma mode each cell ends with \x07 and each row with \x06.
  EXPECT_EQ(select("select node_name,domain_name from nodes"), 0);
  // The SQL0001 literal is split in two because a hex escape takes every hex digit that follows:
  // joined, the D and A of DATABASES would become part of \x07.
  EXPECT_EQ(res, (std::vector<std::string>{"LNX0001\x07LINUX\x07\x06", "LNX0002\x07LINUX\x07\x06",
                                           "WINFS0001\x07WINDOWS\x07\x06", "SQL0001\x07" "DATABASES\x07\x06",
                                           "AIX0001\x07UNIX\x07\x06"}));
  EXPECT_EQ(e.console.msgflags, std::vector<int>{0});
  EXPECT_EQ(e.trace_text().find(kPassword), std::string::npos);
  EXPECT_EQ(e.error_text().find(kPassword), std::string::npos);

  WorkTable grid;
  // localquery returns the number of rows and keeps the result code in the grid's tag. Cells are
  // addressed column first: (0, 4) is the first column of the fifth row.
  EXPECT_EQ(localquery("114", 0, "select node_name,domain_name from nodes", grid), 5);
  EXPECT_EQ(grid.tag(), 0);
  EXPECT_EQ(grid.cell(0, 4), "AIX0001");
}

TEST_F(Standin, SelectWithNoMatchGives11AndNoRows) {
  // 11 is the server's answer for no match, not a failed run. Below, localquery returns 0 rows,
  // and only the tag tells this from an error.
  EXPECT_EQ(select("select node_name from nodes where node_name='NONE'"), 11);
  EXPECT_TRUE(res.empty());
  EXPECT_NE(e.trace_text().find("Submitjob : quitting because no data or connection"), std::string::npos);
  WorkTable grid;
  EXPECT_EQ(localquery("114", 0, "select node_name from nodes where node_name='NONE'", grid), 0);
  EXPECT_EQ(grid.tag(), 11);
}

TEST_F(Standin, TrailingTabGivesAnEmptyLastCell) {
  EXPECT_EQ(select("select node_name,'' from nodes where node_name like 'LNX%'"), 0);
  // The empty second cell still gets its \x07, so two of them stand before the \x06.
  EXPECT_EQ(res, (std::vector<std::string>{"LNX0001\x07\x07\x06", "LNX0002\x07\x07\x06"}));
}

TEST_F(Standin, LineRules) {
  // A line of exactly 4000 characters (2000 when interactive) ends the reading; one character more
  // lets it go on, with the line cut to 3950 (1950).
  struct Case {
    bool interactive;
    int len;
    bool stops;
    size_t cut;
  } cases[] = {{false, 4000, true, 0}, {false, 4001, false, 3950}, {true, 2000, true, 0}, {true, 2001, false, 1950}};
  for (const auto& c : cases) {
    // Makes the server add long lines of the wanted length after its real rows.
    e.qorvsim({"set", "SERVER1", "huge_mb=1", "huge_line_len=" + std::to_string(c.len)});
    const char* cmd = "select node_name from nodes";
    int rc = c.interactive ? submitjobi("120", 0, cmd, "ADMIN", kPassword, true, res)
                           : submitjob("120", 0, cmd, "ADMIN", kPassword, true, res);
    EXPECT_EQ(rc, 0);
    ASSERT_GE(res.size(), 5u);
    // The longest real row is WINFS0001 with its two end marks, 11 characters, so a limit of 20
    // tells real rows from the long ones.
    for (size_t i = 0; i < 5; ++i) EXPECT_LT(res[i].size(), 20u);  // the real rows come first and stay
    if (c.stops) {
      EXPECT_EQ(res.size(), 5u) << c.len;
    } else {
      EXPECT_GT(res.size(), 100u) << c.len;
      // The two extra characters are \x07 and \x06: a 4001-character line gives a row of 3950 + 2
      // = 3952.
      EXPECT_EQ(res[5].size(), c.cut + 2) << c.len;
    }
  }
  std::string t = e.trace_text();
  EXPECT_NE(t.find("Submitjob1 : p2-pbuf = 4000 !"), std::string::npos);
  EXPECT_NE(t.find("Submitjobi1 : p2-pbuf = 2000 !"), std::string::npos);
}

TEST_F(Standin, EchoWithAndWithoutItsFinalPeriod) {
  // Both client levels must give the same rows, so the echoed command has to be recognised in
  // either form.
  for (const char* level : {"8.1.10.0", "7.1.7.0"}) {
    e.client_level = level;
    EXPECT_EQ(select("select node_name from nodes where node_name like 'LNX%'"), 0);
    EXPECT_EQ(res, (std::vector<std::string>{"LNX0001\x07\x06", "LNX0002\x07\x06"})) << level;
    EXPECT_EQ(select("q status", false), 0);
    ASSERT_FALSE(res.empty());
    EXPECT_NE(res[1].find("Server Name: SERVER1"), std::string::npos) << level;
  }
}

TEST_F(Standin, RoutedOutput) {
  EXPECT_EQ(select("SERVER2: select node_name from nodes"), 0);
  // SERVER2 was created with three nodes and SERVER1 with five, so three rows show which server
  // answered.
  EXPECT_EQ(res, (std::vector<std::string>{"LNX0001\x07\x06", "LNX0002\x07\x06", "WINFS0001\x07\x06"}));
  EXPECT_EQ(select("SERVER2: q status", false), 0);
  std::string all;
  for (const auto& l : res) all += l + "\n";
  EXPECT_NE(all.find("Server Name: SERVER2"), std::string::npos);
  // The routing message must be stripped and not reach the caller as output.
  EXPECT_EQ(all.find("ANR1687I"), std::string::npos);
}

TEST_F(Standin, PlainAndInteractiveModes) {
  EXPECT_EQ(select("q status", false), 0);
  ASSERT_GT(res.size(), 10u);
  // Without comma mode the blank lines around the answer are kept, each as a single space.
  EXPECT_EQ(res[0], " ");
  EXPECT_NE(res[1].find("Server Name: SERVER1"), std::string::npos);
  EXPECT_EQ(res.back(), " ");

  EXPECT_EQ(submitjobi("120", 0, "select node_name from nodes where node_name like 'LNX%'", "ADMIN", kPassword, true, res), 0);
  EXPECT_EQ(res, (std::vector<std::string>{"LNX0001\x07\x06", "LNX0002\x07\x06"}));
  EXPECT_EQ(submitjobi("120", 0, "select node_name from nodes where node_name='NONE'", "ADMIN", kPassword, true, res), 11);
  EXPECT_TRUE(res.empty());
}

TEST_F(Standin, Macro) {
  // Two commands in one macro: both answers must appear in the one result. On return the macro
  // file is deleted and slot 0 is free again.
  EXPECT_EQ(submitmac("143", 0, "q status\nselect node_name from nodes where node_name like 'AIX%'", "ADMIN", kPassword,
                      false, res),
            0);
  std::string all;
  for (const auto& l : res) all += l + "\n";
  EXPECT_NE(all.find("Server Name: SERVER1"), std::string::npos);
  EXPECT_NE(all.find("AIX0001"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(e.dir / "macro.mac0"));
  EXPECT_FALSE(macro_slot_busy(0));
}

TEST_F(Standin, FileJobWithAndWithoutWaiting) {
  EXPECT_EQ(submitfilejob("105", 0, "q status", "ADMIN", kPassword, res, false, 0), 0);
  std::string all;
  for (const auto& l : res) all += l + "\n";
  EXPECT_NE(all.find("Server Name: SERVER1"), std::string::npos);
  EXPECT_EQ(all.find("IBM Spectrum Protect"), std::string::npos);  // the header block is skipped
  // Unlike the macro file, the result file stays after the job; take_result_slot deletes it when
  // the slot is next taken.
  EXPECT_TRUE(std::filesystem::exists(e.dir / "bat.result0"));

  // Only a code other than 0 is asked for here, not a particular one.
  EXPECT_EQ(submitfilejob("105", 0, "select node_name from nodes", "ADMIN", "wrong", res, false, 0) != 0, true);

  // Emptied first, so that the count below covers only the entry made by the next call.
  clear_audit_list();
  EXPECT_EQ(submitmacskipwait("143", 0, "enable events console all", "ADMIN", kPassword), 0);
  EXPECT_EQ(audit_lines().size(), 1u);
  // The child runs on by itself; once it ended, the reaper gave the macro file and slot back.
  wait_for([&] { return !macro_slot_busy(0); });
  EXPECT_FALSE(macro_slot_busy(0));
  EXPECT_FALSE(std::filesystem::exists(e.dir / "macro.mac0"));
  EXPECT_EQ(submitfilejob("142", 0, "enable events console all", "ADMIN", kPassword, res, true, 0), 0);
  // This job was not waited for, so its child may still run when the call returns; the process
  // checks below would be too early without this wait.
  wait_for([&] { return platform::running_children() == 0; });
  EXPECT_EQ(platform::running_children(), 0);
  EXPECT_EQ(e.clients_left(), 0);
}

TEST_F(Standin, ExpiredPassword) {
  e.qorvsim({"set", "SERVER1", "expired=ADMIN"});
  // A client asking for a new password would wait for input that never comes. batch_command.cpp
  // watches the output as it arrives and stops the child, so the call ends well before the
  // time-out.
  double secs = seconds_of([&] { EXPECT_EQ(select("select node_name from nodes"), kRcPasswordExpired); });
  EXPECT_LT(secs, 30.0);  // seen while the client waits for a new password, not at the time-out
  EXPECT_TRUE(res.empty());
  EXPECT_NE(servarr().get(0).badlogon, 0);
  // Another administrator's run leaves submitjob's mark; submitjobi's clears it.
  EXPECT_EQ(submitjob("120", 0, "select node_name from nodes", "OTHER", "0therPw1", true, res), 0);
  EXPECT_NE(servarr().get(0).badlogon, 0);
  EXPECT_EQ(submitjobi("120", 0, "select node_name from nodes", "OTHER", "0therPw1", true, res), 0);
  EXPECT_EQ(servarr().get(0).badlogon, 0);
  EXPECT_EQ(submitjobi("120", 0, "select node_name from nodes", "ADMIN", kPassword, true, res), kRcPasswordExpired);
  EXPECT_NE(servarr().get(0).badlogon, 0);
  EXPECT_EQ(e.clients_left(), 0);
}

TEST_F(Standin, HungClientEndsAtTheTimeoutWithNothingLeft) {
  ChannelTiming t;
  // Shrinks a configured minute to 300 ms: a time-out of 10 minutes would end the client after 3
  // seconds, while the server holds its answer back for 600000 ms.
  t.timeout_minute_ms = 300;
  set_channel_timing(t);
  e.qorvsim({"set", "SERVER1", "slow_ms=600000"});
  double secs = seconds_of([&] { EXPECT_EQ(select("select node_name from nodes"), kRcTimeout); });
  EXPECT_LT(secs, 20.0);
  EXPECT_TRUE(res.empty());
  std::string tr = e.trace_text();
  EXPECT_NE(tr.find("batchdocmd timeout"), std::string::npos);
  // A time-out is final and not tried again, in contrast to a crash.
  EXPECT_EQ(tr.find("try # 2"), std::string::npos);
  EXPECT_EQ(platform::running_children(), 0);
  EXPECT_EQ(e.clients_left(), 0);
  // The batch thread returns early on a time-out, so run_batch takes the process off the list;
  // this fails if that step is lost.
  EXPECT_TRUE(running_processes().empty());

  EXPECT_EQ(submitfilejob("105", 0, "q status", "ADMIN", kPassword, res, false, 1), kRcTimeout);
  EXPECT_EQ(e.clients_left(), 0);
}

TEST_F(Standin, CrashingClientIsTriedThreeTimes) {
  // Each try ends with 9999, and that code is what leads to another try, up to three.
  e.qorvsim({"set", "SERVER1", "crash=1"});
  EXPECT_EQ(select("select node_name from nodes"), kRcAbnormal);
  std::string tr = e.trace_text();
  EXPECT_NE(tr.find("Calling batchdocmd, try # 3"), std::string::npos);
  EXPECT_NE(tr.find("Submit has retried 3 times, result is now 9999"), std::string::npos);
  EXPECT_TRUE(e.console.msgflags.empty());
  WorkTable grid;
  EXPECT_EQ(localquery("114", 0, "select node_name from nodes", grid), 0);
  EXPECT_EQ(grid.tag(), kRcAbnormal);
  // The mark comes from localquery: server 0 appears once, although select failed before it as
  // well.
  EXPECT_EQ(e.console.offline, std::vector<int>{0});

  // Two crashes, then an answer: the third try succeeds.
  e.qorvsim({"set", "SERVER1", "crash=0", "fail_first=2", "fail_mode=crash"});
  // The two crashes use up tries 1 and 2, and the rows come from the third alone: five, with
  // nothing left over from the failed ones.
  EXPECT_EQ(select("select node_name from nodes"), 0);
  EXPECT_EQ(res.size(), 5u);
}

// The client reaches no server and ends by itself with its own messages: 9999 after three
// tries, and localquery marks the server offline.
TEST_F(Standin, UnreachableServerGives9999AndIsMarkedOffline) {
  e.qorvsim({"set", "SERVER1", "unreachable=1"});
  EXPECT_EQ(select("select node_name from nodes"), kRcAbnormal);
  EXPECT_TRUE(res.empty());
  std::string tr = e.trace_text();
  // 206 is far below the 100000 limit for an abnormal exit code, so it is the client's message in
  // the first lines that turns the result into 9999.
  EXPECT_NE(tr.find("batch-thread no session, exit code 206 : ANS1017E Session rejected: TCP/IP connection failure."),
            std::string::npos)
      << tr;
  EXPECT_NE(tr.find("Submit has retried 3 times, result is now 9999"), std::string::npos);
  WorkTable grid;
  EXPECT_EQ(localquery("114", 0, "select node_name from nodes", grid), 0);
  EXPECT_EQ(grid.tag(), kRcAbnormal);
  EXPECT_EQ(e.console.offline, std::vector<int>{0});
  EXPECT_TRUE(e.console.msgflags.empty());
  // A wrong password is an answer of the server, not an unreachable one.
  e.qorvsim({"set", "SERVER1", "unreachable=0"});
  EXPECT_NE(submitjob("120", 0, "q status", "ADMIN", "wrong", true, res), kRcAbnormal);
  // Still the single entry from the localquery above: the refused logon added none.
  EXPECT_EQ(e.console.offline, std::vector<int>{0});
}

// Every fourth command (i = 3, 7, 11, 15, 19) is interactive, so 5 of the 20 use submitjobi and 15
// submitjob, which mixes both paths under load.
TEST_F(Standin, TwentyCommandsAtOnce) {
  std::atomic<int> good{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 20; ++i) {
    ts.emplace_back([&, i] {
      // Each thread fills its own rows; the fixture's res would be written by several threads at
      // once.
      std::vector<std::string> rows;
      bool interactive = i % 4 == 3;
      std::string cmd = i % 2 ? "select node_name from nodes" : "select node_name,domain_name from nodes";
      int rc = interactive ? submitjobi("120", 0, cmd, "ADMIN", kPassword, true, rows)
                           : submitjob("120", 0, cmd, "ADMIN", kPassword, true, rows);
      // The prefix fits both queries, since the first cell ends with \x07 whether or not a domain
      // follows. Exactly one match among five rows shows that no output of another command was
      // mixed in.
      if (rc == 0 && rows.size() == 5 && std::count_if(rows.begin(), rows.end(), [](const std::string& r) {
                                            return r.starts_with("AIX0001\x07");
                                          }) == 1)
        ++good;
    });
  }
  // All threads are joined before the counts are read, so a child or list entry found afterwards
  // was really left behind.
  for (auto& t : ts) t.join();
  EXPECT_EQ(good, 20);
  EXPECT_EQ(platform::running_children(), 0);
  EXPECT_TRUE(running_processes().empty());
}

}  // namespace
}  // namespace qorv::core
