// What a vault module asks of its TSM server: one command (result code and output lines) and
// one select (row count into a work table). The collector's own goes through the command
// channel with the server's stored administrator; tests put a scripted server in its place.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "core/text/work_table.h"

namespace qorv::vaulting {

class VaultTsm {
 public:
  virtual ~VaultTsm() = default;
  virtual int submit(int slot, const std::string& cmd, bool tab, std::vector<std::string>& out) = 0;
  // The number of rows; 0 or less for none or a failed command.
  virtual int query(int slot, const std::string& sql, core::WorkTable& grid) = 0;
  // A command in plain mode with the list display mode.
  virtual int submit_list(int slot, const std::string& cmd, std::vector<std::string>& out) {
    return submit(slot, cmd, false, out);
  }
};

// submitjob and localquery with the source tag and the slot's stored administrator.
std::shared_ptr<VaultTsm> channel_tsm(const char* tag = "110");

}  // namespace qorv::vaulting
