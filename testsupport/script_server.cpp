// Starts and stops a test's server script.
#include "testsupport/script_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace qorv::testing {

// Spawns the script with a pipe as its standard input, then polls for the port file until `limit`
// passes. Once the spawn has worked, pid and stdin_fd are set and outlast a timeout, so the caller
// still has to call stop() after an error text.
std::string ScriptServer::start(const std::vector<std::string>& args, const std::filesystem::path& dir,
                                std::chrono::milliseconds limit, const std::string& what, const std::string& hint) {
  std::vector<std::string> owned = args;
  std::vector<char*> argv;
  // argv only borrows pointers into `owned`, which must therefore stay alive and unchanged until
  // the spawn.
  for (auto& a : owned) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  // Close-on-exec keeps our write end out of the child. If the child held a copy, closing ours
  // would not bring it end of input. The dup2 onto descriptor 0 drops the flag for that copy.
  if (::pipe2(fds, O_CLOEXEC) != 0) return "pipe failed";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  pid_t child = -1;
  const int rc = ::posix_spawn(&child, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    return "cannot start " + args[0];
  }
  pid = child;
  stdin_fd = fds[1];
  const auto port_file = dir / "port";
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (std::filesystem::exists(port_file)) {
      std::ifstream in(port_file);
      std::stringstream text;
      text << in.rdbuf();
      port = std::stoi(text.str());
      return {};
    }
    int status = 0;
    // WNOHANG makes this a look, not a wait. A child found dead is reaped here, so pid goes back
    // to -1 and stop() does not signal an id the system may have given away again.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return "the " + what + " ended at its start (" + hint + ")";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return "the " + what + " did not start";
}

void ScriptServer::stop() {
  // The input goes first, then the signal, then a blocking wait that leaves no zombie. The reset
  // fields make a second call do nothing.
  if (stdin_fd >= 0) ::close(stdin_fd), stdin_fd = -1;
  if (pid > 0) {
    ::kill(pid, SIGTERM);
    ::waitpid(pid, nullptr, 0);
    pid = -1;
  }
  port = 0;
}

}  // namespace qorv::testing
