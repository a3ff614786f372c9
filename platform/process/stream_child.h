// A child that runs on while its output is read piece by piece (a console-mode client): one pipe
// for standard output and error, ended on request from any thread, always reaped.
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/process/process_runner.h"

namespace qorv::platform {

class StreamChild {
 public:
  StreamChild() = default;
  ~StreamChild();  // ends and reaps a child still there
  StreamChild(const StreamChild&) = delete;
  StreamChild& operator=(const StreamChild&) = delete;

  // Starts the child in a process group of its own; with capture its standard output and error
  // go into the pipe that read() empties, else to /dev/null. Standard input is /dev/null. False
  // with *error set when it could not start (or was started before).
  bool start(const ProcessSpec& launch, bool capture, std::string* error);
  int pid() const { return pid_; }

  enum class Read { Data, Timeout, Closed };
  // Waits at most timeout_ms clock milliseconds for output and appends what the pipe holds now
  // (at most max bytes) to out. Closed once the pipe is at its end (or there is none). One
  // reader thread at a time.
  Read read(std::string& out, size_t max, int64_t timeout_ms);

  // True while the child has not ended (it is not reaped by this).
  bool running() const;
  // Ends the child's process group (SIGKILL); harmless once it has ended. From any thread.
  void end();
  // Ends the child when it still runs, reaps it and gives its exit; the same exit on every
  // later call. From any thread.
  ExitInfo finish();
  // Waits at most timeout_ms clock milliseconds for the child to end by itself; true when it
  // has ended.
  bool wait_end(int64_t timeout_ms) const;

 private:
  mutable std::mutex mu_;
  int pid_ = -1;
  int pidfd_ = -1;
  int out_fd_ = -1;
  bool reaped_ = false;
  ExitInfo exit_{};
};

}  // namespace qorv::platform
