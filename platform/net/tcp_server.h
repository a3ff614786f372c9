// TCP acceptors on threads of their own (the system's largest listen backlog) and one worker per
// connection, taken from a pool of ready threads, with a cap on connections, a share of it per
// peer, read time-outs and a deadline per connection. The main loop never runs a socket.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qorv::platform {

struct Endpoint {
  std::string address;  // numeric, e.g. "127.0.0.1" or "::1"
  uint16_t port = 0;
  bool v6 = false;
};

// One accepted connection, used by one thread.
class Connection {
 public:
  explicit Connection(int fd);
  // A connection accepted elsewhere, with the owner of its peer's socket as taken then.
  Connection(int fd, std::optional<uid_t> peer_owner);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Every wait below also ends at the deadline, when one is set.
  // Reads exactly n bytes within timeout_ms (clock milliseconds); false on time-out, close or error.
  bool read_exact(void* buf, size_t n, int64_t timeout_ms);
  // Reads up to n bytes, waiting at most timeout_ms; returns bytes read, 0 on close/time-out, -1 on error.
  long read_some(void* buf, size_t n, int64_t timeout_ms);
  // With a deadline, a write that has not gone out by then fails. more: the caller writes more
  // at once, so the kernel may hold these bytes back to send them together with it.
  bool write_all(const void* buf, size_t n, bool more = false);
  // Reads and drops what has already arrived, without waiting; returns the bytes dropped.
  size_t drop_pending(size_t max_bytes);
  // The deadline of every read and write from now on: clock_ms clock milliseconds from now.
  void set_deadline(int64_t clock_ms);
  // Clock milliseconds left until the deadline (0 when past; a large number when none is set).
  int64_t deadline_left_ms() const;
  // Reads and drops up to max_bytes, waiting at most timeout_ms for each piece.
  void drain(size_t max_bytes, int64_t timeout_ms);
  void shutdown();
  const Endpoint& peer() const { return peer_; }
  const Endpoint& local() const { return local_; }
  int fd() const { return fd_; }
  // The user owning the peer's socket, taken when the connection was accepted, before any byte
  // was read (peer_socket_owner); nullopt for a remote peer or an owner that was not known then.
  std::optional<uid_t> peer_owner() const { return owner_; }

 private:
  friend class TcpServer;
  // An accepted connection whose peer's address accept gave.
  Connection(int fd, const sockaddr_storage& peer);
  int fd_;
  Endpoint peer_, local_;
  std::optional<uid_t> owner_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;
};

class TcpServer {
 public:
  using Handler = std::function<void(Connection&)>;
  // Called when the cap or the peer's share is reached, with the connection that will be closed
  // after it returns.
  using Refusal = std::function<void(Connection&)>;

  TcpServer();
  ~TcpServer();

  // Binds and listens on every endpoint (all or none: on a failure nothing stays bound) and starts
  // the acceptor threads. An IPv6 endpoint is IPv6 only. false with err on failure.
  bool activate(const std::vector<Endpoint>& endpoints, Handler handler, std::string* err);
  // Closes the listeners and waits (bounded) for the running connection threads.
  void deactivate(int64_t wait_ms = 5000);
  bool active() const { return active_; }
  void set_max_connections(int n) { max_connections_ = n; }
  // How many connections one peer (the owner of a local peer's socket, else its address) may hold
  // at once; 0 (the default): a quarter of the cap, at least 1.
  void set_max_per_peer(int n) { max_per_peer_ = n; }
  void set_refusal(Refusal r) { refusal_ = std::move(r); }
  int connections() const;
  // The ports actually bound (useful when an endpoint asked for port 0).
  std::vector<Endpoint> bound() const;

 private:
  void accept_loop(int listen_fd);
  struct Impl;
  struct Pool;
  std::unique_ptr<Impl> impl_;
  std::shared_ptr<Pool> pool_;  // shared with its workers, which may outlive a bounded deactivate
  std::atomic<bool> active_{false};
  int max_connections_ = 64;
  int max_per_peer_ = 0;
  Refusal refusal_;
};

// The listen backlog: the system's largest (net.core.somaxconn), else SOMAXCONN.
int listen_backlog();

// Splits "addr addr ..." into endpoints on the given port; false on a bad address.
bool parse_endpoints(const std::string& list, uint16_t port, std::vector<Endpoint>& out, std::string* err);

}  // namespace qorv::platform
