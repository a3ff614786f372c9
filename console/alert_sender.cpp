// The console's sender queue of completed-schedule and special-message mails.
#include "console/alert_sender.h"

#include <utility>
#include <vector>

#include "console/console_module.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"

namespace qorv::console {

// Passes finished mails from the console to one background thread through a bounded queue. push
// stores a mail and starts run when no sender is active; run sends from the front until the queue
// is empty or closed and then ends, so a later push starts a new one. sendokalert and sendspecmsg
// build subject and body on the caller's thread and reach push through queue_mail. One mutex
// guards the queue and both flags.
AlertSender::AlertSender(Send send, size_t capacity) : send_(std::move(send)), capacity_(capacity) {}

bool AlertSender::push(AlertMail mail, const Starter& start) {
  {
    std::lock_guard l(mu_);
    if (closed_ || queue_.size() >= capacity_) return false;
    queue_.push_back(std::move(mail));
    if (running_) return true;
    // Set before the thread exists and under the lock, so a second push cannot start a second
    // sender.
    running_ = true;
  }
  // Called without the lock, as run takes the same non-recursive mutex. The body keeps this, so
  // the object must outlive the thread.
  if (start([this] { run(); })) return true;
  // Without a sender nothing queued would ever go out.
  std::lock_guard l(mu_);
  running_ = false;
  queue_.clear();
  return false;
}

void AlertSender::run() {
  for (;;) {
    AlertMail mail;
    {
      std::lock_guard l(mu_);
      // The test and the reset of running_ share one lock: a push comes either before, and is sent
      // by this loop, or after, and starts a new sender.
      if (queue_.empty() || closed_) {
        running_ = false;
        return;
      }
      mail = std::move(queue_.front());
      queue_.pop_front();
    }
    // Sent outside the lock, so a slow send does not block push or close. The result is not used;
    // there is no retry here.
    send_(mail);
  }
}

size_t AlertSender::close() {
  std::lock_guard l(mu_);
  closed_ = true;
  // A mail that run has already taken is not counted and still goes out.
  const size_t n = queue_.size();
  queue_.clear();
  return n;
}

size_t AlertSender::waiting() const {
  std::lock_guard l(mu_);
  return queue_.size();
}

bool AlertSender::sending() const {
  std::lock_guard l(mu_);
  return running_;
}

namespace {

void queue_mail(ConsoleModule& m, AlertMail mail, const std::string& prefix, const char* who) {
  ConsoleModule* mp = &m;
  const bool queued = m.alert_sender().push(std::move(mail), [mp](std::function<void()> body) {
    return mp->start_thread("alert mail sender", std::move(body));
  });
  if (!queued) core::trace(prefix + " " + who + " mail not queued (sender queue full or closed), dropped");
}

std::string now_text() { return platform::format_stamp(platform::now(), platform::format_settings()); }

}  // namespace

void sendokalert(ConsoleModule& m, const std::string& line, const std::string& node, const std::string& addresses) {
  const std::string server = m.server_name();
  const std::string prefix = "109 console " + server;
  core::trace(prefix + " sendokalert start");
  // One stamp serves both subject and body, so they show the same time.
  const std::string at = now_text();
  std::vector<std::string> recent;
  m.messages().msgnorm.getnode(node, recent);
  AlertMail mail;
  mail.kind = AlertKind::Ok;
  mail.server = server;
  mail.node = node;
  mail.addresses = addresses;
  mail.msg.subject = ok_alert_subject(node, at);
  mail.msg.body = core::join_body(ok_alert_body(server, line, node, recent, at));
  queue_mail(m, std::move(mail), prefix, "sendokalert");
  core::trace(prefix + " sendokalert end");
}

void sendspecmsg(ConsoleModule& m, const std::string& line, const std::string& addresses) {
  const std::string server = m.server_name();
  const std::string prefix = "109 console " + server;
  core::trace(prefix + " sendspecmsg start");
  const std::string at = now_text();
  AlertMail mail;
  mail.kind = AlertKind::Special;
  mail.server = server;
  mail.addresses = addresses;
  mail.msg.subject = spec_msg_subject(line, server, at);
  core::trace(prefix + " sendspecmsg, email=" + addresses);
  mail.msg.body = core::join_body(spec_msg_body(server, line, at));
  queue_mail(m, std::move(mail), prefix, "sendspecmsg");
  core::trace(prefix + " sendspecmsg end");
}

}  // namespace qorv::console
