// Starting one child with posix_spawn in a process group of its own, and the table of the
// children that still run.
#include "platform/process/child_spawn.h"

#include "platform/clock.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

extern char** environ;

namespace qorv::platform::detail {

namespace {

std::mutex& table_mu() {
  static std::mutex m;
  return m;
}
std::set<int>& table() {
  static std::set<int> t;
  return t;
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};
struct SpawnAttr {
  posix_spawnattr_t a;
  SpawnAttr() { posix_spawnattr_init(&a); }
  ~SpawnAttr() { posix_spawnattr_destroy(&a); }
};

}  // namespace

int spawn_child(const ProcessSpec& launch, int in_fd, int out_fd, std::string* error) {
  auto fail = [&](const std::string& what, int err) {
    if (error) *error = fmt::format("{}: {}", what, std::strerror(err));
    return -1;
  };
  if (launch.argv.empty() || launch.argv[0].empty()) {
    if (error) *error = "no program given";
    return -1;
  }
  FileActions fa;
  int rc = 0;
  if (in_fd >= 0) {
    rc = posix_spawn_file_actions_adddup2(&fa.fa, in_fd, 0);
  } else {
    rc = posix_spawn_file_actions_addopen(&fa.fa, 0, "/dev/null", O_RDONLY, 0);
  }
  if (rc == 0) {
    if (out_fd >= 0) {
      rc = posix_spawn_file_actions_adddup2(&fa.fa, out_fd, 1);
    } else {
      rc = posix_spawn_file_actions_addopen(&fa.fa, 1, "/dev/null", O_WRONLY, 0);
    }
  }
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(&fa.fa, 1, 2);
  // Nothing else of the collector's (listeners, connections, files) reaches the child.
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&fa.fa, 3);
  if (rc == 0 && !launch.working_dir.empty())
    rc = posix_spawn_file_actions_addchdir_np(&fa.fa, launch.working_dir.c_str());
  if (rc != 0) return fail("cannot prepare the child's files", rc);

  SpawnAttr at;
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  // Own process group, so a time-out can end the child with everything it started; default
  // signals and no blocked ones, whatever the collector's own threads block or ignore.
  rc = posix_spawnattr_setflags(&at.a, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (rc == 0) rc = posix_spawnattr_setpgroup(&at.a, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&at.a, &none);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&at.a, &all);
  if (rc != 0) return fail("cannot prepare the child's attributes", rc);

  std::vector<char*> argv;
  argv.reserve(launch.argv.size() + 1);
  for (const auto& a : launch.argv) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  // In the clock's test mode a child starts on the collector's current test time, not on the
  // start time the collector itself was given.
  const std::string clock_env = child_clock_env();
  std::vector<std::string> inherited;
  if (launch.inherit_env && !clock_env.empty())
    for (char** e = environ; *e; ++e) inherited.emplace_back(*e);
  const std::vector<std::string>& base = launch.inherit_env ? inherited : launch.env;
  std::vector<char*> envp;
  char** envv = environ;
  if (!launch.inherit_env || !clock_env.empty()) {
    envp.reserve(base.size() + 2);
    for (const auto& e : base)
      if (clock_env.empty() || e.rfind("QORV_CLOCK=", 0) != 0) envp.push_back(const_cast<char*>(e.c_str()));
    if (!clock_env.empty()) envp.push_back(const_cast<char*>(clock_env.c_str()));
    envp.push_back(nullptr);
    envv = envp.data();
  }

  pid_t pid = -1;
  // The table lock is held across the spawn so that end_all() never misses a child that is
  // being born.
  std::lock_guard l(table_mu());
  rc = posix_spawn(&pid, launch.argv[0].c_str(), &fa.fa, &at.a, argv.data(), envv);
  if (rc != 0) return fail(fmt::format("cannot start {}", launch.argv[0]), rc);
  table().insert(pid);
  return pid;
}

ExitInfo decode_status(int pid, int status) {
  ExitInfo e;
  e.pid = pid;
  if (WIFEXITED(status)) {
    e.exit_code = static_cast<uint32_t>(WEXITSTATUS(status));
  } else if (WIFSIGNALED(status)) {
    e.signaled = true;
    e.term_signal = WTERMSIG(status);
    e.exit_code = kSignalExitBase + static_cast<uint32_t>(e.term_signal);
  }
  return e;
}

ExitInfo reap_child(int pid) {
  {
    std::lock_guard l(table_mu());
    table().erase(pid);
  }
  int status = 0;
  for (;;) {
    pid_t r = waitpid(pid, &status, 0);
    if (r == pid) return decode_status(pid, status);
    if (r < 0 && errno == EINTR) continue;
    // Somebody else collected it (SIGCHLD ignored): its end is unknown, so it counts as abnormal.
    ExitInfo e;
    e.pid = pid;
    e.signaled = true;
    e.exit_code = kSignalExitBase;
    return e;
  }
}

void kill_group(int pid) {
  if (pid <= 0) return;
  ::kill(-pid, SIGKILL);
  ::kill(pid, SIGKILL);  // in case it left its group
}

int open_pidfd(int pid) {
#ifdef SYS_pidfd_open
  // Called by number: the C library's declaration lacks C linkage in this release.
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  return -1;
#endif
}

int end_all() {
  std::lock_guard l(table_mu());
  int n = 0;
  for (int pid : table()) {
    kill_group(pid);
    ++n;
  }
  return n;
}

int running_count() {
  std::lock_guard l(table_mu());
  return static_cast<int>(table().size());
}

}  // namespace qorv::platform::detail
