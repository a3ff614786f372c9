// The slots' vault modules and TSM links.
#include "vaulting/vault_servers.h"

namespace qorv::vaulting {

namespace {

bool in_range(int slot) { return slot >= 0 && slot < core::kSlots; }

}  // namespace

// Hands out a shared pointer copied under the lock, so the caller's module lives on if the slot is
// released meanwhile.
std::shared_ptr<VaultModule> VaultServers::module(int slot) const {
  if (!in_range(slot)) return nullptr;
  std::lock_guard l(mu_);
  return modules_[static_cast<size_t>(slot)];
}

int VaultServers::submit(const char* tag, int slot, const std::string& cmd) {
  if (!in_range(slot)) return -1;
  std::vector<std::string> out;
  // The lock is not needed here: tsm_ is set in the constructor and not changed afterwards. The
  // server's output lines are dropped and the return code is passed on.
  return (tsm_ ? tsm_(slot) : channel_tsm(tag))->submit(slot, cmd, true, out);
}

int VaultServers::query(const char* tag, int slot, const std::string& sql, core::WorkTable& grid) {
  if (!in_range(slot)) return 0;
  return (tsm_ ? tsm_(slot) : channel_tsm(tag))->query(slot, sql, grid);
}

bool VaultServers::create(int slot) {
  if (!in_range(slot)) return false;
  std::lock_guard l(mu_);
  auto& m = modules_[static_cast<size_t>(slot)];
  // A second create keeps the module already there, with its state and running jobs.
  if (!m) m = std::make_shared<VaultModule>(tsm_ ? tsm_(slot) : channel_tsm());
  return true;
}

void VaultServers::release(int slot) {
  if (!in_range(slot)) return;
  std::lock_guard l(mu_);
  modules_[static_cast<size_t>(slot)].reset();
}

}  // namespace qorv::vaulting
