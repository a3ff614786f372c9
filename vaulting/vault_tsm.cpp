// The command channel behind a vault module.
#include "vaulting/vault_tsm.h"

#include "core/channel/submit_job.h"
#include "core/records/server_record.h"

namespace qorv::vaulting {

namespace {

// Passes a module's commands and selects on to the core channel functions under one source tag.
// The administrator id and password are read from the slot's server record at each command, so a
// changed record counts from the next one on.
class ChannelTsm : public VaultTsm {
 public:
  explicit ChannelTsm(const char* tag) : tag_(tag) {}
  int submit(int slot, const std::string& cmd, bool tab, std::vector<std::string>& out) override {
    const core::tservrec r = core::servarr().get(slot);
    return core::submitjob(tag_, slot, cmd, r.admin_id(), r.password(), tab, out);
  }
  int submit_list(int slot, const std::string& cmd, std::vector<std::string>& out) override {
    const core::tservrec r = core::servarr().get(slot);
    return core::submitjob_list(tag_, slot, cmd, r.admin_id(), r.password(), out);
  }
  int query(int slot, const std::string& sql, core::WorkTable& grid) override {
    return core::localquery(tag_, slot, sql, grid);
  }

 private:
  // Holds the pointer, not a copy of the text, so the tag must outlive the object, as a string
  // literal does.
  const char* tag_;
};

}  // namespace

std::shared_ptr<VaultTsm> channel_tsm(const char* tag) { return std::make_shared<ChannelTsm>(tag); }

}  // namespace qorv::vaulting
