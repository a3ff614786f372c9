// A program started by a test (the real collector, the stand-in), ended when the test ends.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qorv::testing {

class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();  // SIGKILL and reap when still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Starts argv[0] (a path) with this process's environment plus `extra_env`; standard output
  // and error are appended to `out`. False when it could not start.
  bool start(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env,
             const std::filesystem::path& out);
  // Waits up to `limit` for the end; true with the wait status when it ended.
  bool wait_exit(std::chrono::milliseconds limit, int* status = nullptr);
  bool signal(int sig);
  pid_t pid() const { return pid_; }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// Polls a file until it holds `text`.
bool wait_for_text(const std::filesystem::path& file, const std::string& text, std::chrono::milliseconds limit);

// Runs a program to its end; its exit code, or -1 when it could not start or was killed.
int run_to_end(const std::vector<std::string>& argv, const std::filesystem::path& out,
               const std::vector<std::string>& extra_env = {});

}  // namespace qorv::testing
