// The process table on /proc: snapshots, name matching, and ending processes by name or group
// with a bounded wait between SIGTERM and SIGKILL.
#include "platform/sys/process_table.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <memory>
#include <sstream>

namespace qorv::platform {
namespace {

// Both waits below count their time in these steps and not by a clock, so a wait is rounded up to
// whole steps: 120 ms becomes three sleeps, 150 ms.
constexpr int64_t kPollMs = 50;
constexpr size_t kCommLen = 15;  // the kernel keeps 15 characters of a command name

bool same_ascii_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view base_name(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Plain reads: a file of a process that ends meanwhile fails with ESRCH, which must not throw.
bool read_small_file(const std::string& path, std::string& out) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  out.clear();
  char buf[4096];
  bool ok = true;
  while (true) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      out.append(buf, static_cast<size_t>(n));
      if (out.size() > (1u << 20)) break;  // a huge command line: its start is enough
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      ok = false;
      break;
    }
  }
  close(fd);
  return ok;
}

// The whole string must be a positive number: "120" passes, while "self", "12a", "0" and a number
// too large for pid_t are turned away.
bool parse_pid(std::string_view s, pid_t& pid) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), pid);
  return ec == std::errc() && p == s.data() + s.size() && pid > 0;
}

// The pids are gathered and the folder closed before fn runs, so fn's own file reads do not
// overlap the scan. A root that cannot be opened gives no calls, which callers see as an empty
// table.
template <typename T>
void for_each_pid(const std::string& root, T&& fn) {
  std::unique_ptr<DIR, int (*)(DIR*)> d(opendir(root.c_str()), closedir);
  if (!d) return;
  std::vector<pid_t> pids;
  while (dirent* e = readdir(d.get())) {
    pid_t pid;
    if (parse_pid(e->d_name, pid)) pids.push_back(pid);
  }
  d.reset();
  for (pid_t pid : pids) fn(pid);
}

struct StatLine {
  std::string comm;
  pid_t pgid = 0;
  unsigned long long start_time = 0;
};

// "pid (comm) state ppid pgrp ... starttime(22) ..." - the name may hold blanks and parentheses.
// False for a zombie, a process that is gone or a garbled line.
bool read_stat(const std::string& dir, StatLine& out) {
  std::string stat;
  if (!read_small_file(dir + "/stat", stat) || stat.empty()) return false;
  // The first '(' and the last ')' bound the name: "120 (dsm) x) y) S 1 77" gives "dsm) x) y", and
  // what follows can be split at blanks.
  size_t open = stat.find('('), close = stat.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out.comm = stat.substr(open + 1, close - open - 1);
  std::istringstream rest(stat.substr(close + 1));
  std::string state;
  long long ppid = 0, pgrp = 0;
  if (!(rest >> state >> ppid >> pgrp)) return false;
  // A zombie counts as gone, so a wait for a killed process can end before its parent has reaped
  // it.
  if (state == "Z" || state == "X" || state == "x") return false;
  std::string field;
  // State, ppid and pgrp were fields 3 to 5; this drops the 16 fields from 6 to 21, so that the
  // next read is field 22.
  for (int i = 6; i < 22 && rest >> field; ++i) {
  }
  if (!(rest >> out.start_time)) return false;
  out.pgid = static_cast<pid_t>(pgrp);
  return true;
}

}  // namespace

bool process_matches(const ProcessInfo& p, std::string_view name) {
  // A path that ends in a slash has an empty file name, which an empty `name` would otherwise
  // match.
  if (name.empty()) return false;
  auto is = [&](std::string_view path) {
    return !path.empty() && (same_ascii_nocase(path, name) || same_ascii_nocase(base_name(path), name));
  };
  return is(p.exe) || (!p.argv.empty() && is(p.argv[0])) || is(p.script);
}

ProcProcessTable::ProcProcessTable(Sleeper& sleeper, std::string proc_root)
    : sleeper_(sleeper), root_(std::move(proc_root)) {}

// Without a usable stat, status or uid the read fails and `out` stays as it was, since it is
// assigned at the very end. An unreadable exe or cmdline is no failure: those fields stay empty.
bool ProcProcessTable::read_process(pid_t pid, ProcessInfo& out) const {
  const std::string dir = root_ + "/" + std::to_string(pid);
  StatLine st;
  if (!read_stat(dir, st)) return false;
  const std::string& comm = st.comm;

  std::string status;
  if (!read_small_file(dir + "/status", status)) return false;
  // The leading newline ties the match to the start of a line; the 5 skips it and "Uid:", and the
  // first number after that is the real uid.
  size_t uid_at = status.find("\nUid:");
  long long uid = -1;
  if (uid_at != std::string::npos) {
    std::istringstream u(status.substr(uid_at + 5));
    u >> uid;
  }
  if (uid < 0) return false;

  ProcessInfo p;
  p.pid = pid;
  p.pgid = st.pgid;
  p.uid = static_cast<uid_t>(uid);
  p.start_time = st.start_time;

  char buf[4096];
  ssize_t n = readlink((dir + "/exe").c_str(), buf, sizeof buf);
  // readlink cuts a long target without an error, so a result that fills the buffer may be
  // incomplete and is dropped.
  if (n > 0 && static_cast<size_t>(n) < sizeof buf) {
    p.exe.assign(buf, static_cast<size_t>(n));
    const std::string_view deleted = " (deleted)";  // replaced on disk while running
    if (p.exe.size() > deleted.size() && p.exe.ends_with(deleted)) p.exe.resize(p.exe.size() - deleted.size());
    p.exe_name = std::string(base_name(p.exe));
  }

  std::string cmdline;
  if (read_small_file(dir + "/cmdline", cmdline)) {
    size_t start = 0;
    while (start < cmdline.size()) {
      size_t nul = cmdline.find('\0', start);
      if (nul == std::string::npos) nul = cmdline.size();
      p.argv.push_back(cmdline.substr(start, nul - start));
      start = nul + 1;
    }
  }

  // A script runs as its interpreter with the script's path among the first arguments; the
  // kernel names the process after the script.
  auto comm_of = [](std::string_view path) { return base_name(path).substr(0, kCommLen); };
  // Neither exe nor argv[0] explains the kernel's name, so the next two arguments are tried; two
  // leaves room for one option before the script. With comm "dsm) x) y", exe "/usr/bin/dash" and
  // argv[0] "/bin/sh", argv[1] "/srv/dsm) x) y" becomes the script. Names are cut to 15 characters
  // first, as comm is.
  if (!comm.empty() && comm_of(p.exe) != comm && (p.argv.empty() || comm_of(p.argv[0]) != comm)) {
    for (size_t i = 1; i < p.argv.size() && i <= 2; ++i) {
      if (comm_of(p.argv[i]) == comm) {
        p.script = p.argv[i];
        break;
      }
    }
  }
  out = std::move(p);
  return true;
}

