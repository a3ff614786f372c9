// The streamed child: started through the runner's spawn (so the stop's end of all children
// reaches it), read with poll, ended by its process group, reaped exactly once.
#include "platform/process/stream_child.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <fmt/format.h>

#include "platform/clock.h"
#include "platform/process/child_spawn.h"

namespace qorv::platform {

namespace {

// Real milliseconds for a wait given in clock milliseconds (the test clock runs faster).
int real_ms(int64_t clock_ms) {
  // At speed 100 a wait of 2000 becomes 20 real milliseconds. A wait of 50 would be 0.5 and is
  // raised to 1, so that a positive wait does not turn into none; the upper limit keeps the result
  // within an int.
  if (clock_ms <= 0) return 0;
  double speed = sys_clock().speed();
  if (!(speed > 0)) speed = 1.0;
  double r = static_cast<double>(clock_ms) / speed;
  if (r < 1) r = 1;
  if (r > 2e9) r = 2e9;
  return static_cast<int>(r);
}

bool ended_nowait(int pid) {
  siginfo_t si{};
  // WNOWAIT leaves an ended child uncollected, so its pid stays taken until finish() reaps it.
  // While the child runs, the call succeeds and si_pid keeps its zero. ECHILD means there is
  // nothing left to wait for.
  if (waitid(P_PID, static_cast<id_t>(pid), &si, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return si.si_pid == pid;
}

}  // namespace

StreamChild::~StreamChild() {
  finish();
  if (out_fd_ >= 0) ::close(out_fd_);
}

bool StreamChild::start(const ProcessSpec& launch, bool capture, std::string* error) {
  std::lock_guard l(mu_);
  if (pid_ > 0) {
    if (error) *error = "the child was started before";
    return false;
  }
  int fds[2] = {-1, -1};
  if (capture && pipe2(fds, O_CLOEXEC) != 0) {
    if (error) *error = fmt::format("cannot create pipe: {}", std::strerror(errno));
    return false;
  }
  int pid = detail::spawn_child(launch, -1, capture ? fds[1] : -1, error);
  // The parent's copy of the write end must go, or read() would never see the end of the pipe.
  if (capture) ::close(fds[1]);
  if (pid < 0) {
    if (capture) ::close(fds[0]);
    return false;
  }
  pid_ = pid;
  if (capture) {
    out_fd_ = fds[0];
    int fl = fcntl(out_fd_, F_GETFL);
    // If poll reports data that is not there after all, the read gives EAGAIN, which read()
    // returns as Timeout, instead of blocking.
    if (fl >= 0) fcntl(out_fd_, F_SETFL, fl | O_NONBLOCK);
  }
  return true;
}

StreamChild::Read StreamChild::read(std::string& out, size_t max, int64_t timeout_ms) {
  if (out_fd_ < 0) return Read::Closed;
  pollfd p{out_fd_, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, real_ms(timeout_ms));
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return Read::Closed;
  if (rc == 0) return Read::Timeout;
  char block[16384];
  size_t want = std::min(max, sizeof block);
  if (want == 0) return Read::Data;
  ssize_t n;
  do {
    n = ::read(out_fd_, block, want);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    out.append(block, static_cast<size_t>(n));
    return Read::Data;
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Read::Timeout;
  return Read::Closed;
}

bool StreamChild::running() const {
  std::lock_guard l(mu_);
  if (pid_ <= 0 || reaped_) return false;
  return !ended_nowait(pid_);
}

void StreamChild::end() {
  std::lock_guard l(mu_);
  // Under the same lock as finish(), so no signal goes to a pid that was already reaped and may
  // belong to another process.
  if (pid_ > 0 && !reaped_) detail::kill_group(pid_);
}

ExitInfo StreamChild::finish() {
  std::lock_guard l(mu_);
  if (pid_ <= 0 || reaped_) return exit_;
  // Not yet reaped, so the pid and its group cannot belong to another process yet.
  detail::kill_group(pid_);
  exit_ = detail::reap_child(pid_);
  reaped_ = true;
  return exit_;
}

bool StreamChild::wait_end(int64_t timeout_ms) const {
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms(timeout_ms));
  for (;;) {
    // running() takes the lock only for its own check, so end() and finish() can get in from other
    // threads during the wait.
    if (!running()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace qorv::platform
