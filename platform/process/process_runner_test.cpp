// Tests of the process runner with small /bin/sh scripts: output and input, environment and
// folder, deadline and group kill, abnormal ends, the output cap, early stop and the reaper.
#include "platform/process/process_runner.h"

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/clock.h"
#include "testsupport/temp_dir.h"

namespace qorv::platform {
namespace {

// Runs the script through /bin/sh with PATH as its only variable, so a script finds cat, head or
// sleep while nothing of the test's own environment reaches it.
ProcessSpec sh(const std::string& script) {
  ProcessSpec s;
  s.argv = {"/bin/sh", "-c", script};
  s.env = {"PATH=/usr/bin:/bin"};
  return s;
}

// Running (a zombie waiting for its parent to collect it no longer runs).
bool alive(int pid) {
  // The stat line holds the program's name in parentheses, and the name may itself contain spaces
  // or parentheses. The last ')' is therefore sought, and the state letter stands two characters
  // after it, as the S in "12 (sh) S 1". Text without a ')' counts as not running.
  std::string stat = testing::read_all("/proc/" + std::to_string(pid) + "/stat");
  auto close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] != 'Z';
}

TEST(ProcessRunner, OutputAndErrorShareOnePipeInOrderAndExitCodeComesBack) {
  PosixProcessRunner run;
  // The second echo goes to standard error. Its place between the other two shows one shared pipe,
  // as two pipes could not keep the order.
  auto r = run.run(sh("echo one; echo two >&2; printf 'three'; exit 7"), {});
  ASSERT_TRUE(r.started) << r.error;
  EXPECT_EQ(r.output, "one\ntwo\nthree");
  EXPECT_EQ(r.exit_code, 7u);
  EXPECT_FALSE(r.signaled);
  EXPECT_FALSE(r.timed_out);
  // Nothing is dropped under the default cap, so the bytes read, 13 here, equal the bytes kept.
  EXPECT_EQ(r.bytes_read, r.output.size());
}

TEST(ProcessRunner, InputIsFedAndClosedAndAbsentInputIsClosedAtOnce) {
  PosixProcessRunner run;
  RunOptions o;
  o.input = "line 1\nline 2\n";
  // cat ends only at the end of its input, so "end" appears only if the input was closed after the
  // two lines.
  auto r = run.run(sh("cat; echo end"), o);
  EXPECT_EQ(r.output, "line 1\nline 2\nend\n");

  // A reader of standard input with nothing to feed sees its end at once, never waits.
  RunOptions none;
  // With the deadline, an input left open shows as a failed check, not as a test that hangs.
  none.deadline_ms = 10000;
  r = run.run(sh("cat; echo done"), none);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.output, "done\n");
}

TEST(ProcessRunner, LargeInputToAChildThatStopsReadingDoesNotHurtTheCaller) {
  PosixProcessRunner run;
  RunOptions o;
  o.input.assign(4 * 1024 * 1024, 'x');  // far beyond a pipe's buffer
  o.deadline_ms = 10000;
  // Once head and the shell are gone, nobody is left to read the rest of the 4 MB. A write then
  // fails with EPIPE and raises SIGPIPE, whose default action would end the test program itself.
  auto r = run.run(sh("head -c 10 >/dev/null; echo read"), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.output, "read\n");
  EXPECT_EQ(r.exit_code, 0u);
}

TEST(ProcessRunner, EnvironmentIsExactlyTheVectorAndTheFolderIsSet) {
  testing::TempDir dir;
  PosixProcessRunner run;
  // ${HOME-unset} prints "unset" only when HOME is absent, not when it is empty, so a variable
  // leaking in from the test's own environment would show.
  ProcessSpec s = sh("pwd; echo \"A=$A\"; echo \"HOME=${HOME-unset}\"");
  s.env.push_back("A=b c");
  s.working_dir = dir.path().string();
  auto r = run.run(s, {});
  EXPECT_EQ(r.output, dir.path().string() + "\nA=b c\nHOME=unset\n");
}

TEST(ProcessRunner, ArgumentsPassAsTheyAreWithoutAShell) {
  PosixProcessRunner run;
  ProcessSpec s;
  // A shell would take away the quotes, expand $HOME and end the command at the semicolon. echo
  // gets both arguments untouched and joins them with one space.
  s.argv = {"/bin/echo", "a \"b\" $HOME; rm -rf x", "-pa=secret"};
  auto r = run.run(s, {});
  EXPECT_EQ(r.output, "a \"b\" $HOME; rm -rf x -pa=secret\n");
}

