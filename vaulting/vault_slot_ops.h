// The vault-wide slot operations that clients call: set, add and compress slots, empty a slot,
// recall a volume, move it on site or to the first free slot. They keep the vault lists of
// every module and the volume's TSM location in step with the slot.
#pragma once
#include <memory>
#include <string>

#include "core/text/work_table.h"
#include "vaulting/vault_module.h"

namespace qorv::vaulting {

// What the slot operations, the library sync and the manual checkin need of the servers.
class SlotServers {
 public:
  virtual ~SlotServers() = default;
  virtual std::shared_ptr<VaultModule> module(int slot) const = 0;
  // A command or select on server slot s with the given trace tag and the stored credentials.
  virtual int submit(const char* tag, int slot, const std::string& cmd) = 0;
  virtual int query(const char* tag, int slot, const std::string& sql, core::WorkTable& grid) = 0;
  // The slot holds a server in use that is neither offline by choice nor by fault.
  virtual bool ready(int slot) const;
};

// vol leaves va_return (and va_content when `content`) of every vault module.
void drop_from_lists(const SlotServers& s, const std::string& vol, bool ret, bool content);

// Each answers false (or an empty message) and changes nothing on bad numbers or a volume name
// that may not go into a TSM command; the refusal is traced.
bool setslot(SlotServers& s, const std::string& vault, const std::string& slot, const std::string& text);
bool addemptyslots(const std::string& vault);
bool compressvault(const std::string& vault);
bool emptyslot(SlotServers& s, const std::string& vol);
std::string recallvol(SlotServers& s, const std::string& vol, int serv);
std::string movetoonsite(SlotServers& s, const std::string& vol, int serv);
std::string movetoslot(SlotServers& s, const std::string& vol);

// A vault number from a client's text: 0 to 30, else nullopt.
std::optional<int> vault_number(const std::string& text);

}  // namespace qorv::vaulting
