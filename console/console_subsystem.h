// The console subsystem as the core sees it: the per-slot console modules (`consoles`) behind
// the service's console entry points, and the link through which the command channel sets a
// console's message flag and marks a server offline.
#pragma once
#include <array>
#include <memory>
#include <mutex>

#include "core/base/console_link.h"
#include "core/base/service_env.h"
#include "console/watchdog_timer.h"
#include "core/base/subsystem_entries.h"
#include "platform/loop/main_loop.h"

namespace qorv::console {

class ConsoleModule;

class ConsoleSubsystem : public core::ConsoleEntry, public core::ConsoleLink {
 public:
  // `loop` runs the watchdog timers (nullptr: they never fire by themselves; tests tick them).
  explicit ConsoleSubsystem(platform::MainLoop* loop);
  // Frees nothing: free_console(s) first (the service's stop does).
  ~ConsoleSubsystem() override;

  // ConsoleEntry.
  void console_unit_startup() override;
  bool create_console(int slot) override;
  bool has_console(int slot) override;
  void start_console(int slot) override;
  void stop_console(int slot) override;
  void free_console(int slot) override;
  void save_console_data(int slot) override;
  void load_global_stores() override;
  void save_global_stores() override;
  void free_global_stores() override;
  void minute_status(int slot) override;
  std::vector<std::string> error_store_alert_read(int slot) override;
  int console_retry_count(int slot) override;
  bool msgignore(int slot, const std::string& number) override;
  void reload_message_lookup(int slot) override;
  bool message_batch(int slot, MessageStore store, int lastid, int count, const std::string& server,
                     std::vector<std::string>& lines, int& newest) override;
  bool process_list(int slot, std::vector<std::string>& rows) override;
  bool mount_list(int slot, std::vector<std::string>& rows) override;
  // Attention (console/attention.h).
  void prepare_attention() override;
  void cleanup_attention() override;
  void attention_check() override;
  void trim_attention_log() override;
  std::vector<std::string> attention_overview() override;
  std::vector<std::string> attention_log() override;
  void attention_acknowledge(const std::string& id, const std::string& user) override;
  std::string attention_table_image() override;
  // Support data (console/support_module.h) and client packages (console/deploy_catalogue.h).
  void create_support_module() override;
  void free_support_module() override;
  void start_support_if_active() override;
  void support_stop() override;
  std::string support_send(const std::string& addressing, const std::string& subject, const std::string& text) override;
  std::string support_record_image() override;
  void load_deploy_list() override;
  std::vector<std::string> package_rows(char which) override;
  void package_download(const std::string& name) override;
  void package_delete(const std::string& name) override;
  void package_register() override;
  // The service's stop (through free_support_module): running downloads are awaited (bounded).
  void free_deploy_module();

  // ConsoleLink.
  void set_msgflag(int slot) override;
  void markoffline(int slot) override;

  // The slot's module, nullptr when it has none.
  std::shared_ptr<ConsoleModule> module(int slot) const;
  // The slot's watchdog tick, as the main loop runs it.
  void tick(int slot);

 private:
  WatchdogTimer& timer(int slot);

  platform::MainLoop* loop_;
  mutable std::mutex mu_;
  std::array<std::shared_ptr<ConsoleModule>, core::kSlots> modules_{};
  std::array<std::unique_ptr<WatchdogTimer>, core::kSlots> timers_{};
};

// Builds the collector's console subsystem on the service's main loop, once, and registers it
// as entries().console and as the console link. Call before the service's create handler.
void install_console_subsystem(platform::MainLoop& loop);
// The installed subsystem, nullptr before.
ConsoleSubsystem* console_subsystem();

}  // namespace qorv::console
