// The only translation unit of the command port that includes asio.
#include "platform/net/tcp_server.h"

#define ASIO_STANDALONE
#include <asio.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <system_error>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"
#include "platform/net/peer_owner.h"

namespace qorv::platform {

namespace {

Endpoint endpoint_of(const sockaddr_storage& ss) {
  Endpoint e;
  char buf[INET6_ADDRSTRLEN] = {0};
  if (ss.ss_family == AF_INET) {
    auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, buf, sizeof buf);
    e.port = ntohs(a->sin_port);
  } else if (ss.ss_family == AF_INET6) {
    auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, buf, sizeof buf);
    e.port = ntohs(a->sin6_port);
    e.v6 = true;
  }
  e.address = buf;
  return e;
}

// Real milliseconds for a wait given in clock milliseconds (the test clock runs faster).
int real_ms(int64_t clock_ms) {
  if (clock_ms <= 0) return 0;
  double r = static_cast<double>(clock_ms) / sys_clock().speed();
  if (r < 1) r = 1;
  if (r > 2e9) r = 2e9;
  return static_cast<int>(r);
}

bool wait_for(int fd, short events, int64_t& deadline_real_ms_left) {
  auto start = std::chrono::steady_clock::now();
  pollfd p{fd, events, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(deadline_real_ms_left));
  } while (rc < 0 && errno == EINTR);
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  deadline_real_ms_left -= spent;
  if (deadline_real_ms_left < 0) deadline_real_ms_left = 0;
  return rc > 0;
}

bool wait_readable(int fd, int64_t& deadline_real_ms_left) { return wait_for(fd, POLLIN, deadline_real_ms_left); }

}  // namespace

Connection::Connection(int fd) : fd_(fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) peer_ = endpoint_of(ss);
  len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) local_ = endpoint_of(ss);
}

Connection::Connection(int fd, std::optional<uid_t> peer_owner) : Connection(fd) { owner_ = peer_owner; }

Connection::Connection(int fd, const sockaddr_storage& peer) : fd_(fd) {
  peer_ = endpoint_of(peer);
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return;
  local_ = endpoint_of(ss);
  // The owner now, before the peer can close its socket and leave an entry that names nobody.
  owner_ = peer_socket_owner(fd, ss, peer);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

void Connection::set_deadline(int64_t clock_ms) {
  deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms(clock_ms));
}

int64_t Connection::deadline_left_ms() const {
  if (!deadline_) return INT64_MAX / 4;
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(*deadline_ - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int64_t>(static_cast<double>(left) * sys_clock().speed());
}

// Real milliseconds of a wait: the time-out, cut at the deadline.
static int64_t wait_ms(const std::optional<std::chrono::steady_clock::time_point>& deadline, int64_t timeout_ms) {
  int64_t w = real_ms(timeout_ms);
  if (deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
    w = std::min<int64_t>(w, left < 0 ? 0 : left);
  }
  return w;
}

// Every read and write is tried at once; only when it would block is there a wait.
long Connection::read_some(void* buf, size_t n, int64_t timeout_ms) {
  int64_t left = -1;
  while (true) {
    const ssize_t r = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (r >= 0) return static_cast<long>(r);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (left < 0) left = wait_ms(deadline_, timeout_ms);
    if (!wait_readable(fd_, left)) return 0;
  }
}

bool Connection::read_exact(void* buf, size_t n, int64_t timeout_ms) {
  auto* p = static_cast<char*>(buf);
  int64_t left = -1;
  while (n > 0) {
    const ssize_t r = ::recv(fd_, p, n, MSG_DONTWAIT);
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r == 0) return false;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    if (left < 0) left = wait_ms(deadline_, timeout_ms);
    if (!wait_readable(fd_, left)) return false;
  }
  return true;
}

