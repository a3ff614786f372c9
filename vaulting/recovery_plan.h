// The recovery plan's pieces that stand alone: option file names, the folders a plan may read
// and write, and the transfer settings of the platform configuration.
#pragma once
#include <optional>
#include <string>

#include "platform/ftp/file_transfer.h"
#include "platform/sys/platform_config.h"

namespace qorv::vaulting {

// The file name of a DEVCONFIG or VOLUMEHISTORY option value: the text after the last "\" or
// drive colon, then after the last "/". Empty when that leaves "", "." or "..".
std::string option_file_name(const std::string& value);

// The local folder (UTF-8, no trailing "/") of a share path or copy folder (Windows-1252; "\"
// read as "/", a "\\host\share" beginning mapped through vault_shares) when it lies under one
// of the configured vault_folders; nullopt with *why otherwise.
std::optional<std::string> vault_local_folder(const std::string& path, const platform::PlatformConfig& cfg,
                                              std::string* why);

// The platform configuration of the data path.
platform::PlatformConfig vault_platform_config();
// The known-hosts file SFTP checks against: the configured one, else secrets/known_hosts in the
// data path.
std::string known_hosts_file(const platform::PlatformConfig& cfg);

// True for the key database and stash files that only a configuration that allows them packs.
bool is_key_file(const std::string& name);

}  // namespace qorv::vaulting
