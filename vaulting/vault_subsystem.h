// The vaulting subsystem as the core sees it: the per-slot vault modules (`vaultmodules`) behind
// the service's vault entry points, the record uploads D and G, and the vault requests of the
// command server.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "core/base/subsystem_entries.h"
#include "vaulting/vault_module.h"
#include "vaulting/vault_servers.h"
#include "vaulting/vault_slot_ops.h"
#include "vaulting/vault_sync.h"

namespace qorv::vaulting {

class VaultSubsystem : public core::VaultEntry, public SlotServers {
 public:
  using TsmFactory = VaultServers::TsmFactory;
  explicit VaultSubsystem(TsmFactory tsm = {});
  // Asks the workers to end; one still running holds what it uses.
  ~VaultSubsystem() override;

  bool create_vault_module(int slot) override;
  bool has_vault_module(int slot) override;
  void start_vault_module(int slot) override;
  void stop_vault_module(int slot) override;
  void free_vault_module(int slot) override;
  void save_vault_logs(int slot) override;
  void load_vault_records() override;
  void load_slot_tables() override;
  void save_slot_tables() override;
  void create_vendor_list() override;
  void save_free_vendor_list() override;
  void save_vendor_list() override;
  void upload_vendor_list() override;
  void convert_old_vault_records() override;
  void vault_daily_cleanup(int slot) override;
  void getvaultcounts(int slot) override;
  void savehist(int slot) override;
  void startthread(int slot, const std::string& job) override;
  void queuemancheckin(int slot, const std::string& line) override;
  void start_mancheckin_thread() override;
  void stop_mancheckin_thread() override;  // and a running library sync
  void start_due_vault_jobs(int slot) override;
  void start_library_sync() override;
  // Volume statistics and backup sets (volume_stats.h, backup_set_thread.h).
  void create_volume_stats() override;
  void free_volume_stats() override;
  void load_backup_sets() override;
  void stop_backup_set_threads() override;
  void sum_global_volume_stats() override;
  void check_backup_set_start(int slot, int year, int month, int day, int weekday, int hour) override;
  void do_daily_check(int slot) override;
  void vault_request(const VaultRequest& req, VaultReply& reply) override;

  std::shared_ptr<VaultModule> module(int slot) const override;
  int submit(const char* tag, int slot, const std::string& cmd) override;
  int query(const char* tag, int slot, const std::string& sql, core::WorkTable& grid) override;

  LibrarySync& sync() { return *sync_; }
  ManualCheckin& mancheckin() { return *mancheckin_; }

 private:
  const std::shared_ptr<VaultServers> servers_;
  const std::shared_ptr<LibrarySync> sync_;
  const std::shared_ptr<ManualCheckin> mancheckin_;
};

// Builds the collector's vaulting subsystem once and registers it as entries().vault, with the
// stores of the uploads D and G. Call before the service's create handler.
void install_vault_subsystem();

// The upload stores (public for the tests): a vault record, the vault definitions.
bool store_vault_record(const std::string& tag, const platform::RecordImage& img, int slot, std::string* refusal);
bool store_vault_definitions(const std::string& tag, const platform::RecordImage& img, std::string* refusal);

}  // namespace qorv::vaulting
