// The main loop: one thread that runs every timer handler and posted task, in the manner of the
// form timers of a Windows program. Handlers may block for seconds; sockets never run here.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace qorv::platform {

class MainLoop {
 public:
  using Task = std::function<void()>;
  using TimerId = int;
  // Told of an exception that left a timer handler or a posted task (name "" for a task).
  using ErrorHook = std::function<void(const std::string& name, const std::string& what)>;

  MainLoop();
  ~MainLoop();  // stops, waiting without bound for a running handler; never on the loop thread
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // A new timer, disabled. `interval_ms` is in clock milliseconds (the test mode of the clock
  // makes them pass faster); 0 never fires. A one-shot timer disables itself before its handler
  // runs (the handler may enable it again). From any thread, before or after start.
  TimerId add_timer(const std::string& name, int64_t interval_ms, bool repeating, Task handler);
  // Like a form timer: enabling a disabled timer starts its interval anew; enabling an enabled
  // one changes nothing. After disable() returns no new run of the handler starts; a run in
  // progress goes on. From any thread, the timer's own handler included.
  void set_enabled(TimerId id, bool on);
  void enable(TimerId id) { set_enabled(id, true); }
  void disable(TimerId id) { set_enabled(id, false); }
  bool enabled(TimerId id) const;
  // A changed interval of an enabled timer starts anew.
  void set_interval(TimerId id, int64_t interval_ms);

  // Runs `fn` on the loop thread later; false (and dropped) once the loop is stopping.
  bool post(Task fn);
  // Runs `fn` on the loop thread and waits for it; inline when called on the loop thread. An
  // exception of `fn` reaches the caller. False when the loop does not run (fn did not run).
  bool run_sync(const Task& fn);
  bool is_loop_thread() const;

  void set_error_hook(ErrorHook hook);  // before start

  // Starts the loop thread; false when it was started before.
  bool start();
  // Disables every timer, lets tasks already posted run, and waits for the loop thread to end:
  // at most `timeout_ms` real milliseconds (negative: without bound). True when it ended; false
  // when a handler is still running (call stop again to wait further). From the loop thread it
  // only asks for the stop and returns false.
  bool stop(int64_t timeout_ms = -1);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qorv::platform
