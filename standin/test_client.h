// Test helper: runs the built stand-in programs as child processes (posix_spawn) with a given
// environment and standard input, and collects their output, exit code or ending signal.
#pragma once
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "testsupport/temp_dir.h"

// Starts a program with pipes on its standard input and on its merged standard output and error,
// then lets a test talk to it or wait for its end. A Child spawns in its constructor; read_until
// and finish append to the same buffer, so finish also returns what was read earlier. finish reaps
// the process and fills the RunResult, and a Child dropped without it is killed and reaped by the
// destructor. run covers the plain case of fixed input and one wait.
extern char** environ;

namespace qorv::standin::testing {

struct RunResult {
  std::string out;
  int exit_code = -1;  // when it exited
  int signal = 0;      // when a signal ended it
  // Set when finish ran out of time and sent SIGKILL.
  bool timed_out = false;
  double elapsed_ms = 0;
};

inline std::string program(const std::string& name) {
  return (qorv::testing::build_dir() / "standin" / name).string();
}

class Child {
 public:
  // prog must be a path, as posix_spawn does not search PATH. With close_input false the input
  // pipe stays open after input is written, for a child that should go on waiting.
  Child(const std::string& prog, const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
        const std::string& input, bool close_input = true) {
    int out[2], in[2];
    if (pipe(out) != 0 || pipe(in) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    posix_spawn_file_actions_adddup2(&fa, out[1], 2);
    // If the child kept the write end of its own input, it would never see end of file there.
    posix_spawn_file_actions_addclose(&fa, in[1]);
    posix_spawn_file_actions_addclose(&fa, out[0]);
    std::vector<std::string> argv_s = {prog};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // These pointers lead into argv_s, so argv_s must not change from here until the spawn.
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::map<std::string, std::string> all;
    for (char** e = environ; *e; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      if (eq != std::string::npos) all[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    // Dropped before the caller's entries are laid over, so a name in this list reaches the child
    // only when env gives it.
    for (const char* drop : {"QORV_SIM_DIR", "DSM_DIR", "DSM_CONFIG", "QORV_CLOCK", "QORV_SIM_CLIENT_LEVEL"}) all.erase(drop);
    for (auto& [k, v] : env) all[k] = v;
    std::vector<std::string> env_s;
    for (auto& [k, v] : all) env_s.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    start_ = std::chrono::steady_clock::now();
    if (posix_spawn(&pid_, prog.c_str(), &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    close(in[0]);
    // The parent's copy has to go, or reading out[0] would not end when the child exits.
    close(out[1]);
    out_fd_ = out[0];
    in_fd_ = in[1];
    if (!input.empty()) {
      ssize_t w = write(in_fd_, input.data(), input.size());
      (void)w;
    }
    if (close_input) close_input_now();
  }
  ~Child() {
    // Once reaped, the pid may belong to another process, so it is not signalled again.
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (out_fd_ >= 0) close(out_fd_);
    close_input_now();
  }
  void close_input_now() {
    if (in_fd_ >= 0) close(in_fd_);
    // Makes a second call, such as the destructor's, do nothing.
    in_fd_ = -1;
  }
  // Reads until the output contains `marker` (or end of output, or the time-out).
  bool read_until(const std::string& marker, int timeout_ms) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (out_.find(marker) == std::string::npos) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) return false;
      pollfd p{out_fd_, POLLIN, 0};
      // A time-out or an interrupted poll goes back to the deadline test above.
      if (poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n <= 0) return out_.find(marker) != std::string::npos;
      out_.append(buf, static_cast<size_t>(n));
    }
    return true;
  }
  // Drains the output before waiting, since a child blocked on a full pipe could not exit.
  // Standard input is left as it is: a child that reads to its end needs close_input_now first.
  RunResult finish(int timeout_ms) {
    RunResult r;
    bool eof = false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!eof) {
      int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                      deadline - std::chrono::steady_clock::now())
                                      .count());
      if (left <= 0) {
        r.timed_out = true;
        kill(pid_, SIGKILL);
        break;
      }
      pollfd p{out_fd_, POLLIN, 0};
      if (poll(&p, 1, left) <= 0) continue;
      char buf[65536];
      ssize_t n = read(out_fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) eof = true;
      else out_.append(buf, static_cast<size_t>(n));
    }
    int status = 0;
    waitpid(pid_, &status, 0);
    reaped_ = true;
    r.elapsed_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start_).count();
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    r.out = out_;
    return r;
  }
  void terminate() {
    if (pid_ > 0) kill(pid_, SIGTERM);
  }
  const std::string& output() const { return out_; }

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1, in_fd_ = -1;
  bool reaped_ = false;
  std::string out_;
  std::chrono::steady_clock::time_point start_;
};

inline RunResult run(const std::string& prog, const std::vector<std::string>& args,
                     const std::map<std::string, std::string>& env, const std::string& input = "",
                     int timeout_ms = 60000) {
  Child c(prog, args, env, input);
  return c.finish(timeout_ms);
}

inline std::vector<std::string> lines_of(const std::string& s) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < s.size()) {
    size_t nl = s.find('\n', start);
    // Text after the last newline still counts as a line, while a final newline adds no empty one:
    // "a\n\nb\n" gives a, an empty line and b.
    if (nl == std::string::npos) nl = s.size();
    out.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return out;
}

}  // namespace qorv::standin::testing
