/*
 * Tracks the connections being served and shuts down those that exceed their time. enter() checks
 * the peer's share and records the connection, request_read() and answered() move its state, and
 * leave() drops the record and gives the share back. A watcher thread looks at all records about
 * every 50 ms, under the same mutex as the calls. It only shuts a socket down: the record stays
 * until leave().
 */
#include "portals/connection_guard.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "platform/clock.h"
#include "portals/logon_throttle.h"

namespace qorv::portals {

namespace {
int64_t now_ms() { return platform::sys_clock().monotonic_ms(); }

std::string peer_of(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return {};
  char host[64] = {0};
  if (ss.ss_family == AF_INET) {
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&ss)->sin_addr, host, sizeof host);
  } else if (ss.ss_family == AF_INET6) {
    ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&ss)->sin6_addr, host, sizeof host);
  }
  // Empty for a family other than IPv4 and IPv6, such as a Unix socket pair.
  return host;
}
}  // namespace

ConnectionGuard::ConnectionGuard(size_t workers, Limits limits) : workers_(workers), limits_(limits) {
  watcher_ = std::thread([this] { watch(); });
}

ConnectionGuard::~ConnectionGuard() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  // Joined without the mutex, which the watcher needs to see the flag and end.
  if (watcher_.joinable()) watcher_.join();
  close_all();
}

bool ConnectionGuard::enter(int fd) {
  // Loopback is one machine's users, who could take any source address of it: no share there.
  const std::string origin = LogonThrottle::origin_of(peer_of(fd));
  std::lock_guard<std::mutex> lock(mu_);
  if (origin != "loopback" && per_peer_[origin] >= limits_.per_peer) {
    // The lookup above creates a missing entry, so one at zero is taken out again.
    if (per_peer_[origin] == 0) per_peer_.erase(origin);
    return false;
  }
  const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (dup < 0) return true;  // served, only unguarded
  ++per_peer_[origin];
  conns_[fd] = Conn{dup, origin, State::Head, now_ms()};
  return true;
}

void ConnectionGuard::leave(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = conns_.find(fd);
  if (it == conns_.end()) return;
  ::close(it->second.dup);
  // The last connection of a peer removes its entry, so the map holds no peers long gone.
  if (auto p = per_peer_.find(it->second.peer); p != per_peer_.end() && --p->second == 0) per_peer_.erase(p);
  conns_.erase(it);
}

void ConnectionGuard::request_read(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = conns_.find(fd); it != conns_.end()) it->second.state = State::Busy;
}

void ConnectionGuard::answered(int fd) {
  std::lock_guard<std::mutex> lock(mu_);
  if (auto it = conns_.find(fd); it != conns_.end()) {
    it->second.state = State::Idle;
    it->second.since_ms = now_ms();
  }
}

void ConnectionGuard::close_all() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [fd, c] : conns_) ::shutdown(c.dup, SHUT_RDWR);
}

size_t ConnectionGuard::connections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return conns_.size();
}

uint64_t ConnectionGuard::cut() const {
  std::lock_guard<std::mutex> lock(mu_);
  return cut_;
}

void ConnectionGuard::watch() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!stopping_) {
    // Waits in real time and frees the mutex meanwhile; the ages below come from the platform
    // clock.
    cv_.wait_for(lock, std::chrono::milliseconds(50));
    if (stopping_) break;
    const int64_t now = now_ms();
    // More than half: with 4 workers, 2 connections are not short (4 > 4 fails), 3 are.
    const bool short_of_workers = conns_.size() * 2 > workers_;
    for (auto& [fd, c] : conns_) {
      bool close = false;
      switch (c.state) {
        case State::Busy: break;
        case State::Head: close = now - c.since_ms > (short_of_workers ? limits_.short_head_ms : limits_.head_ms); break;
        case State::Idle:
          // The next head's bound runs from the answer; short of workers, idling ends at once.
          close = short_of_workers || now - c.since_ms > limits_.head_ms;
          break;
      }
      if (close) {
        ::shutdown(c.dup, SHUT_RDWR);
        // Busy has no bound, so the next pass does not count this connection again.
        c.state = State::Busy;  // once
        ++cut_;
      }
    }
  }
}

}  // namespace qorv::portals