TEST(ProcessRunner, AStartFailureIsReportedNotRun) {
  PosixProcessRunner run;
  ProcessSpec missing;
  missing.argv = {"/nonexistent/dsmadmc"};
  auto r = run.run(missing, {});
  EXPECT_FALSE(r.started);
  EXPECT_NE(r.error.find("/nonexistent/dsmadmc"), std::string::npos);

  ProcessSpec bad_dir = sh("echo hi");
  // The program exists this time, so the folder alone must make the start fail; the script must
  // not run in some other folder instead.
  bad_dir.working_dir = "/nonexistent/folder";
  r = run.run(bad_dir, {});
  EXPECT_FALSE(r.started);

  // An empty argv has no argv[0] to start, and must be refused as well.
  EXPECT_FALSE(run.run(ProcessSpec{}, {}).started);
}

TEST(ProcessRunner, DeadlineKillsTheWholeGroupAndLeavesNothingBehind) {
  testing::TempDir dir;
  PosixProcessRunner run;
  RunOptions o;
  o.deadline_ms = 200;
  // The grandchild writes its pid, then both sleep far beyond the deadline.
  auto r = run.run(sh("sleep 30 & echo $! > " + (dir / "gc").string() + "; echo started; sleep 30"), o);
  EXPECT_TRUE(r.timed_out);
  // The kill came from the runner's own deadline, which timed_out tells; signaled is kept for a
  // child that was killed by something else.
  EXPECT_FALSE(r.signaled);
  EXPECT_EQ(r.output, "started\n");
  EXPECT_LT(r.elapsed_ms, 5000);
  EXPECT_FALSE(alive(r.pid));
  // The grandchild is no child of this process, so waitpid cannot collect or watch it. The pid it
  // left in the file is looked up instead, for at most 100 times 10 ms, one second.
  int gc = std::stoi(testing::read_all(dir / "gc"));
  for (int i = 0; i < 100 && alive(gc); ++i) usleep(10000);  // SIGKILL lands asynchronously
  EXPECT_FALSE(alive(gc));
  EXPECT_EQ(running_children(), 0);
}

TEST(ProcessRunner, DeadlineZeroEndsAtOnce) {
  PosixProcessRunner run;
  RunOptions o;
  // 0 is a real deadline, unlike the default of -1, which means none. The child is still started
  // first, so started and timed_out are both true.
  o.deadline_ms = 0;
  auto r = run.run(sh("sleep 30"), o);
  EXPECT_TRUE(r.started);
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(r.elapsed_ms, 2000);
}

TEST(ProcessRunner, DeadlineFollowsTheClockSpeed) {
  SystemClock fast(46372.25, 100.0);
  set_clock(&fast, &fast);
  PosixProcessRunner run;
  RunOptions o;
  o.deadline_ms = 5000;  // 50 real milliseconds at x100
  auto t0 = std::chrono::steady_clock::now();
  auto r = run.run(sh("sleep 30"), o);
  auto real = std::chrono::steady_clock::now() - t0;
  // Uninstalled before the checks, because fast is a local object and the process-wide clock must
  // not point to it once the test returns.
  set_clock(nullptr, nullptr);
  EXPECT_TRUE(r.timed_out);
  EXPECT_LT(real, std::chrono::seconds(3));
  // elapsed_ms counts clock milliseconds, so it reaches 5000 although only about 50 real ones went
  // by.
  EXPECT_GE(r.elapsed_ms, 5000);
}

TEST(ProcessRunner, AFakeClockThatNeverMovesStillEndsAtTheDeadline) {
  // This clock stands still, so a deadline measured by its readings alone would never come; the
  // wait has to end by real time.
  ScopedFakeClock fake;
  PosixProcessRunner run;
  RunOptions o;
  o.deadline_ms = 100;
  auto r = run.run(sh("sleep 30"), o);
  EXPECT_TRUE(r.timed_out);
}

TEST(ProcessRunner, KilledBySignalReadsAsAnAbnormalCodeAboveTheLimit) {
  PosixProcessRunner run;
  // $$ is the shell's own pid, so the signal ends the direct child, the one whose status run()
  // reports.
  auto r = run.run(sh("echo before; kill -SEGV $$"), {});
  EXPECT_TRUE(r.signaled);
  EXPECT_EQ(r.term_signal, SIGSEGV);
  // On Linux SIGSEGV is 11, which gives 0x8000000B, or 2,147,483,659 unsigned.
  EXPECT_EQ(r.exit_code, kSignalExitBase + SIGSEGV);
  EXPECT_GT(r.exit_code, 100000u);
  EXPECT_EQ(r.output, "before\n");
}

TEST(ProcessRunner, OutputBeyondTheCapIsReadAndDropped) {
  PosixProcessRunner run;
  RunOptions o;
  o.output_cap = 1000;
  o.deadline_ms = 20000;
  // tr turns 3,000,000 zero bytes into letters, the bare echo adds one byte and "echo tail" five,
  // so 3,000,006 are read and the first 1000 kept. If the rest were left unread, the child would
  // block on a full pipe until the deadline.
  auto r = run.run(sh("head -c 3000000 /dev/zero | tr '\\0' a; echo; echo tail"), o);
  EXPECT_FALSE(r.timed_out);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_EQ(r.output, std::string(1000, 'a'));
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.bytes_read, 3000000u + 6u);
}