bool Connection::write_all(const void* buf, size_t n, bool more) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    // With a deadline a peer that reads slowly gets no more than the deadline; without one a
    // blocked send ends at the socket's own send time-out.
    const ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL | (deadline_ ? MSG_DONTWAIT : 0) | (more ? MSG_MORE : 0));
    if (r > 0) {
      p += r;
      n -= static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && deadline_) {
      int64_t left = wait_ms(deadline_, INT32_MAX);
      if (!wait_for(fd_, POLLOUT, left)) return false;
      continue;
    }
    return false;
  }
  return true;
}

void Connection::drain(size_t max_bytes, int64_t timeout_ms) {
  char buf[8192];
  while (max_bytes > 0) {
    long r = read_some(buf, std::min(sizeof buf, max_bytes), timeout_ms);
    if (r <= 0) return;
    max_bytes -= static_cast<size_t>(r);
  }
}

size_t Connection::drop_pending(size_t max_bytes) {
  char buf[8192];
  size_t n = 0;
  while (n < max_bytes) {
    ssize_t r = ::recv(fd_, buf, std::min(sizeof buf, max_bytes - n), MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    n += static_cast<size_t>(r);
  }
  return n;
}

void Connection::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

int listen_backlog() {
  std::ifstream in("/proc/sys/net/core/somaxconn");
  long n = 0;
  if (in >> n && n > 0) return static_cast<int>(std::min<long>(n, INT32_MAX));
  return SOMAXCONN;
}

struct TcpServer::Impl {
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors;
  std::vector<std::thread> threads;
};

// The workers: each takes one connection at a time from the queue and waits for the next.
struct TcpServer::Pool {
  struct Job {
    std::shared_ptr<Connection> conn;
    std::string peer;
  };
  Handler handler;
  std::mutex mu;
  std::condition_variable work;  // a job was queued, or the pool stops
  std::condition_variable done;  // a connection ended, or a worker left
  std::deque<Job> queue;
  std::map<std::string, int> per_peer;
  int live = 0;  // connections queued or running
  int idle = 0;  // workers waiting for a job
  int workers = 0;
  bool stop = false;

  static void run(const std::shared_ptr<Pool>& p) {
    std::unique_lock l(p->mu);
    while (true) {
      ++p->idle;
      p->work.wait(l, [&] { return p->stop || !p->queue.empty(); });
      --p->idle;
      if (p->queue.empty()) break;
      Job job = std::move(p->queue.front());
      p->queue.pop_front();
      l.unlock();
      try {
        p->handler(*job.conn);
      } catch (...) {
      }
      l.lock();
      job.conn.reset();  // closed with the worker counted as ready again, before the slot is free
      --p->live;
      if (--p->per_peer[job.peer] <= 0) p->per_peer.erase(job.peer);
      p->done.notify_all();
    }
    --p->workers;
    p->done.notify_all();
  }
};

TcpServer::TcpServer() : impl_(std::make_unique<Impl>()) {}
TcpServer::~TcpServer() { deactivate(); }

int TcpServer::connections() const {
  if (!pool_) return 0;
  std::lock_guard l(pool_->mu);
  return pool_->live;
}

bool TcpServer::activate(const std::vector<Endpoint>& endpoints, Handler handler, std::string* err) {
  deactivate();
  impl_ = std::make_unique<Impl>();
  pool_ = std::make_shared<Pool>();
  pool_->handler = std::move(handler);
  std::vector<int> fds;
  for (const auto& e : endpoints) {
    asio::error_code ec;
    auto addr = asio::ip::make_address(e.address, ec);
    if (ec) {
      if (err) *err = "bad address " + e.address;
      break;
    }
    auto acc = std::make_unique<asio::ip::tcp::acceptor>(impl_->io);
    asio::ip::tcp::endpoint ep(addr, e.port);
    acc->open(ep.protocol(), ec);
    // Children must not inherit the listener (they would keep the port bound).
    if (!ec && ::fcntl(acc->native_handle(), F_SETFD, FD_CLOEXEC) != 0)
      ec = asio::error_code(errno, asio::system_category());
    // The acceptor takes every waiting connection before it polls again.
    if (!ec && ::fcntl(acc->native_handle(), F_SETFL, ::fcntl(acc->native_handle(), F_GETFL) | O_NONBLOCK) != 0)
      ec = asio::error_code(errno, asio::system_category());
    if (!ec) acc->set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec && addr.is_v6()) acc->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(listen_backlog(), ec);
    if (ec) {
      if (err) *err = "cannot listen on " + e.address + " port " + std::to_string(e.port) + ": " + ec.message();
      break;
    }
    impl_->acceptors.push_back(std::move(acc));
  }
  if (impl_->acceptors.size() != endpoints.size() || endpoints.empty()) {
    if (endpoints.empty() && err) *err = "no address to listen on";
    impl_->acceptors.clear();
    return false;
  }
  active_ = true;
  // Two acceptors per listener: each takes the peer's owner before it hands the connection on,
  // and one alone would make that look-up the limit of the port's rate.
  constexpr int per_listener = 2;
  for (auto& acc : impl_->acceptors) {
    int fd = acc->native_handle();
    for (int i = 0; i < per_listener; ++i) impl_->threads.emplace_back([this, fd] { accept_loop(fd); });
  }
  return true;
}