std::vector<ProcessInfo> ProcProcessTable::list() {
  std::vector<ProcessInfo> all;
  for_each_pid(root_, [&](pid_t pid) {
    ProcessInfo p;
    if (read_process(pid, p)) all.push_back(std::move(p));  // gone mid-scan: left out
  });
  std::sort(all.begin(), all.end(), [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return all;
}

int ProcProcessTable::count_by_name(std::string_view name) {
  int n = 0;
  for (const auto& p : list()) n += process_matches(p, name) ? 1 : 0;
  return n;
}

bool ProcProcessTable::still_there(pid_t pid, unsigned long long start_time) const {
  StatLine st;
  return read_stat(root_ + "/" + std::to_string(pid), st) && st.start_time == start_time;
}

int ProcProcessTable::kill_by_name(std::string_view name, int64_t wait_ms) {
  const pid_t self = getpid();
  std::vector<ProcessInfo> pending;
  int signalled = 0;
  for (auto& p : list()) {
    if (p.pid == self || !process_matches(p, name)) continue;
    // A process that cannot be signalled is neither counted nor waited for, and gets no SIGKILL
    // later.
    if (kill(p.pid, SIGTERM) == 0) {
      ++signalled;
      pending.push_back(std::move(p));
    }
  }
  // Ends early once all have gone; with a `wait_ms` of 0 it goes straight on to SIGKILL.
  for (int64_t waited = 0; !pending.empty() && waited < wait_ms; waited += kPollMs) {
    sleeper_.sleep_ms(kPollMs);
    std::erase_if(pending, [&](const ProcessInfo& p) { return !still_there(p.pid, p.start_time); });
  }
  for (const auto& p : pending) {
    if (still_there(p.pid, p.start_time)) kill(p.pid, SIGKILL);  // never a reused pid
  }
  return signalled;
}

std::vector<pid_t> ProcProcessTable::processes_in_group(pid_t pgid) {
  std::vector<pid_t> pids;
  for_each_pid(root_, [&](pid_t pid) {
    StatLine st;
    if (read_stat(root_ + "/" + std::to_string(pid), st) && st.pgid == pgid) pids.push_back(pid);
  });
  std::sort(pids.begin(), pids.end());
  return pids;
}

bool ProcProcessTable::kill_process_group(pid_t pgid, int64_t wait_ms) {
  // The pgid is negated for kill: 0 would mean our own group, 1 would become -1, which is every
  // process we may signal, and a negative value would hit a single pid.
  if (pgid <= 1 || pgid == getpgrp()) return false;
  if (kill(-pgid, SIGTERM) != 0) return errno == ESRCH;
  int64_t waited = 0;
  // Members are looked up before the time is checked, so SIGKILL goes out just when some remain.
  // Its effect is not waited for.
  while (!processes_in_group(pgid).empty()) {
    if (waited >= wait_ms) {
      if (kill(-pgid, SIGKILL) != 0 && errno != ESRCH) return false;
      break;
    }
    sleeper_.sleep_ms(kPollMs);
    waited += kPollMs;
  }
  return true;
}

int FakeProcessTable::count_by_name(std::string_view name) {
  return static_cast<int>(std::count_if(processes.begin(), processes.end(),
                                        [&](const ProcessInfo& p) { return process_matches(p, name); }));
}

int FakeProcessTable::kill_by_name(std::string_view name, int64_t) {
  killed_names.emplace_back(name);
  const pid_t self = getpid();
  return static_cast<int>(std::erase_if(
      processes, [&](const ProcessInfo& p) { return p.pid != self && process_matches(p, name); }));
}

// Refuses the same groups as the real table, before recording, so `killed_groups` holds accepted
// requests alone.
bool FakeProcessTable::kill_process_group(pid_t pgid, int64_t) {
  if (pgid <= 1 || pgid == getpgrp()) return false;
  killed_groups.push_back(pgid);
  std::erase_if(processes, [&](const ProcessInfo& p) { return p.pgid == pgid; });
  return true;
}

std::vector<pid_t> FakeProcessTable::processes_in_group(pid_t pgid) {
  std::vector<pid_t> pids;
  for (const auto& p : processes)
    if (p.pgid == pgid) pids.push_back(p.pid);
  return pids;
}

}  // namespace qorv::platform
