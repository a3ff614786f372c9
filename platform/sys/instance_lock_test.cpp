/*
 * Checks the folder lock between objects of one process, then from a forked child, and last on a
 * folder that does not exist. Since flock belongs to the open file and not to the process, two
 * InstanceLock objects here compete just as two processes would.
 */
#include "platform/sys/instance_lock.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "testsupport/temp_dir.h"

using qorv::platform::InstanceLock;
using qorv::testing::read_all;
using qorv::testing::TempDir;

TEST(InstanceLock, OneHolderPerFolderUntilReleased) {
  TempDir d, other;
  InstanceLock a, b, c;
  std::string err;
  ASSERT_TRUE(a.acquire(d.str(), &err)) << err;
  EXPECT_EQ(read_all(d / "qorvmgr_serv.lock"), std::to_string(getpid()) + "\n");
  EXPECT_FALSE(b.acquire(d.str(), &err));
  EXPECT_NE(err.find("another collector already runs on data folder"), std::string::npos) << err;
  EXPECT_NE(err.find(std::to_string(getpid())), std::string::npos) << err;
  EXPECT_TRUE(c.acquire(other.str(), &err)) << err;  // another folder is free

  // Another process is refused as well, and a refusal leaves the holder's file alone.
  pid_t pid = fork();
  // Exit code 0 means the lock was refused. _exit runs no destructors: the child's copy of `a`
  // shares the parent's open file, so releasing it here would unlock the folder for the parent
  // too.
  if (pid == 0) {
    InstanceLock l;
    _exit(l.acquire(d.str(), nullptr) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(read_all(d / "qorvmgr_serv.lock"), std::to_string(getpid()) + "\n");

  a.release();
  EXPECT_TRUE(b.acquire(d.str(), &err)) << err;
}

TEST(InstanceLock, FolderThatCannotHoldTheFileIsAnError) {
  TempDir d;
  InstanceLock l;
  std::string err;
  // O_CREAT makes the file but not its folder, so the open itself fails.
  EXPECT_FALSE(l.acquire((d / "missing").string(), &err));
  EXPECT_NE(err.find("cannot open"), std::string::npos) << err;
  EXPECT_FALSE(l.held());
}
