// The command channel behind a vault module.
#include "vaulting/vault_tsm.h"

#include "core/channel/submit_job.h"
#include "core/records/server_record.h"

namespace qorv::vaulting {

namespace {

class ChannelTsm : public VaultTsm {
 public:
  int submit(int slot, const std::string& cmd, bool tab, std::vector<std::string>& out) override {
    const core::tservrec r = core::servarr().get(slot);
    return core::submitjob("110", slot, cmd, r.con[2], r.con[3], tab, out);
  }
  int query(int slot, const std::string& sql, core::WorkTable& grid) override {
    return core::localquery("110", slot, sql, grid);
  }
};

}  // namespace

std::shared_ptr<VaultTsm> channel_tsm() { return std::make_shared<ChannelTsm>(); }

}  // namespace qorv::vaulting
