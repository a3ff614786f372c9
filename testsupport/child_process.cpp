/*
 * Starts a program with its output appended to a file, then follows it by polling, either for its
 * exit or for a text in that file. The process id is the only state: it is positive from a
 * successful start until wait_exit reaps the child, and the destructor kills whatever is left.
 * run_to_end puts these steps together for a program that should finish by itself.
 */
#include "testsupport/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

#include "testsupport/temp_dir.h"

extern char** environ;

namespace qorv::testing {

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
                         const std::filesystem::path& out) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) envs.push_back(*e);
  for (const auto& e : extra_env) envs.push_back(e);
  // These arrays borrow the strings' own buffers, so they are filled only once envs is complete; a
  // later push_back could move the strings and leave dangling pointers.
  std::vector<char*> a, en;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : envs) en.push_back(const_cast<char*>(s.c_str()));
  en.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  // Comes after the open, so that descriptor 2 shares the file just opened as descriptor 1.
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  // The test program may block signals; the child gets them back.
  posix_spawnattr_t at;
  posix_spawnattr_init(&at);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  // Without these flags the mask and default set below would be ignored.
  posix_spawnattr_setflags(&at, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setsigmask(&at, &none);
  posix_spawnattr_setsigdefault(&at, &all);
  pid_t pid = -1;
  // posix_spawn returns an error number and searches no PATH, so a[0] must be a path.
  if (posix_spawn(&pid, a[0], &fa, &at, a.data(), en.data()) != 0) pid = -1;
  posix_spawnattr_destroy(&at);
  posix_spawn_file_actions_destroy(&fa);
  pid_ = pid;
  return pid_ > 0;
}

bool ChildProcess::wait_exit(std::chrono::milliseconds limit, int* status) {
  if (pid_ <= 0) return false;
  auto until = std::chrono::steady_clock::now() + limit;
  int st = 0;
  for (;;) {
    pid_t r = ::waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
      // Once reaped, the id may be reused by the system; clearing it keeps signal() and the
      // destructor away from a stranger's process.
      pid_ = -1;
      if (status) *status = st;
      return true;
    }
    // Checked after waitpid, so even a limit of zero looks once.
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool ChildProcess::signal(int sig) { return pid_ > 0 && ::kill(pid_, sig) == 0; }

bool wait_for_text(const std::filesystem::path& file, const std::string& text, std::chrono::milliseconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (read_all(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

int run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& out,
               const std::vector<std::string>& extra_env) {
  ChildProcess c;
  if (!c.start(argv, extra_env, out)) return -1;
  int st = 0;
  // On a timeout the destructor of c kills and reaps the program.
  if (!c.wait_exit(std::chrono::minutes(2), &st)) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

}  // namespace qorv::testing
