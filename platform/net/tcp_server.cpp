// The only translation unit of the command port that includes asio.
#include "platform/net/tcp_server.h"

#define ASIO_STANDALONE
#include <asio.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/clock.h"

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

bool wait_readable(int fd, int64_t& deadline_real_ms_left) {
  auto start = std::chrono::steady_clock::now();
  pollfd p{fd, POLLIN, 0};
  int rc;
  do {
    rc = ::poll(&p, 1, static_cast<int>(deadline_real_ms_left));
  } while (rc < 0 && errno == EINTR);
  auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
  deadline_real_ms_left -= spent;
  if (deadline_real_ms_left < 0) deadline_real_ms_left = 0;
  return rc > 0;
}

}  // namespace

Connection::Connection(int fd) : fd_(fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) peer_ = endpoint_of(ss);
  len = sizeof ss;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len) == 0) local_ = endpoint_of(ss);
}

Connection::~Connection() {
  if (fd_ >= 0) ::close(fd_);
}

long Connection::read_some(void* buf, size_t n, int64_t timeout_ms) {
  int64_t left = real_ms(timeout_ms);
  if (!wait_readable(fd_, left)) return 0;
  ssize_t r;
  do {
    r = ::recv(fd_, buf, n, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : static_cast<long>(r);
}

bool Connection::read_exact(void* buf, size_t n, int64_t timeout_ms) {
  auto* p = static_cast<char*>(buf);
  int64_t left = real_ms(timeout_ms);
  while (n > 0) {
    if (!wait_readable(fd_, left)) return false;
    ssize_t r = ::recv(fd_, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool Connection::write_all(const void* buf, size_t n) {
  auto* p = static_cast<const char*>(buf);
  while (n > 0) {
    ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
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

void Connection::shutdown() { ::shutdown(fd_, SHUT_RDWR); }

struct TcpServer::Impl {
  asio::io_context io;
  std::vector<std::unique_ptr<asio::ip::tcp::acceptor>> acceptors;
  std::vector<std::thread> threads;
  std::mutex mu;
  std::condition_variable cv;
};

TcpServer::TcpServer() : impl_(std::make_unique<Impl>()) {}
TcpServer::~TcpServer() { deactivate(); }

bool TcpServer::activate(const std::vector<Endpoint>& endpoints, Handler handler, std::string* err) {
  deactivate();
  impl_ = std::make_unique<Impl>();
  handler_ = std::move(handler);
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
    if (!ec) acc->set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
    if (!ec && addr.is_v6()) acc->set_option(asio::ip::v6_only(true), ec);
    if (!ec) acc->bind(ep, ec);
    if (!ec) acc->listen(30, ec);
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
  for (auto& acc : impl_->acceptors) {
    int fd = acc->native_handle();
    impl_->threads.emplace_back([this, fd] { accept_loop(fd); });
  }
  return true;
}

void TcpServer::accept_loop(int listen_fd) {
  while (active_) {
    pollfd p{listen_fd, POLLIN, 0};
    int rc = ::poll(&p, 1, 200);
    if (rc <= 0) continue;
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    auto conn = std::make_shared<Connection>(fd);
    if (live_ >= max_connections_) {
      if (refusal_) refusal_(*conn);
      continue;
    }
    ++live_;
    std::thread([this, conn] {
      try {
        handler_(*conn);
      } catch (...) {
      }
      std::lock_guard l(impl_->mu);
      --live_;
      impl_->cv.notify_all();
    }).detach();
  }
}

void TcpServer::deactivate(int64_t wait_ms) {
  if (!impl_) return;
  bool was = active_.exchange(false);
  for (auto& t : impl_->threads)
    if (t.joinable()) t.join();
  impl_->threads.clear();
  impl_->acceptors.clear();
  if (was) {
    std::unique_lock l(impl_->mu);
    impl_->cv.wait_for(l, std::chrono::milliseconds(real_ms(wait_ms)), [this] { return live_ == 0; });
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
