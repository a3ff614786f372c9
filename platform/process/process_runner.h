// Runs child programs: an argv vector (never a shell), an environment vector, a working folder,
// one pipe for standard output and error, a fed standard input, a deadline and a reaper.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0] is the program's path; no PATH search
  std::vector<std::string> env;   // "NAME=value", the child's whole environment
  bool inherit_env = false;       // take this process's environment instead of env
  std::string working_dir;        // empty: this process's current folder
};

// A child killed by signal n reports the exit code kSignalExitBase + n: above 100,000 when read
// unsigned, as the crash codes of a client that ended abnormally always were. Real exit codes
// are 0..255.
constexpr uint32_t kSignalExitBase = 0x80000000u;

struct RunOptions {
  // Fed to standard input, which is closed after it (at once when empty).
  std::string input;
  // Time allowed in clock milliseconds from the start (real time scaled by the clock's speed);
  // negative: none; 0 ends the child at once.
  int64_t deadline_ms = -1;
  // Output bytes kept; what comes later is still read (the child never blocks) and dropped.
  size_t output_cap = static_cast<size_t>(-1);
  // false: standard input, output and error are /dev/null (the child writes its own files).
  bool capture_output = true;
  // Called once the child runs, before any output is read.
  std::function<void(int pid)> on_started;
  // Called as output arrives, with all output kept so far and where the new bytes begin;
  // returning false ends the child's process group at once.
  std::function<bool(const std::string& output, size_t from)> on_output;
  // When set, in place of on_output: each piece of output as it is read (at most output_cap
  // bytes in all), which is then not kept in RunResult::output; returning false ends the
  // child's process group at once.
  std::function<bool(std::string_view piece)> on_piece;
};

struct RunResult {
  bool started = false;
  std::string error;       // why the child could not start
  bool pipe_failed = false; // ... because no pipe could be made
  int pid = -1;
  bool timed_out = false;  // ended at the deadline
  bool stopped = false;    // ended because on_output asked it
  bool signaled = false;   // the child itself was killed by a signal (not by us)
  int term_signal = 0;
  uint32_t exit_code = 0;  // 0..255, or kSignalExitBase + signal
  std::string output;      // standard output and error as they came, at most output_cap bytes
  uint64_t bytes_read = 0; // all bytes read, kept or dropped
  bool truncated = false;
  int64_t elapsed_ms = 0;  // clock milliseconds from the start to the end
};

struct ExitInfo {
  int pid = -1;
  bool signaled = false;
  int term_signal = 0;
  uint32_t exit_code = 0;
};

using ExitHandler = std::function<void(const ExitInfo&)>;

class ProcessRunner {
 public:
  virtual ~ProcessRunner() = default;
  // Starts the child in a process group of its own and waits for its end. At the deadline, or
  // when on_output refuses, the whole group is killed; the group never outlives the call.
  virtual RunResult run(const ProcessSpec& launch, const RunOptions& opt) = 0;
  // Starts a child that runs on by itself (standard streams on /dev/null, its own process
  // group). The reaper collects it when it ends and then calls on_exit on the reaper's thread.
  // Returns the pid, or -1 with *error set.
  virtual int spawn_detached(const ProcessSpec& launch, ExitHandler on_exit, std::string* error) = 0;
};

// The process-wide runner (the real one unless a test installed another).
ProcessRunner& process_runner();
// Installs a runner (not owned); nullptr restores the real one.
void set_process_runner(ProcessRunner* r);

// The real runner on posix_spawn, poll, pidfd and waitpid.
class PosixProcessRunner : public ProcessRunner {
 public:
  RunResult run(const ProcessSpec& launch, const RunOptions& opt) override;
  int spawn_detached(const ProcessSpec& launch, ExitHandler on_exit, std::string* error) override;
};

// Kills the process groups of every child of the real runner that still runs (the stop of the
// collector ends its own client processes this way). Returns how many groups were signalled.
int end_all_children();
// How many children of the real runner are running now (waited and detached).
int running_children();

}  // namespace qorv::platform
