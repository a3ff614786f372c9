// The real process runner: posix_spawn into a process group of its own, one poll loop over the
// output pipe, the input pipe and the child's pidfd, a deadline, and reaping of every child.
#include "platform/process/process_runner.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/process/child_reaper.h"
#include "platform/process/child_spawn.h"

namespace qorv::platform {

namespace {

// The deadline is counted in real time scaled by the clock's speed: a fake clock that never moves
// must not make a command wait for ever, and the test mode (x60) shortens it as it does every wait.
using Steady = std::chrono::steady_clock;

constexpr size_t kReadBlock = 65536;
constexpr int kReadsPerPass = 64;  // then the deadline is looked at again, even under a flood

class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  bool open() const { return fd_ >= 0; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

void set_nonblock(int fd) {
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
}

// Writes to the child's input with SIGPIPE blocked on this thread, so a child that closed its
// input early gives EPIPE here and never ends the collector.
ssize_t write_no_sigpipe(int fd, const char* p, size_t n) {
  sigset_t pipe_set, old, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old);
  ssize_t w = ::write(fd, p, n);
  int err = errno;
  if (w < 0 && err == EPIPE && !was_pending) {
    timespec zero{0, 0};
    sigtimedwait(&pipe_set, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  errno = err;
  return w;
}

bool has_ended_nowait(int pid) {
  siginfo_t si{};
  if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return si.si_pid == pid;
}

// Kills and reaps the child on every way out of run(), exceptions included.
class ChildGuard {
 public:
  explicit ChildGuard(int pid) : pid_(pid) {}
  ~ChildGuard() {
    if (pid_ > 0) {
      detail::kill_group(pid_);
      detail::reap_child(pid_);
    }
  }
  ExitInfo finish(bool kill_leftovers) {
    // The ended child is still a zombie here, so its group id cannot have been given to another
    // process yet: whatever it left running in its group goes with it.
    if (kill_leftovers) ::kill(-pid_, SIGKILL);
    ExitInfo e = detail::reap_child(pid_);
    pid_ = -1;
    return e;
  }
  void kill() { detail::kill_group(pid_); }

 private:
  int pid_;
};

std::atomic<ProcessRunner*> g_runner{nullptr};

PosixProcessRunner& real_runner() {
  static PosixProcessRunner r;
  return r;
}

}  // namespace

RunResult PosixProcessRunner::run(const ProcessSpec& launch, const RunOptions& opt) {
  RunResult r;
  double speed = sys_clock().speed();
  if (!(speed > 0)) speed = 1.0;
  const auto t0 = Steady::now();
  auto real_elapsed_ms = [&] { return std::chrono::duration<double, std::milli>(Steady::now() - t0).count(); };
  const double real_deadline = opt.deadline_ms < 0 ? -1.0 : static_cast<double>(opt.deadline_ms) / speed;

  Fd out_r, out_w, in_r, in_w;
  if (opt.capture_output) {
    int o[2], i[2];
    if (pipe2(o, O_CLOEXEC) != 0) {
      r.error = fmt::format("cannot create pipe: {}", std::strerror(errno));
      r.pipe_failed = true;
      return r;
    }
    out_r.reset(o[0]);
    out_w.reset(o[1]);
    if (pipe2(i, O_CLOEXEC) != 0) {
      r.error = fmt::format("cannot create pipe: {}", std::strerror(errno));
      r.pipe_failed = true;
      return r;
    }
    in_r.reset(i[0]);
    in_w.reset(i[1]);
  }
  std::string err;
  int pid = detail::spawn_child(launch, in_r.get(), out_w.get(), &err);
  in_r.reset();
  out_w.reset();
  if (pid < 0) {
    r.error = err;
    return r;
  }
  ChildGuard guard(pid);
  r.started = true;
  r.pid = pid;
  Fd pidfd(detail::open_pidfd(pid));
  if (out_r.open()) set_nonblock(out_r.get());
  if (in_w.open()) {
    if (opt.input.empty())
      in_w.reset();
    else
      set_nonblock(in_w.get());
  }
  if (opt.on_started) opt.on_started(pid);

  size_t in_pos = 0;
  bool ended = false;
  // Room for `want` more bytes of output: the buffer doubles, never beyond the cap.
  auto make_room = [&](size_t want) {
    std::string& out = r.output;
    if (out.capacity() - out.size() >= want) return;
    size_t cap = std::max(out.capacity() * 2, out.size() + want);
    cap = std::min(cap, std::max(opt.output_cap, out.size() + want));
    std::string bigger;
    bigger.reserve(cap);
    bigger.append(out);
    out.swap(bigger);
  };
  char block[kReadBlock];
  size_t kept = 0;  // bytes given to on_piece
  // Reads what the pipe holds now; false when on_output asked to end the child.
  auto read_available = [&](int max_reads) {
    for (int k = 0; out_r.open() && k < max_reads; ++k) {
      ssize_t n = ::read(out_r.get(), block, sizeof block);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) out_r.reset();
        return true;
      }
      if (n == 0) {
        out_r.reset();
        return true;
      }
      r.bytes_read += static_cast<uint64_t>(n);
      size_t room = opt.output_cap > kept + r.output.size() ? opt.output_cap - kept - r.output.size() : 0;
      size_t keep = std::min(room, static_cast<size_t>(n));
      if (keep < static_cast<size_t>(n)) r.truncated = true;
      if (keep > 0 && opt.on_piece) {
        kept += keep;
        if (!opt.on_piece(std::string_view(block, keep))) return false;
      } else if (keep > 0) {
        size_t from = r.output.size();
        make_room(keep);
        r.output.append(block, keep);
        if (opt.on_output && !opt.on_output(r.output, from)) return false;
      }
    }
    return true;
  };

