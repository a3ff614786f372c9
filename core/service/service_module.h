// The service module: the collector's create handler, start handler, delayed start, console
// start walk and stop, each in its fixed order.
#pragma once
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/service/instance_setup.h"
#include "platform/loop/main_loop.h"
#include "platform/net/tcp_server.h"
#include "platform/sys/instance_lock.h"

namespace qorv::core {

class ServiceModule {
 public:
  struct Options {
    int64_t console_start_delay_ms = 10000;  // the one-shot console start timer
    int64_t minute_interval_ms = 60000;      // min1timer
    int64_t walk_pause_ms = 500;             // after every slot of the console walk
    int64_t stop_wait_ms = 30000;            // bound of each wait of the stop
    // Where error-log lines also go until the console start walk has ended (the program gives
    // stderr, the journal under systemd); nullptr: nowhere else.
    std::FILE* startup_errors_to = nullptr;
  };

  explicit ServiceModule(platform::MainLoop& loop);
  ServiceModule(platform::MainLoop& loop, Options opt);
  ~ServiceModule();

  // Create handler. `apppath` is the program's folder. False (with the reason) when the data
  // folder cannot be created or written, or another collector holds it: the collector cannot
  // run then. The folder's lock is taken before anything is read from it and held until the
  // module is destroyed.
  bool create(const CommandLine& cl, const std::string& apppath, std::string* err);
  // Start handler: only arms the console start timer.
  void service_start();
  // Stop handler; runs once, from any thread but the main loop's (a second call waits for the first).
  void service_stop();
  // The stop after a shutdown notice.
  void service_shutdown();

  // What the minute timer runs (the minute scheduler registers it).
  void set_minute_handler(std::function<void()> h);
  // What a connection on the command port runs (the command server registers it); until then
  // a connection is closed at once.
  void set_connection_handler(platform::TcpServer::Handler h);

  bool port_active() const { return port_.active(); }
  std::vector<platform::Endpoint> port_endpoints() const { return port_.bound(); }
  bool started() const { return delayed_done_; }
  bool printerok() const { return printerok_; }

 private:
  void consolestarttimer_timer();
  void delayedstart();
  void console_walk();
  void activate_port();
  bool stopping() const { return stopping_; }
  void end_own_client_processes();
  void remove_interrupted_saves();

  platform::MainLoop& loop_;
  Options opt_;
  platform::MainLoop::TimerId min1timer_ = -1;
  platform::MainLoop::TimerId consolestarttimer_ = -1;
  platform::InstanceLock lock_;
  platform::TcpServer port_;
  std::function<void()> minute_handler_;
  std::mutex handler_mu_;
  platform::TcpServer::Handler connection_handler_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> delayed_done_{false};
  std::atomic<bool> in_startup_{false};
  std::once_flag stop_once_;
  bool printerok_ = false;
  std::string listen_addresses_ = "127.0.0.1 ::1";
};

// Fills env()'s version values from the version compiled in.
void set_compiled_version();

}  // namespace qorv::core
