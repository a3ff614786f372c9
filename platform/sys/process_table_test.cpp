/*
 * Checks name matching on hand-made records, the parsing of process folders on a made-up root, and
 * the ending of processes on real children. The children are spawned into groups of their own and
 * reaped by the tests, so that their wait status shows which signal ended them. The real table
 * gets a FakeClock as its sleeper, so its waits add up without passing in real time. The last test
 * holds the fake table to the same matching rule.
 */
#include "platform/sys/process_table.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "testsupport/temp_dir.h"

extern char** environ;

using qorv::platform::FakeClock;
using qorv::platform::FakeProcessTable;
using qorv::platform::ProcessInfo;
using qorv::platform::ProcProcessTable;
using qorv::testing::TempDir;
using qorv::testing::write_all;
namespace fs = std::filesystem;

namespace {

// Starts `argv` in a process group of its own; posix_spawn returns after the exec. With
// `stdout_fd` / `stdin_fd` the child's standard output / input is that descriptor.
pid_t spawn(const std::vector<std::string>& args, int stdout_fd = -1, int stdin_fd = -1) {
  std::vector<char*> argv;
  // These pointers lead into the strings of `args`, which must stay alive and unchanged until
  // posix_spawn has returned.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
  // Group 0 makes the child the leader of a new group whose id is its own pid, so the returned pid
  // also serves as a pgid.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  if (stdout_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdout_fd, 1);
  if (stdin_fd >= 0) posix_spawn_file_actions_adddup2(&fa, stdin_fd, 0);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  return rc == 0 ? pid : -1;
}

// A copy of sleep under a name no other process has.
std::string unique_sleeper(const TempDir& dir, const std::string& stem) {
  // Our pid in the name keeps test runs going on at the same time from counting or ending each
  // other's children.
  std::string path = (dir / (stem + std::to_string(getpid()))).string();
  fs::copy_file("/bin/sleep", path);
  fs::permissions(path, fs::perms::owner_all);
  return path;
}

int wait_status(pid_t pid) {
  int st = 0;
  EXPECT_EQ(waitpid(pid, &st, 0), pid);
  return st;
}

}  // namespace

// Each name is compared with a whole path or a whole file name, so a shortened name ("dsmadm"), a
// partial path ("bin/dsmadmc") and a later argument ("-id=x") must all fail.
TEST(ProcessTable, MatchesExecutableArgvZeroAndScriptWithoutCase) {
  ProcessInfo p;
  p.exe = "/opt/tivoli/tsm/client/ba/bin/dsmadmc";
  p.exe_name = "dsmadmc";
  p.argv = {"./DsmAdmc", "-id=x"};
  ProcessInfo script;
  script.exe = "/usr/bin/dash";
  script.argv = {"/bin/sh", "/usr/lib/qorvane/standin/dsmadmc", "-id=x"};
  script.script = "/usr/lib/qorvane/standin/dsmadmc";
  ProcessInfo hidden;  // another user's process: exe unreadable
  hidden.argv = {"/usr/sbin/dsmadmc"};

  struct Case {
    const ProcessInfo& p;
    const char* name;
    bool match;
  } cases[] = {
      {p, "dsmadmc", true},
      {p, "DSMADMC", true},
      {p, "/opt/tivoli/tsm/client/ba/bin/DSMADMC", true},
      {p, "./dsmadmc", true},  // argv[0] as it was given
      {p, "dsmadm", false},
      {p, "bin/dsmadmc", false},
      {p, "-id=x", false},
      {p, "", false},
      {script, "dsmadmc", true},
      {script, "sh", true},
      {script, "dash", true},
      {hidden, "dsmadmc", true},
  };
  for (const auto& c : cases) EXPECT_EQ(qorv::platform::process_matches(c.p, c.name), c.match) << c.name;
}