// An output of MBs grows its buffer many times over: every byte stays in its place, and the
// buffer never grows beyond the cap.
TEST(ProcessRunner, LargeOutputKeepsEveryByteUpToTheCap) {
  PosixProcessRunner run;
  std::string want;
  // The same text that seq prints, 10,888,896 bytes, so the cap of 9,000,001 further down cuts it.
  for (int i = 1; i <= 1500000; ++i) want += std::to_string(i) + "\n";
  RunOptions o;
  o.deadline_ms = 60000;
  auto whole = run.run(sh("seq 1 1500000"), o);
  EXPECT_EQ(whole.exit_code, 0u);
  EXPECT_FALSE(whole.truncated);
  // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of text.
  EXPECT_TRUE(whole.output == want) << whole.output.size() << " bytes against " << want.size();
  o.output_cap = 9000001;
  auto cut = run.run(sh("seq 1 1500000"), o);
  EXPECT_TRUE(cut.truncated);
  EXPECT_EQ(cut.bytes_read, want.size());
  EXPECT_TRUE(cut.output == want.substr(0, o.output_cap)) << cut.output.size();
  // The size alone would not show this: a buffer that doubles could reserve far more than the cap
  // while holding less.
  EXPECT_LE(cut.output.capacity(), o.output_cap);
}

TEST(ProcessRunner, OnOutputSeesTextWhileTheChildRunsAndCanEndIt) {
  PosixProcessRunner run;
  RunOptions o;
  o.deadline_ms = 20000;
  int calls = 0;
  // The search covers all output so far, not just the new bytes, so a message split between two
  // reads is still found.
  o.on_output = [&](const std::string& all, size_t from) {
    ++calls;
    EXPECT_LT(from, all.size());
    return all.find("Your password has expired") == std::string::npos;
  };
  int started_pid = -1;
  o.on_started = [&](int pid) { started_pid = pid; };
  auto r = run.run(sh("echo banner; echo 'Your password has expired'; sleep 30"), o);
  EXPECT_TRUE(r.stopped);
  EXPECT_FALSE(r.timed_out);
  EXPECT_LT(r.elapsed_ms, 10000);
  // Both lines may come in one read or in two, so only the lower bound is fixed.
  EXPECT_GE(calls, 1);
  EXPECT_EQ(started_pid, r.pid);
  EXPECT_FALSE(alive(r.pid));
}

// Output given piece by piece is not kept: every byte up to the cap comes once, in order, and a
// refusal ends the child at once.
TEST(ProcessRunner, OnPieceTakesTheOutputInPlaceOfTheResult) {
  PosixProcessRunner run;
  std::string want;
  for (int i = 1; i <= 300000; ++i) want += std::to_string(i) + "\n";
  RunOptions o;
  o.deadline_ms = 60000;
  // Five bytes short of the whole, so the cut falls inside the last line: of "300000" and its
  // newline only "30" may arrive.
  o.output_cap = want.size() - 5;
  std::string got;
  o.on_piece = [&](std::string_view piece) {
    got.append(piece);
    return true;
  };
  auto r = run.run(sh("seq 1 300000"), o);
  EXPECT_EQ(r.exit_code, 0u);
  EXPECT_TRUE(r.output.empty());
  EXPECT_TRUE(r.truncated);
  EXPECT_EQ(r.bytes_read, want.size());
  EXPECT_TRUE(got == want.substr(0, o.output_cap)) << got.size();

  // The deadline and the cap carry over from above; the cap of nearly 2 MB lies far beyond these
  // two lines.
  o.on_piece = [](std::string_view piece) { return piece.find("expired") == std::string_view::npos; };
  auto stopped = run.run(sh("echo banner; echo 'Your password has expired'; sleep 30"), o);
  EXPECT_TRUE(stopped.stopped);
  EXPECT_LT(stopped.elapsed_ms, 10000);
  EXPECT_FALSE(alive(stopped.pid));
}

TEST(ProcessRunner, WithoutCaptureTheChildWritesItsOwnFiles) {
  testing::TempDir dir;
  PosixProcessRunner run;
  RunOptions o;
  o.capture_output = false;
  // "lost" goes to /dev/null, cat finds its input at an end at once, and only the script's own
  // redirection leaves a trace.
  auto r = run.run(sh("echo lost; echo kept > " + (dir / "out").string() + "; cat; exit 3"), o);
  EXPECT_EQ(r.output, "");
  EXPECT_EQ(r.exit_code, 3u);
  EXPECT_EQ(testing::read_all(dir / "out"), "kept\n");
}