  for (;;) {
    int timeout = -1;
    if (real_deadline >= 0) {
      double left = real_deadline - real_elapsed_ms();
      if (left <= 0) {
        r.timed_out = true;
        break;
      }
      timeout = static_cast<int>(std::min<double>(std::ceil(left), INT_MAX));
    }
    if (!pidfd.open() && (timeout < 0 || timeout > 50)) timeout = 50;  // no pidfd: look now and then
    pollfd fds[3];
    nfds_t nf = 0;
    int i_out = -1, i_in = -1, i_pid = -1;
    if (out_r.open()) {
      i_out = static_cast<int>(nf);
      fds[nf++] = {out_r.get(), POLLIN, 0};
    }
    if (in_w.open()) {
      i_in = static_cast<int>(nf);
      fds[nf++] = {in_w.get(), POLLOUT, 0};
    }
    if (pidfd.open()) {
      i_pid = static_cast<int>(nf);
      fds[nf++] = {pidfd.get(), POLLIN, 0};
    }
    int rc = ::poll(fds, nf, timeout);
    if (rc < 0 && errno != EINTR) {
      r.error = fmt::format("poll failed: {}", std::strerror(errno));
      guard.kill();
      break;
    }
    if (rc > 0 && i_out >= 0 && fds[i_out].revents) {
      if (!read_available(kReadsPerPass)) {
        r.stopped = true;
        break;
      }
    }
    if (rc > 0 && i_in >= 0 && fds[i_in].revents) {
      if (fds[i_in].revents & (POLLERR | POLLHUP)) {
        in_w.reset();
      } else {
        ssize_t w = write_no_sigpipe(in_w.get(), opt.input.data() + in_pos, opt.input.size() - in_pos);
        if (w > 0) in_pos += static_cast<size_t>(w);
        if ((w < 0 && errno != EAGAIN && errno != EINTR) || in_pos >= opt.input.size()) in_w.reset();
      }
    }
    if (i_pid >= 0 ? (rc > 0 && fds[i_pid].revents != 0) : has_ended_nowait(pid)) {
      ended = true;
      break;
    }
  }

  if (ended) {
    // What the pipe still holds is read before the end; writers left in the group are killed
    // first so that they cannot keep it going.
    ::kill(-pid, SIGKILL);
    if (!read_available(INT_MAX)) r.stopped = true;
    ExitInfo e = guard.finish(true);
    r.signaled = e.signaled;
    r.term_signal = e.term_signal;
    r.exit_code = e.exit_code;
  } else {
    guard.kill();
    ExitInfo e = guard.finish(false);
    r.exit_code = e.exit_code;
  }
  r.elapsed_ms = static_cast<int64_t>(real_elapsed_ms() * speed);
  return r;
}

int PosixProcessRunner::spawn_detached(const ProcessSpec& launch, ExitHandler on_exit, std::string* error) {
  int pid = detail::spawn_child(launch, -1, -1, error);
  if (pid < 0) return -1;
  detail::reap_later(pid, std::move(on_exit));
  return pid;
}

ProcessRunner& process_runner() {
  ProcessRunner* r = g_runner.load();
  return r ? *r : real_runner();
}

void set_process_runner(ProcessRunner* r) { g_runner.store(r); }

int end_all_children() { return detail::end_all(); }

int running_children() { return detail::running_count(); }

}  // namespace qorv::platform