TEST(ProcessTable, ListShowsThisProcess) {
  FakeClock clock;
  ProcProcessTable table(clock);
  auto all = table.list();
  auto self = std::find_if(all.begin(), all.end(), [](const ProcessInfo& p) { return p.pid == getpid(); });
  ASSERT_NE(self, all.end());
  EXPECT_EQ(self->exe, fs::read_symlink("/proc/self/exe").string());
  EXPECT_EQ(self->exe_name, fs::read_symlink("/proc/self/exe").filename().string());
  EXPECT_EQ(self->uid, getuid());
  EXPECT_EQ(self->pgid, getpgrp());
  ASSERT_FALSE(self->argv.empty());
  EXPECT_GT(self->start_time, 0u);
}

TEST(ProcessTable, ReadsFoldersAndSkipsZombiesAndVanished) {
  TempDir root;
  auto make = [&](const std::string& pid, const std::string& stat, const std::string& cmdline) {
    fs::create_directories(root / pid);
    write_all(root / pid / "stat", stat);
    write_all(root / pid / "status", "Name:\tx\nUmask:\t0022\nUid:\t1001\t1001\t1001\t1001\n");
    write_all(root / pid / "cmdline", cmdline);
  };
  // comm with blanks and ")" inside, as the kernel writes it
  make("120", "120 (dsm) x) y) S 1 77 77 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 5555 100 10",
       std::string("/bin/sh\0/srv/dsm) x) y\0-a\0", 26));
  // The target need not exist on the machine: the table reads the link's text and does not follow
  // it.
  fs::create_symlink("/usr/bin/dash", root / "120" / "exe");
  make("121", "121 (gone) Z 1 77 77 0 -1 4194560 1 0 0 0 0 0 0 0 20 0 1 0 5556 0 0", "");
  fs::create_directories(root / "122");  // ended while we looked: no files left
  // With no parentheses in its stat line the entry is rejected before its status is read.
  make("123", "garbage", "");
  // Not a number, so the scan passes it over, as it must in the real /proc.
  fs::create_directories(root / "self");

  FakeClock clock;
  ProcProcessTable table(clock, root.path().string());
  auto all = table.list();
  ASSERT_EQ(all.size(), 1u);
  const auto& p = all[0];
  EXPECT_EQ(p.pid, 120);
  EXPECT_EQ(p.pgid, 77);
  EXPECT_EQ(p.uid, 1001u);
  EXPECT_EQ(p.start_time, 5555u);
  EXPECT_EQ(p.exe, "/usr/bin/dash");
  EXPECT_EQ(p.exe_name, "dash");
  // The 26 bytes of cmdline hold three arguments, each closed by a NUL; the blanks and parentheses
  // inside the second must not split it.
  EXPECT_EQ(p.argv, (std::vector<std::string>{"/bin/sh", "/srv/dsm) x) y", "-a"}));
  EXPECT_EQ(p.script, "/srv/dsm) x) y");
  // Matches through the script's file name alone, as exe and argv[0] give "dash" and "sh".
  EXPECT_EQ(table.count_by_name("DSM) X) Y"), 1);
  EXPECT_EQ(table.processes_in_group(77), std::vector<pid_t>{120});
}

TEST(ProcessTable, CountsAndEndsProcessesByName) {
  TempDir dir;
  std::string exe = unique_sleeper(dir, "qorvsleep");
  std::string name = fs::path(exe).filename().string();
  pid_t a = spawn({exe, "30"});
  pid_t b = spawn({exe, "30"});
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);

  FakeClock clock;
  ProcProcessTable table(clock);
  EXPECT_EQ(table.count_by_name(name), 2);
  EXPECT_EQ(table.count_by_name(exe), 2);
  std::string upper = name;
  for (auto& c : upper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(table.count_by_name(upper), 2);

  // The children stay zombies until they are reaped below, and the table must already treat those
  // as gone. As the fake clock does not really wait, SIGKILL may overtake SIGTERM, which is why
  // either signal is accepted.
  EXPECT_EQ(table.kill_by_name(name, 1000), 2);
  for (pid_t pid : {a, b}) {
    int st = wait_status(pid);
    ASSERT_TRUE(WIFSIGNALED(st));
    EXPECT_TRUE(WTERMSIG(st) == SIGTERM || WTERMSIG(st) == SIGKILL);
  }
  EXPECT_EQ(table.count_by_name(name), 0);
  EXPECT_EQ(table.kill_by_name(name), 0);
}