void TcpServer::accept_loop(int listen_fd) {
  while (active_) {
    sockaddr_storage from{};
    socklen_t from_len = sizeof from;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&from), &from_len, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));  // out of descriptors: no busy loop
      pollfd p{listen_fd, POLLIN, 0};
      ::poll(&p, 1, 200);
      continue;
    }
    std::shared_ptr<Connection> conn(new Connection(fd, from));
    std::string peer = conn->owner_ ? "uid " + std::to_string(*conn->owner_) : "address " + conn->peer_.address;
    const int share = max_per_peer_ > 0 ? max_per_peer_ : std::max(1, max_connections_ / 4);
    Pool& pool = *pool_;
    std::unique_lock l(pool.mu);
    auto held = pool.per_peer.find(peer);
    if (pool.live >= max_connections_ || (held != pool.per_peer.end() && held->second >= share)) {
      l.unlock();
      if (refusal_) refusal_(*conn);
      continue;
    }
    ++pool.live;
    ++pool.per_peer[peer];
    pool.queue.push_back({std::move(conn), std::move(peer)});
    const bool more_workers = pool.idle < static_cast<int>(pool.queue.size()) && pool.workers < max_connections_;
    if (more_workers) ++pool.workers;
    // Neither the wake-up nor a new thread holds the lock: the worker woken would wait for it.
    l.unlock();
    pool.work.notify_one();
    if (more_workers) {
      try {
        std::thread([p = pool_] { Pool::run(p); }).detach();
      } catch (const std::system_error&) {
        l.lock();
        --pool.workers;  // no thread now: the connection waits for the next free worker
      }
    }
  }
}

void TcpServer::deactivate(int64_t wait_ms) {
  if (!impl_) return;
  bool was = active_.exchange(false);
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
  impl_->acceptors.clear();
  if (pool_) {
    std::unique_lock l(pool_->mu);
    pool_->stop = true;
    pool_->work.notify_all();
    if (was)
      pool_->done.wait_for(l, std::chrono::milliseconds(real_ms(wait_ms)),
                           [this] { return pool_->live == 0 && pool_->workers == 0; });
  }
}

std::vector<Endpoint> TcpServer::bound() const {
  std::vector<Endpoint> out;
  for (auto& acc : impl_->acceptors) {
    asio::error_code ec;
    auto ep = acc->local_endpoint(ec);
    if (ec) continue;
    out.push_back({ep.address().to_string(), ep.port(), ep.address().is_v6()});
  }
  return out;
}

bool parse_endpoints(const std::string& list, uint16_t port, std::vector<Endpoint>& out, std::string* err) {
  std::istringstream in(list);
  std::string a;
  out.clear();
  while (in >> a) {
    asio::error_code ec;
    auto addr = asio::ip::make_address(a, ec);
    if (ec) {
      if (err) *err = "bad listen address " + a;
      return false;
    }
    out.push_back({addr.to_string(), port, addr.is_v6()});
  }
  return true;
}

}  // namespace qorv::platform
