// The completed-schedule and special-message mails leave the console reader at once: each is
// built on the reader (so that it shows the server's lines as they were when its line came) and
// queued, in order, to the console's one sender thread. The queue is bounded; a full one drops
// the mail with a trace, so a slow or hanging mail server never holds up the console.
#pragma once
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

#include "console/alert_mails.h"

namespace qorv::console {

class ConsoleModule;

constexpr size_t kAlertQueueCapacity = 100;

class AlertSender {
 public:
  // Runs a body on a new thread; false when none could be started.
  using Starter = std::function<bool(std::function<void()>)>;
  using Send = std::function<bool(const AlertMail&)>;

  explicit AlertSender(Send send = deliver, size_t capacity = kAlertQueueCapacity);

  // Queues the mail and starts the sender through `start` when none runs. False when the queue
  // is full or closed, or no sender could be started (then nothing waiting is kept).
  bool push(AlertMail mail, const Starter& start);
  // No mail is queued any more; those still waiting are dropped and counted.
  size_t close();
  size_t waiting() const;
  bool sending() const;

 private:
  void run();

  Send send_;
  size_t capacity_;
  mutable std::mutex mu_;
  std::deque<AlertMail> queue_;
  bool running_ = false;
  bool closed_ = false;
};

// `sendokalert` and `sendspecmsg` of a console: build on the caller's thread, then queue.
void sendokalert(ConsoleModule& m, const std::string& line, const std::string& node, const std::string& addresses);
void sendspecmsg(ConsoleModule& m, const std::string& line, const std::string& addresses);

}  // namespace qorv::console
