// What each connection of a portal's listener may hold: a worker of its own while it is served,
// but a request head and body within one bound, not a byte at a time for ever; when more than
// half the workers are taken, a head that is still incomplete after a short while and a
// connection idle between requests are closed, so that slow or idle peers cannot take the
// workers from the rest; and a peer address (other than loopback) holds at most its share.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace qorv::portals {

class ConnectionGuard {
 public:
  struct Limits {
    int64_t head_ms = 10000;       // a request's head and body, from its first byte awaited
    int64_t short_head_ms = 1000;  // the same while workers run short
    size_t per_peer = 32;          // connections of one address at once (loopback: no share)
  };

  ConnectionGuard(size_t workers, Limits limits);
  ~ConnectionGuard();
  ConnectionGuard(const ConnectionGuard&) = delete;
  ConnectionGuard& operator=(const ConnectionGuard&) = delete;

  // A connection a worker begins to serve; false when its peer holds its share already (the
  // caller closes it at once).
  bool enter(int fd);
  // The connection's worker is done with it.
  void leave(int fd);
  // Its request was read whole: no bound while the page is made.
  void request_read(int fd);
  // Its answer went out: it waits for the next request, and that request's bound begins.
  void answered(int fd);
  // Closes every connection (at a stop).
  void close_all();
  size_t connections() const;
  // The closed ones, for the trace.
  uint64_t cut() const;

 private:
  enum class State { Head, Busy, Idle };
  struct Conn {
    int dup = -1;  // a descriptor of our own: a shutdown never meets a reused number
    std::string peer;
    State state = State::Head;
    int64_t since_ms = 0;
  };
  void watch();
  size_t workers_;
  Limits limits_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::map<int, Conn> conns_;
  std::map<std::string, size_t> per_peer_;
  uint64_t cut_ = 0;
  bool stopping_ = false;
  std::thread watcher_;
};

}  // namespace qorv::portals