TEST(ProcessTable, StubbornProcessGetsSigkillAfterTheWait) {
  TempDir dir;
  std::string script = (dir / ("qst" + std::to_string(getpid()))).string();
  // The sh is named after the script; once it has said "ready" it ignores SIGTERM and waits
  // on its input, which we hold open.
  write_all(script, "#!/bin/sh\ntrap '' TERM\necho ready\nread x\n");
  fs::permissions(script, fs::perms::owner_all);
  int out[2], in[2];
  ASSERT_EQ(pipe(out), 0);
  ASSERT_EQ(pipe(in), 0);
  pid_t pid = spawn({script}, out[1], in[0]);
  close(out[1]);
  close(in[0]);
  ASSERT_GT(pid, 0);
  char buf[6] = {};
  // "ready\n" is six bytes. Blocking here makes sure the trap is set before SIGTERM is sent;
  // otherwise the script could die of the first signal and the SIGKILL check would fail.
  ASSERT_EQ(read(out[0], buf, 6), 6);
  close(out[0]);

  FakeClock clock;
  ProcProcessTable table(clock);
  std::string name = fs::path(script).filename().string();
  EXPECT_EQ(table.count_by_name(name), 1);
  EXPECT_EQ(table.kill_by_name(name, 500), 1);
  // The script outlives the full wait, so the table sleeps ten times 50 ms.
  EXPECT_GE(clock.slept_ms(), 500);  // waited on the injected sleeper, not for real
  int st = wait_status(pid);
  ASSERT_TRUE(WIFSIGNALED(st));
  EXPECT_EQ(WTERMSIG(st), SIGKILL);
  close(in[1]);
}

TEST(ProcessTable, EndsAProcessGroupButNeverOurOwn) {
  prctl(PR_SET_CHILD_SUBREAPER, 1);  // the group's orphans come back to us to be reaped
  FakeClock clock;
  ProcProcessTable table(clock);
  // The first shell and its sleeps die of SIGTERM. The second ignores it, and an ignored signal
  // stays ignored in the programs it starts, so that group takes the SIGKILL path.
  for (const char* cmd : {"sleep 30 & sleep 30 & wait", "trap '' TERM; sleep 30 & sleep 30 & wait"}) {
    pid_t leader = spawn({"/bin/sh", "-c", cmd});
    ASSERT_GT(leader, 0);
    EXPECT_FALSE(table.processes_in_group(leader).empty());
    EXPECT_TRUE(table.kill_process_group(leader, 1000));
    int st;
    int reaped = 0;
    // A negative pid waits for children of that group; the loop ends when none is left, so the
    // group is really empty for the checks after it.
    while (waitpid(-leader, &st, 0) > 0) {
      ++reaped;
      EXPECT_TRUE(WIFSIGNALED(st)) << cmd;  // nothing ran to its end
    }
    EXPECT_GE(reaped, 1);
    EXPECT_TRUE(table.processes_in_group(leader).empty());
    EXPECT_TRUE(table.kill_process_group(leader));  // already empty
  }
  EXPECT_FALSE(table.kill_process_group(getpgrp()));
  EXPECT_FALSE(table.kill_process_group(1));
  EXPECT_FALSE(table.kill_process_group(0));
}

TEST(FakeProcessTable, CountsAndEndsByTheSameRule) {
  FakeProcessTable t;
  ProcessInfo a;
  a.pid = 100;
  a.pgid = 100;
  a.exe = "/usr/bin/dsmadmc";
  ProcessInfo b = a;
  b.pid = 101;
  b.pgid = 200;
  ProcessInfo self = a;
  self.pid = getpid();
  t.processes = {a, b, self};
  // Counting includes our own process while ending spares it: three match, two are removed and one
  // stays. The differing group of `b` plays no part in matching by name.
  EXPECT_EQ(t.count_by_name("DSMADMC"), 3);
  EXPECT_EQ(t.kill_by_name("dsmadmc"), 2);
  EXPECT_EQ(t.processes.size(), 1u);
  EXPECT_EQ(t.killed_names, std::vector<std::string>{"dsmadmc"});
}
