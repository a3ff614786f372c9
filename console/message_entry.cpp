// The registered message entry and the recording line keeper.
#include "console/message_entry.h"

#include <atomic>

#include "console/console_module.h"
#include "console/console_timing.h"
#include "core/log/password_mask.h"
#include "console/message_handler.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"

namespace qorv::console {

namespace {
// Decides which MessageEntry the console modules talk to, and implements the recording one. Null
// stands for the message handler, which message_entry() looks up on each call, so nothing has to
// be registered at start. The pointer is atomic because reader threads may load it while a test
// swaps it; a registered entry must outlive its use.
std::atomic<MessageEntry*> g_entry{nullptr};
}  // namespace

LineKeeper& line_keeper() {
  static LineKeeper k;
  return k;
}

MessageEntry& message_entry() {
  MessageEntry* e = g_entry.load();
  return e ? *e : message_handler();
}

void set_message_entry(MessageEntry* e) { g_entry.store(e); }

void LineKeeper::handlemessage(ConsoleModule& m, const std::string& line) {
  const int slot = m.myid();
  // A module without a valid slot has no queue in kept_, so its line is dropped before the trace.
  if (slot < 0 || slot >= core::kSlots) return;
  core::trace("109 console " + m.server_name() + " handlemessage : " + core::mask_passwords(line));
  std::function<void(int, const std::string&)> hook;
  {
    std::lock_guard l(mu_);
    auto& kept = kept_[slot];
    kept.push_back(line);
    while (kept.size() > kKeptLines) kept.pop_front();
    // The hook is copied under the lock and called after it is released, so it may call lines() or
    // set_hook() without deadlocking on mu_.
    hook = hook_;
  }
  if (hook) hook(slot, line);
}

std::vector<std::string> LineKeeper::lines(int slot) const {
  if (slot < 0 || slot >= core::kSlots) return {};
  std::lock_guard l(mu_);
  // Returns a copy made under the lock.
  return {kept_[slot].begin(), kept_[slot].end()};
}

void LineKeeper::clear() {
  std::lock_guard l(mu_);
  for (auto& k : kept_) k.clear();
}

void LineKeeper::set_hook(std::function<void(int, const std::string&)> hook) {
  std::lock_guard l(mu_);
  hook_ = std::move(hook);
}

}  // namespace qorv::console
