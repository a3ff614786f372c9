// `sendfailalert` and `tfailalertthread`.
#include "console/fail_alert.h"

#include "console/alert_mails.h"
#include "console/console_module.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"

namespace qorv::console {

// Sends a schedule alert mail without holding up the caller. sendfailalert takes a slot, fixes the
// subject and starts a thread; that thread builds the body, delivers the mail and frees the slot
// when it ends. The slot is the caller's until the thread has started and the thread's from then
// on, so exactly one side releases it. With no slot free the alert is traced and dropped, not
// queued.
int FailAlertSlots::take() {
  // exchange returns the old value, so of two threads trying the same free slot only one sees
  // false and gets it.
  for (int i = 0; i < kFailAlertSlots; ++i)
    if (!busy_[i].exchange(true)) return i;
  return -1;
}

// Ids out of range are ignored, so the -1 of a failed take() does no harm here.
void FailAlertSlots::release(int id) {
  if (id >= 0 && id < kFailAlertSlots) busy_[id] = false;
}

bool FailAlertSlots::busy(int id) const { return id >= 0 && id < kFailAlertSlots && busy_[id]; }

namespace {

// The thread's slot is freed on every way out of it.
class SlotHold {
 public:
  // Takes over a slot that is already marked busy; it does not take one itself.
  SlotHold(FailAlertSlots& s, int id) : s_(s), id_(id) {}
  ~SlotHold() { s_.release(id_); }
  // A copy would release the slot twice, and the second release could free it under a later alert.
  SlotHold(const SlotHold&) = delete;
  SlotHold& operator=(const SlotHold&) = delete;

 private:
  FailAlertSlots& s_;
  int id_;
};

void failalertthread(ConsoleModule& m, int id, const std::string& line, const std::string& node,
                     const std::string& addresses, const std::string& subject) {
  // Comes first so that an exception further down frees the slot too.
  SlotHold hold(m.failalerts(), id);
  const std::string server = m.server_name();
  const std::string prefix = "109 console " + server;
  core::trace(prefix + " failalertthread start, id=" + std::to_string(id));
  AlertMail mail;
  mail.kind = AlertKind::Fail;
  mail.server = server;
  mail.node = node;
  mail.addresses = addresses;
  mail.msg.subject = subject;
  const std::string at = platform::format_stamp(platform::now(), platform::format_settings());
  mail.msg.body = core::join_body(fail_alert_body(m.myid(), id, server, line, node, at));
  deliver(mail);
  core::trace(prefix + " failalertthread end, id=" + std::to_string(id));
}

}  // namespace

void sendfailalert(ConsoleModule& m, const std::string& line, const std::string& node, const std::string& addresses,
                   int kind) {
  const std::string prefix = "109 console " + m.server_name();
  core::trace(prefix + " sendfailalert start");
  const int id = m.failalerts().take();
  if (id < 0) {
    core::trace(prefix + " sendfailalert ran out of threads");
    return;
  }
  core::trace(prefix + " sendfailalert is using thread : " + std::to_string(id));
  // The subject is stamped here, at the time of the alert; the body gets its own stamp later, on
  // the thread.
  const std::string subject =
      fail_alert_subject(node, kind, platform::format_stamp(platform::now(), platform::format_settings()));
  ConsoleModule* mp = &m;
  // The strings are captured by value because the caller's may be gone before the thread reads
  // them. If no thread starts, no SlotHold exists, so the slot is released here.
  if (!m.start_thread("failalertthread", [mp, id, line, node, addresses, subject] {
        failalertthread(*mp, id, line, node, addresses, subject);
      }))
    m.failalerts().release(id);
  core::trace(prefix + " sendfailalert end");
}

}  // namespace qorv::console
