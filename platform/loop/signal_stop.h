// The stop by signal of the foreground daemon: SIGTERM or SIGINT runs the stop once, on a
// signal thread of its own that takes the signals with sigwait.
#pragma once
#include <csignal>
#include <functional>
#include <memory>

namespace qorv::platform {

// Call first in main, before any thread starts: blocks SIGTERM, SIGINT and SIGHUP in the
// calling thread (every thread started later inherits that) and ignores SIGPIPE for the
// process, so a closed peer gives a write error instead of an end.
void block_stop_signals();

// The signals a spawned child must get back to their default action and out of its mask
// (blocked signals and ignored SIGPIPE would otherwise pass on to it through exec):
// SIGTERM, SIGINT, SIGHUP and SIGPIPE.
sigset_t child_default_signals();

class SignalStop {
 public:
  // `on_stop` runs once, on the signal thread, at the first SIGTERM or SIGINT (or
  // request_stop). SIGHUP is taken and ignored: a closed terminal does not stop the daemon.
  explicit SignalStop(std::function<void()> on_stop);
  // Ends the signal thread; a stop already running is awaited.
  ~SignalStop();
  SignalStop(const SignalStop&) = delete;
  SignalStop& operator=(const SignalStop&) = delete;

  // Starts the signal thread; block_stop_signals must have run first. False when started before.
  bool start();
  // Runs the stop as a signal would (for a stop the program itself decides on).
  void request_stop();
  // Blocks until `on_stop` has returned.
  void wait();
  // The signal that ran the stop (0 before, or when request_stop did).
  int stop_signal() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qorv::platform
