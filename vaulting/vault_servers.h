// The vault modules of the slots and the way to each slot's server, as the slot operations and
// the library sync and checkin workers reach them. Held by a shared_ptr, so that a worker left
// running at a stop keeps what it asks.
#pragma once
#include <array>
#include <functional>
#include <memory>
#include <mutex>

#include "core/records/server_record.h"
#include "vaulting/vault_module.h"
#include "vaulting/vault_slot_ops.h"
#include "vaulting/vault_tsm.h"

namespace qorv::vaulting {

class VaultServers : public SlotServers {
 public:
  // Each slot's TSM link; none: the collector's own channel.
  using TsmFactory = std::function<std::shared_ptr<VaultTsm>(int slot)>;
  explicit VaultServers(TsmFactory tsm = {}) : tsm_(std::move(tsm)) {}

  std::shared_ptr<VaultModule> module(int slot) const override;
  int submit(const char* tag, int slot, const std::string& cmd) override;
  int query(const char* tag, int slot, const std::string& sql, core::WorkTable& grid) override;

  // The slot's module, made unless it has one; false for a slot out of range.
  bool create(int slot);
  // The slot lets go of its module (a job still running holds it to its end).
  void release(int slot);

 private:
  TsmFactory tsm_;
  mutable std::mutex mu_;
  std::array<std::shared_ptr<VaultModule>, core::kSlots> modules_{};
};

}  // namespace qorv::vaulting
