// The real targets of the message handler's actions.
#include "console/console_actions.h"

#include <atomic>
#include <memory>

#include "console/alert_sender.h"
#include "console/console_module.h"
#include "console/console_subsystem.h"
#include "console/fail_alert.h"
#include "core/base/subsystem_entries.h"
#include "core/channel/submit_job.h"
#include "core/ioerrors/io_error_history.h"
#include "core/log/trace.h"
#include "core/owners/owner_lists.h"
#include "core/records/server_record.h"
#include "core/scriptmail/script_mail.h"

namespace qorv::console {

namespace {
// Null means the real actions. The pointer is atomic, so it can be switched while other threads
// read it.
std::atomic<ConsoleActions*> g_actions{nullptr};

std::string prefix(int slot) { return "109 console " + core::servarr().get(slot).name(); }

// Hands out a shared pointer, so the module cannot be freed during the send. Without a subsystem
// or module it leaves a trace line and returns null, and the callers drop the mail.
std::shared_ptr<ConsoleModule> module_of(int slot) {
  ConsoleSubsystem* s = console_subsystem();
  std::shared_ptr<ConsoleModule> m = s ? s->module(slot) : nullptr;
  if (!m) core::trace(prefix(slot) + " alert mail without a console module, not sent");
  return m;
}
}  // namespace

// A slot without an owner list gives an empty address.
std::string ConsoleActions::getemail(int slot, std::string_view node, int opt) {
  const std::shared_ptr<core::townerlist> owners = core::owner_list(slot);
  return owners ? owners->getemail(node, opt) : std::string();
}

// The console alert mails go to the slot's console module (its mail slots and sender queue).
void ConsoleActions::sendfailalert(int slot, const std::string& line, const std::string& node,
                                   const std::string& addresses, int variant) {
  // The console:: qualifier is needed: an unqualified name would find this member function first
  // and hide the free function that takes the module.
  if (auto m = module_of(slot)) console::sendfailalert(*m, line, node, addresses, variant);
}

void ConsoleActions::sendokalert(int slot, const std::string& line, const std::string& node,
                                 const std::string& addresses) {
  if (auto m = module_of(slot)) console::sendokalert(*m, line, node, addresses);
}

void ConsoleActions::sendspecmsg(int slot, const std::string& line, const std::string& recipients) {
  if (auto m = module_of(slot)) console::sendspecmsg(*m, line, recipients);
}

void ConsoleActions::queuemancheckin(int slot, const std::string& line) {
  core::entries().vault->queuemancheckin(slot, line);
}

void ConsoleActions::startthread(int slot, const std::string& job) { core::entries().vault->startthread(slot, job); }

bool ConsoleActions::run_script_mail(int slot, const std::string& script, const std::string& address,
                                     const std::string& admin, const std::string& pass) {
  return core::run_script_mail(slot, script, address, admin, pass);
}

bool ConsoleActions::ioerror_add(int slot, int kind, std::string_view name, std::string_view msg,
                                 std::string_view time) {
  return core::ioerror_add(slot, kind, name, msg, time);
}

int ConsoleActions::localquery(int slot, std::string_view sql, core::WorkTable& grid) {
  // "109" is the same label that prefix() puts in front of the trace lines.
  return core::localquery("109", slot, sql, grid);
}

ConsoleActions& console_actions() {
  // Made on first use; it serves whenever no other object is set.
  static ConsoleActions real;
  ConsoleActions* a = g_actions.load();
  return a ? *a : real;
}

// Does not take ownership: the object has to stay alive until another pointer is set and callers
// are done with the reference they got. Null brings the real actions back.
void set_console_actions(ConsoleActions* a) { g_actions.store(a); }

}  // namespace qorv::console
