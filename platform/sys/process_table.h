// The process table: the running processes as /proc shows them, counted, listed and ended by
// executable name or by process group.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"

namespace qorv::platform {

struct ProcessInfo {
  pid_t pid = 0;
  pid_t pgid = 0;
  uid_t uid = 0;                  // real uid
  std::string exe;                // /proc/PID/exe target; empty when not readable (other users)
  std::string exe_name;           // file name of exe
  std::vector<std::string> argv;  // /proc/PID/cmdline
  std::string script;             // the script's path when exe is its interpreter, else empty
  unsigned long long start_time = 0;  // clock ticks after boot: tells a reused pid apart
};

// True when `name` equals, without regard to ASCII case, the executable's whole path or file
// name, argv[0] or its file name, or a script's path or file name (a script runs under its
// interpreter, so exe alone would name the interpreter).
bool process_matches(const ProcessInfo& p, std::string_view name);

class ProcessTable {
 public:
  virtual ~ProcessTable() = default;
  // One snapshot; zombies and processes that end during the scan are left out.
  virtual std::vector<ProcessInfo> list() = 0;
  // Number of running processes that `process_matches` the name (one snapshot).
  virtual int count_by_name(std::string_view name) = 0;
  // Ends every matching process but our own: SIGTERM, then SIGKILL for those still there after
  // `wait_ms`. Returns how many were signalled.
  virtual int kill_by_name(std::string_view name, int64_t wait_ms = 5000) = 0;
  // SIGTERM to the group, SIGKILL after `wait_ms` when members remain. Refuses groups 0 and 1 and
  // our own group (false); false too when the group may not be signalled. An empty group is true.
  virtual bool kill_process_group(pid_t pgid, int64_t wait_ms = 5000) = 0;
  virtual std::vector<pid_t> processes_in_group(pid_t pgid) = 0;
};

// The table read from /proc (or another mount of it, for tests). Waits go through the Sleeper.
class ProcProcessTable : public ProcessTable {
 public:
  explicit ProcProcessTable(Sleeper& sleeper = sys_sleeper(), std::string proc_root = "/proc");
  std::vector<ProcessInfo> list() override;
  int count_by_name(std::string_view name) override;
  int kill_by_name(std::string_view name, int64_t wait_ms = 5000) override;
  bool kill_process_group(pid_t pgid, int64_t wait_ms = 5000) override;
  std::vector<pid_t> processes_in_group(pid_t pgid) override;

  // Reads one process; false when it is gone, a zombie or not a process folder.
  bool read_process(pid_t pid, ProcessInfo& out) const;

 private:
  bool still_there(pid_t pid, unsigned long long start_time) const;
  Sleeper& sleeper_;
  std::string root_;
};

// A table for tests of code that counts or ends processes: holds a given list, records what it
// was asked to end and removes it from the list. Never touches a real process.
class FakeProcessTable : public ProcessTable {
 public:
  std::vector<ProcessInfo> processes;
  std::vector<std::string> killed_names;
  std::vector<pid_t> killed_groups;

  std::vector<ProcessInfo> list() override { return processes; }
  int count_by_name(std::string_view name) override;
  int kill_by_name(std::string_view name, int64_t wait_ms = 5000) override;
  bool kill_process_group(pid_t pgid, int64_t wait_ms = 5000) override;
  std::vector<pid_t> processes_in_group(pid_t pgid) override;
};

}  // namespace qorv::platform
