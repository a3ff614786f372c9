// The files that downloads hand out by a client's name: confined to the folder the command names
// and never one of the collector's own files; and the reads of such a file.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qorv::core {

// True for a path that is, once links are followed, one of the collector's own files: the
// secrets folder and what is in it, settings.dat, servrec.dat, instancekey.txt, platform.conf
// (with the temporary files of their saves), the client folder and what is in it, or an alert
// command file (qorv_alert.cmd) in any folder. A hard link to one of the files counts too.
bool is_collector_own_file(const std::string& path);

// The on-disk path of `name` beneath `base` for a download; nullopt with the reason in *why for
// a name that leads out of base (see confined_path) or names one of the collector's own files.
std::optional<std::string> download_path(const std::string& base, std::string_view name, std::string* why);

// The report folder M on disk (settings str[12], "\" read as "/") with its trailing "/"; empty
// when the setting is empty.
std::string report_folder_path();

enum class FileRead { Done, Missing, Failed };

// Reads a regular file, at most max_bytes of it; Missing for a name that does not exist, Failed
// (reason in *why) for a folder, a device or pipe, or a read error.
FileRead read_download_file(const std::string& path, size_t max_bytes, std::string& out, std::string* why);

}  // namespace qorv::core
