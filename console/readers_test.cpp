// The pipe reader with a console-mode client of its own (a script): the banner passed over, LF
// and CR LF lines handed over in order, the client's arguments, a client that ends marks the
// server offline, a stop ends the client without that mark, and no client is left unreaped.
#include <gtest/gtest.h>

#include "console/console_test_fixture.h"
#include "platform/process/process_runner.h"

namespace qorv::console {
namespace {

using testenv::ConsoleTest;

// Runs the module's pipe reader against shell scripts that play the console-mode client, and
// judges it by the lines delivered, the trace and the fate of the child process. The shared script
// records its arguments, prints nine banner lines and then four messages: one ended by CR LF, one
// by LF, one cut in two by a pause, and one with a UTF-8 letter. Each test appends how the client
// goes on, either ending or sleeping until it is stopped.
const char* kBanner =
    "echo \"$@\" > \"$ARGS_FILE\"\n"
    "i=1; while [ $i -le 9 ]; do echo \"banner line $i\"; i=$((i+1)); done\n"
    "printf 'ANR0406I Session 1 started\\r\\nANR0407I Session 2 started\\n'\n"
    "printf 'ANR2017I Administrator ADMIN issued com'; sleep 0.2; printf 'mand: QUERY STATUS\\n'\n"
    "printf 'ANE4991I caf\\303\\251 line\\n'\n";

TEST_F(ConsoleTest, PipeReaderHandsOverLinesAndAnEndedClientMarksOffline) {
  // The unusual exit code lets the trace check below tell the client's own end from a kill.
  use_client_script(std::string(kBanner) + "exit 3\n");
  module->start(0);
  ASSERT_TRUE(eventually([&] { return traced("sslloop ended"); })) << trace_text();
  // The "sslloop ended" line is traced before the offline mark and the PID's removal, so the
  // results are read only after the thread has gone.
  ASSERT_TRUE(eventually([&] { return module->threads_running() == 0; }));
  EXPECT_EQ(entry.lines(0), (std::vector<std::string>{"ANR0406I Session 1 started", "ANR0407I Session 2 started",
                                                       "ANR2017I Administrator ADMIN issued command: QUERY STATUS",
                                                       "ANE4991I caf\xE9 line"}));
  // The client itself must get the real password; only the traced command line shows xxx in its
  // place.
  EXPECT_EQ(testing::read_all(dir / "args.txt"), std::string("-se=SLOT_0 -id=ADMIN -pa=") + testenv::kPassword +
                                                    " -consolemode\n");
  const std::string t = trace_text();
  EXPECT_NE(t.find("109 console SRV1 messagethreadssl calling: " + dir.str() +
                   "client.sh -se=SLOT_0 -id=ADMIN -pa=xxx -consolemode\r\n"),
            std::string::npos);
  EXPECT_EQ(t.find(testenv::kPassword), std::string::npos);
  EXPECT_NE(t.find("109 console SRV1 sslloop ended, code=3"), std::string::npos);
  EXPECT_NE(t.find("109 console SRV1 being marked offline"), std::string::npos);
  EXPECT_EQ(rec().temp, 1);
  EXPECT_EQ(module->msgcount(), 4);
  const auto pids = pids_in(t, "msgthreadssl entering messageloop");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(reaped(pids[0]));
  EXPECT_NE(t.find(" PID=" + std::to_string(pids[0]) + " msgthreadssl ended"), std::string::npos);
  EXPECT_TRUE(core::running_processes().empty());
}

TEST_F(ConsoleTest, AStopEndsThePipeClientWithoutAnOfflineMark) {
  // With exec, sleep takes over the shell's PID, so ending that one process leaves no sleeping
  // child behind.
  use_client_script(std::string(kBanner) + "exec sleep 30\n");
  module->start(0);
  // Four lines mean the reader is past the banner and the client is asleep, so the stop meets a
  // running client.
  ASSERT_TRUE(eventually([&] { return entry.lines(0).size() == 4; })) << trace_text();
  ASSERT_TRUE(module->usingmessagethreadssl());
  module->stop();
  EXPECT_TRUE(traced("109 console SRV1 Terminate status OK"));
  ASSERT_TRUE(eventually([&] { return module->threads_running() == 0; })) << trace_text();
  // The code stands for an end by signal 9, so the client was killed and did not finish its sleep.
  EXPECT_TRUE(traced("109 console SRV1 sslloop ended, code=" + std::to_string(platform::kSignalExitBase + 9)));
  EXPECT_FALSE(traced("being marked offline"));
  EXPECT_EQ(rec().temp, 0);
  const auto pids = pids_in(trace_text(), "msgthreadssl entering messageloop");
  ASSERT_EQ(pids.size(), 1u);
  EXPECT_TRUE(reaped(pids[0]));
  // A free while the client runs ends it as well.
  module->start(0);
  // The trace still holds the first run, so the second client shows up as the second PID.
  ASSERT_TRUE(eventually([&] { return pids_in(trace_text(), "msgthreadssl entering messageloop").size() == 2; }));
  module->shutdown(10000);
  EXPECT_EQ(module->threads_running(), 0);
  EXPECT_TRUE(reaped(pids_in(trace_text(), "msgthreadssl entering messageloop")[1]));
}

TEST_F(ConsoleTest, ACommandAnsweredBeforeTheBannerIsNoSignOfASilentConsole) {
  // The client prints its banner only when the test says so, as a slow one on a loaded machine.
  use_client_script("while [ ! -f \"$(dirname \"$ARGS_FILE\")/go\" ]; do sleep 0.02; done\n" + std::string(kBanner) +
                    "exec sleep 30\n");
  module->start(0);
  ASSERT_TRUE(eventually([&] { return traced("msgthreadssl entering messageloop"); })) << trace_text();
  // Raised while the script still waits for the file `go`, so no banner line has been counted; the
  // reader clears the flag when the ninth one has passed.
  module->set_msgflag();
  testing::write_all(dir / "go", "");
  ASSERT_TRUE(eventually([&] { return entry.lines(0).size() == 4; })) << trace_text();
  EXPECT_FALSE(module->msgflag());
  module->stop();
  ASSERT_TRUE(eventually([&] { return module->threads_running() == 0; })) << trace_text();
}

TEST_F(ConsoleTest, StartAndStopFromTwoThreadsAtOnceLeaveNoClientBehind) {
  use_client_script(std::string(kBanner) + "exec sleep 30\n");
  auto churn = [&](int n) {
    for (int i = 0; i < n; ++i) {
      module->start(0);
      // Pauses of 0, 1 and 2 ms in turn let the stop fall at different stages of the start.
      std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
      module->stop();
    }
  };
  std::thread other(churn, 15);
  churn(15);
  other.join();
  // Runs after both threads are joined, so no start can follow it.
  module->stop();
  ASSERT_TRUE(eventually([&] { return module->threads_running() == 0; }, 30000)) << trace_text();
  // Clients stopped before the message loop have no such trace line; the empty process list below
  // covers those.
  for (int pid : pids_in(trace_text(), "msgthreadssl entering messageloop")) EXPECT_TRUE(reaped(pid)) << pid;
  EXPECT_TRUE(core::running_processes().empty());
  EXPECT_FALSE(module->connectrunning());
  EXPECT_FALSE(traced("being marked offline"));
}

}  // namespace
}  // namespace qorv::console
