// TCP acceptors on threads of their own (backlog 30) and one thread per connection, with a cap on
// connections and read time-outs. The main loop never runs a socket.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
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
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Reads exactly n bytes within timeout_ms (clock milliseconds); false on time-out, close or error.
  bool read_exact(void* buf, size_t n, int64_t timeout_ms);
  // Reads up to n bytes, waiting at most timeout_ms; returns bytes read, 0 on close/time-out, -1 on error.
  long read_some(void* buf, size_t n, int64_t timeout_ms);
  bool write_all(const void* buf, size_t n);
  // Reads and drops up to max_bytes, waiting at most timeout_ms for each piece.
  void drain(size_t max_bytes, int64_t timeout_ms);
  void shutdown();
  const Endpoint& peer() const { return peer_; }
  const Endpoint& local() const { return local_; }
  int fd() const { return fd_; }

 private:
  int fd_;
  Endpoint peer_, local_;
};

class TcpServer {
 public:
  using Handler = std::function<void(Connection&)>;
  // Called when the cap is reached, with the connection that will be closed after it returns.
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
  void set_refusal(Refusal r) { refusal_ = std::move(r); }
  int connections() const { return live_; }
  // The ports actually bound (useful when an endpoint asked for port 0).
  std::vector<Endpoint> bound() const;

 private:
  void accept_loop(int listen_fd);
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> active_{false};
  std::atomic<int> live_{0};
  int max_connections_ = 64;
  Handler handler_;
  Refusal refusal_;
};

// Splits "addr addr ..." into endpoints on the given port; false on a bad address.
bool parse_endpoints(const std::string& list, uint16_t port, std::vector<Endpoint>& out, std::string* err);

}  // namespace qorv::platform
