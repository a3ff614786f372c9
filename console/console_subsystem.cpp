// The console entry points over the table of console modules.
#include "console/console_subsystem.h"

#include <fmt/format.h>

#include "console/console_module.h"
#include "console/console_timing.h"
#include "console/message_entry.h"
#include "console/watchdog_timer.h"
#include "core/log/trace.h"

namespace qorv::console {

namespace {
// Routes the service's console calls to the module of the slot they name, or to the message entry
// for stores and lists. A lookup copies the shared pointer under the mutex and the call then runs
// without the lock, so a module freed meanwhile stays alive until that call returns. A slot that
// is out of range or has no module yields a neutral result: nothing done, false, 0 or an empty
// list. A console has to be created before it can be started, and freed before the subsystem is
// destroyed.
bool in_range(int slot) { return slot >= 0 && slot < core::kSlots; }
std::atomic<ConsoleSubsystem*> g_installed{nullptr};
}  // namespace

ConsoleSubsystem::ConsoleSubsystem(platform::MainLoop* loop) : loop_(loop) {}

// The service's stop has freed the modules; what is left goes without touching the main loop,
// which may be gone by then.
ConsoleSubsystem::~ConsoleSubsystem() = default;

// The callback looks the module up by slot on each tick instead of holding it. A timer left from
// an earlier console therefore reaches the slot's present module, and a tick after free_console
// finds none and does nothing. The index is not checked here, so callers check it first.
WatchdogTimer& ConsoleSubsystem::timer(int slot) {
  // Under mu_. A slot's timer is made once and serves every console the slot gets.
  if (!timers_[slot])
    timers_[slot] = std::make_unique<WatchdogTimer>(loop_, fmt::format("console timer3 {}", slot), kTimerOnlineMs,
                                                    [this, slot] { tick(slot); });
  return *timers_[slot];
}

std::shared_ptr<ConsoleModule> ConsoleSubsystem::module(int slot) const {
  if (!in_range(slot)) return nullptr;
  std::lock_guard l(mu_);
  return modules_[slot];
}

void ConsoleSubsystem::tick(int slot) {
  if (auto m = module(slot)) m->timer3_timer();
}

void ConsoleSubsystem::console_unit_startup() {
  core::trace("109 console init starting");
  core::trace("109 console init ending");
}

bool ConsoleSubsystem::create_console(int slot) {
  if (!in_range(slot)) return false;
  std::lock_guard l(mu_);
  // An existing module is kept, so a repeated call still returns true. The mutex is held while the
  // module is built, so its constructor must not call back into module(), which locks the same
  // mutex.
  if (!modules_[slot]) modules_[slot] = std::make_shared<ConsoleModule>(slot, timer(slot));
  return true;
}

bool ConsoleSubsystem::has_console(int slot) { return module(slot) != nullptr; }

void ConsoleSubsystem::start_console(int slot) {
  if (auto m = module(slot)) m->start(slot);
}

void ConsoleSubsystem::stop_console(int slot) {
  if (auto m = module(slot)) m->stop();
}

void ConsoleSubsystem::free_console(int slot) {
  if (!in_range(slot)) return;
  std::shared_ptr<ConsoleModule> m;
  {
    std::lock_guard l(mu_);
    // Emptying the slot first means later lookups find no console while the old one shuts down,
    // and a second free finds nothing to do.
    m = std::move(modules_[slot]);
  }
  // Runs outside the lock, so that calls and ticks for other slots are not held up while this one
  // shuts down.
  if (m) m->shutdown(kFreeWaitRealMs);
}

void ConsoleSubsystem::save_console_data(int slot) {
  if (auto m = module(slot)) m->savedata();
}

void ConsoleSubsystem::load_global_stores() { message_entry().load_global_stores(); }
void ConsoleSubsystem::save_global_stores() { message_entry().save_global_stores(); }
void ConsoleSubsystem::free_global_stores() { message_entry().free_global_stores(); }

void ConsoleSubsystem::minute_status(int slot) {
  if (auto m = module(slot)) m->showstats();
}

std::vector<std::string> ConsoleSubsystem::error_store_alert_read(int slot) {
  if (auto m = module(slot)) return message_entry().error_store_alert_read(*m);
  return {};
}

int ConsoleSubsystem::console_retry_count(int slot) {
  auto m = module(slot);
  return m ? m->offlineretrycount() : 0;
}

bool ConsoleSubsystem::msgignore(int slot, const std::string& number) {
  auto m = module(slot);
  return m && message_entry().msgignore(*m, number);
}

void ConsoleSubsystem::reload_message_lookup(int slot) {
  if (auto m = module(slot)) message_entry().loadmsglookup(*m);
}

bool ConsoleSubsystem::message_batch(int slot, MessageStore store, int lastid, int count, const std::string& server,
                                     std::vector<std::string>& lines, int& newest) {
  // Set before any return, so the caller reads 0 when the call fails.
  newest = 0;
  const bool global =
      store == MessageStore::GlobalSpecial || store == MessageStore::GlobalSchedules || store == MessageStore::GlobalErrors;
  // Global stores belong to no slot: the slot number is not looked at, and the message entry
  // receives a null module.
  std::shared_ptr<ConsoleModule> m = global ? nullptr : module(slot);
  if (!global && !m) return false;
  newest = message_entry().message_batch(m.get(), store, lastid, count, server, lines);
  return true;
}

bool ConsoleSubsystem::process_list(int slot, std::vector<std::string>& rows) {
  auto m = module(slot);
  // rows is left as it was; only the return value tells a missing console from an empty list.
  if (!m) return false;
  rows = message_entry().proclist(*m);
  return true;
}

bool ConsoleSubsystem::mount_list(int slot, std::vector<std::string>& rows) {
  auto m = module(slot);
  if (!m) return false;
  rows = message_entry().mountlist(*m);
  return true;
}

void ConsoleSubsystem::set_msgflag(int slot) {
  if (auto m = module(slot)) m->set_msgflag();
}

void ConsoleSubsystem::markoffline(int slot) {
  if (auto m = module(slot)) m->markoffline();
}

void install_console_subsystem(platform::MainLoop& loop) {
  // Built on the first call with that call's loop; a later call registers the same object again
  // and its own loop is ignored.
  static ConsoleSubsystem subsystem(&loop);
  g_installed = &subsystem;
  core::entries().console = &subsystem;
  core::set_console_link(&subsystem);
}

ConsoleSubsystem* console_subsystem() { return g_installed.load(); }

}  // namespace qorv::console
