#include "platform/loop/signal_stop.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

using namespace qorv::platform;

namespace {

// As the programs do first in main: before any thread of the test program exists, so that the
// signals sent to the whole process below can only be taken by the signal thread.
const bool g_blocked = (block_stop_signals(), true);

// Waits until a signal sent to the process is no longer pending: the signal thread took it.
bool taken_by_signal_thread(int sig) {
  for (int i = 0; i < 2000; ++i) {
    sigset_t pending;
    sigpending(&pending);
    if (!sigismember(&pending, sig)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

}  // namespace

TEST(SignalStop, FirstStopSignalRunsTheStopOnce) {
  ASSERT_TRUE(g_blocked);
  for (int first : {SIGTERM, SIGINT}) {
    const int second = first == SIGTERM ? SIGINT : SIGTERM;
    std::atomic<int> runs{0};
    {
      SignalStop stop([&] { ++runs; });
      ASSERT_TRUE(stop.start());
      EXPECT_FALSE(stop.start());
      kill(getpid(), first);
      stop.wait();
      EXPECT_EQ(stop.stop_signal(), first);
      kill(getpid(), second);
      ASSERT_TRUE(taken_by_signal_thread(second));
      stop.request_stop();
      EXPECT_EQ(stop.stop_signal(), first);
    }
    EXPECT_EQ(runs.load(), 1);
  }
}

TEST(SignalStop, HangupIsIgnoredAndRequestStopRunsTheStop) {
  std::atomic<int> runs{0};
  SignalStop stop([&] { ++runs; });
  stop.start();
  kill(getpid(), SIGHUP);
  ASSERT_TRUE(taken_by_signal_thread(SIGHUP));
  EXPECT_EQ(runs.load(), 0);
  stop.request_stop();
  stop.wait();
  EXPECT_EQ(stop.stop_signal(), 0);
  EXPECT_EQ(runs.load(), 1);
}

TEST(SignalStop, RequestBeforeStartIsKept) {
  std::atomic<int> runs{0};
  SignalStop stop([&] { ++runs; });
  stop.request_stop();
  stop.start();
  stop.wait();
  EXPECT_EQ(runs.load(), 1);
}

TEST(SignalStop, ThrowingStopStillReleasesTheWaiter) {
  SignalStop stop([] { throw 1; });
  stop.start();
  stop.request_stop();
  stop.wait();
}

TEST(SignalStop, BrokenPipeIsAWriteErrorAndChildSignalsAreListed) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  errno = 0;
  EXPECT_EQ(write(fds[1], "x", 1), -1);
  EXPECT_EQ(errno, EPIPE);
  close(fds[1]);
  const sigset_t set = child_default_signals();
  for (int s : {SIGTERM, SIGINT, SIGHUP, SIGPIPE}) EXPECT_EQ(sigismember(&set, s), 1) << s;
}