TEST(ProcessRunner, ExitedChildLeavesNoZombieAndNoEntry) {
  PosixProcessRunner run;
  auto r = run.run(sh("exit 0"), {});
  int status;
  // A child still running would give 0 here and a zombie its pid; -1 means that this process has
  // no such child any more.
  EXPECT_EQ(waitpid(r.pid, &status, WNOHANG), -1);  // already collected
  EXPECT_EQ(running_children(), 0);
}

TEST(ProcessRunner, DetachedChildrenAreReapedAndReported) {
  PosixProcessRunner run;
  std::mutex mu;
  std::condition_variable cv;
  std::vector<ExitInfo> seen;
  // Called on the reaper's thread while the test waits, so seen is filled under mu.
  auto handler = [&](const ExitInfo& e) {
    std::lock_guard l(mu);
    seen.push_back(e);
    cv.notify_all();
  };
  std::string err;
  int a = run.spawn_detached(sh("exit 4"), handler, &err);
  int b = run.spawn_detached(sh("kill -ABRT $$"), handler, &err);
  ASSERT_GT(a, 0) << err;
  ASSERT_GT(b, 0) << err;
  {
    std::unique_lock l(mu);
    ASSERT_TRUE(cv.wait_for(l, std::chrono::seconds(10), [&] { return seen.size() == 2; }));
  }
  // Both reports are in, so the list is read without the lock. The two children may end in either
  // order, hence the match by pid.
  for (const auto& e : seen) {
    if (e.pid == a) {
      EXPECT_EQ(e.exit_code, 4u);
    } else {
      EXPECT_EQ(e.pid, b);
      EXPECT_TRUE(e.signaled);
    }
    int status;
    EXPECT_EQ(waitpid(e.pid, &status, WNOHANG), -1);
  }
  ProcessSpec missing;
  missing.argv = {"/nonexistent/x"};
  EXPECT_EQ(run.spawn_detached(missing, handler, &err), -1);
  EXPECT_FALSE(err.empty());
}

TEST(ProcessRunner, EndAllChildrenEndsWaitedAndDetachedGroups) {
  PosixProcessRunner run;
  std::atomic<bool> detached_done{false};
  std::string err;
  int d = run.spawn_detached(sh("sleep 30"), [&](const ExitInfo&) { detached_done = true; }, &err);
  ASSERT_GT(d, 0);
  RunResult waited;
  // run() returns only when its child has ended, so it needs a thread of its own while this one
  // ends the children.
  std::thread t([&] {
    RunOptions o;
    o.deadline_ms = 60000;
    waited = run.run(sh("sleep 30"), o);
  });
  while (running_children() < 2) usleep(1000);
  // The count covers the whole process, so exactly 2 also requires that earlier tests left no
  // child running.
  EXPECT_EQ(end_all_children(), 2);
  t.join();
  EXPECT_FALSE(waited.timed_out);
  // Neither the run's deadline nor a callback asked for this kill, so it is reported like any
  // other death by signal: 0x80000000 + 9.
  EXPECT_EQ(waited.exit_code, kSignalExitBase + SIGKILL);
  for (int i = 0; i < 1000 && !detached_done; ++i) usleep(1000);
  EXPECT_TRUE(detached_done);
}

TEST(ProcessRunner, ManyAtOnceFromThreads) {
  PosixProcessRunner run;
  std::vector<std::thread> ts;
  std::atomic<int> good{0};
  for (int i = 0; i < 16; ++i) {
    // i is captured by value, because the loop goes on changing it while the threads run.
    ts.emplace_back([&, i] {
      RunOptions o;
      o.input = std::to_string(i) + "\n";
      o.deadline_ms = 20000;
      // Each child gets a different number and must give back that one, so pipes mixed up between
      // children started together would show.
      auto r = run.run(sh("read x; echo \"got $x\""), o);
      if (r.output == "got " + std::to_string(i) + "\n" && r.exit_code == 0) ++good;
    });
  }
  for (auto& t : ts) t.join();
  EXPECT_EQ(good, 16);
}

TEST(ProcessRunner, TheInstalledRunnerReplacesTheRealOne) {
  struct Fake : ProcessRunner {
    RunResult run(const ProcessSpec&, const RunOptions&) override {
      RunResult r;
      r.started = true;
      r.output = "fake";
      return r;
    }
    int spawn_detached(const ProcessSpec&, ExitHandler, std::string*) override { return 42; }
  } fake;
  // The runner is installed by pointer and not owned, so the fake has to be taken out again before
  // it goes out of scope.
  set_process_runner(&fake);
  EXPECT_EQ(process_runner().run(sh("echo real"), {}).output, "fake");
  set_process_runner(nullptr);
  EXPECT_EQ(process_runner().run(sh("echo real"), {}).output, "real\n");
}

}  // namespace
}  // namespace qorv::platform
