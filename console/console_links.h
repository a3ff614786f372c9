// The pieces a console's reading paths share between its threads: the relay path's server
// connection (`tsmsock`), the relay server with its console-mode client, and the pipe reader's
// child. Each is shut down from outside and let go by its last user, never freed under a thread
// that still reads from it.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/net/tcp_server.h"
#include "platform/process/stream_child.h"

namespace qorv::console {

struct TsmSock {
  std::string host;
  uint16_t port = 0;
  bool port_ok = false;

  // Connects once (false with the reason); a socket killed meanwhile stays closed.
  bool connect(std::string* err);
  std::shared_ptr<platform::Connection> connection();
  // Shuts the connection down: a read blocked on it ends at once.
  void shut();

 private:
  std::mutex mu_;
  std::shared_ptr<platform::Connection> conn_;
  bool killed_ = false;
};

struct RelaySession {
  enum class State { Pending, SignedOn, Failed };

  int port = 0;
  bool v6 = false;
  std::atomic<uint64_t> gen{0};  // the console generation of the attempt it serves
  std::mutex mu;
  std::condition_variable cv;
  // The relay server; only the connection attempt that opened it frees it, after its
  // connection is over.
  std::unique_ptr<platform::TcpServer> server;
  bool accepting = false;                 // the console-mode client has been started
  bool accepted = false;                  // its connection came: no other is served
  bool closing = false;                   // the console stops: the attempt gives up
  platform::Connection* client = nullptr;  // the accepted connection while it is served
  State state = State::Pending;
  std::unique_ptr<platform::StreamChild> child;  // the console-mode client

  void set_state(State s);
  // Ends the attempt from outside: the served connection shut down, the client ended.
  void close();
};

struct PipeLink {
  std::atomic<bool> stop{false};  // `sslstop`

  // The reader's child, once started; ended at once when the link was stopped meanwhile.
  void set_child(std::shared_ptr<platform::StreamChild> c);
  // Stops the link and ends its child; true when there was a child.
  bool end();

 private:
  std::mutex mu_;
  std::shared_ptr<platform::StreamChild> child_;
};

}  // namespace qorv::console
