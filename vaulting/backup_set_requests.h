// The command server's backup-set and volume-statistics requests (W/A..W/T, X/M, Q/A, Q/M, U/V,
// Y/D) and the backup-set record upload E.
#pragma once
#include <string>

#include "core/base/subsystem_entries.h"
#include "platform/record_codec.h"

namespace qorv::vaulting {

// True when the request is one of these (the reply then filled as its row says).
bool backup_set_request(const core::VaultEntry::VaultRequest& req, core::VaultEntry::VaultReply& reply);

// Upload E: the record stored at its own slot and busetarr.dat saved; false (with a trace, or
// the refusal text for the reply when the save failed) when it is refused.
bool store_backup_set_record(const std::string& tag, const platform::RecordImage& img, int slot,
                             std::string* refusal);
void register_backup_set_upload();

}  // namespace qorv::vaulting
