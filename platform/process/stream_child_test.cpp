// The streamed child: output read as it comes, an end from another thread, one reaping, and the
// natural exit code of a child that ended by itself.
#include "platform/process/stream_child.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <thread>

using namespace qorv::platform;

namespace {

ProcessSpec inheriting_sh(const std::string& script) {
  ProcessSpec s;
  s.argv = {"/bin/sh", "-c", script};
  s.inherit_env = true;
  return s;
}

bool reaped(int pid) {
  errno = 0;
  return waitpid(pid, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

}  // namespace

TEST(StreamChild, ReadsOutputWhileRunningAndEndsFromAnotherThread) {
  StreamChild c;
  std::string err;
  ASSERT_TRUE(c.start(inheriting_sh("printf 'one\\ntwo\\n'; exec sleep 30"), true, &err)) << err;
  EXPECT_FALSE(c.start(inheriting_sh("true"), true, &err));
  std::string out;
  for (int i = 0; i < 200 && out.find("two\n") == std::string::npos; ++i) c.read(out, 100, 50);
  EXPECT_EQ(out, "one\ntwo\n");
  EXPECT_TRUE(c.running());
  EXPECT_EQ(c.read(out, 100, 20), StreamChild::Read::Timeout);

  std::thread([&] { c.end(); }).join();
  EXPECT_TRUE(c.wait_end(5000));
  ExitInfo e = c.finish();
  EXPECT_TRUE(e.signaled);
  EXPECT_EQ(e.term_signal, SIGKILL);
  EXPECT_TRUE(reaped(c.pid()));
  // The pipe reports its end; a second finish gives the same exit and signals nothing.
  StreamChild::Read r = StreamChild::Read::Data;
  for (int i = 0; i < 100 && r != StreamChild::Read::Closed; ++i) r = c.read(out, 100, 50);
  EXPECT_EQ(r, StreamChild::Read::Closed);
  EXPECT_EQ(c.finish().term_signal, SIGKILL);
}

TEST(StreamChild, KeepsTheExitCodeOfAChildThatEndedByItselfAndReapsOnDestruction) {
  int pid = -1;
  {
    StreamChild c;
    ASSERT_TRUE(c.start(inheriting_sh("exit 7"), false, nullptr));
    pid = c.pid();
    ASSERT_TRUE(c.wait_end(5000));
    EXPECT_FALSE(c.running());
    std::string out;
    EXPECT_EQ(c.read(out, 10, 10), StreamChild::Read::Closed);  // no pipe without capture
    ExitInfo e = c.finish();
    EXPECT_FALSE(e.signaled);
    EXPECT_EQ(e.exit_code, 7u);
  }
  EXPECT_TRUE(reaped(pid));
  {
    StreamChild c;
    ASSERT_TRUE(c.start(inheriting_sh("exec sleep 30"), true, nullptr));
    pid = c.pid();
  }
  EXPECT_TRUE(reaped(pid));
  StreamChild bad;
  std::string err;
  ProcessSpec none;
  none.argv = {"/nonexistent/program"};
  EXPECT_FALSE(bad.start(none, true, &err));
  EXPECT_FALSE(err.empty());
  EXPECT_FALSE(bad.running());
}
