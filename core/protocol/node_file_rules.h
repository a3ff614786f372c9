// Which client-named files the node family's file commands leave alone (the collector's own
// record and state files, the alert command file), and the client-pattern listings built on it.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// A name relative to the data path ("\" read as "/", case ignored): a record or state file of
// the collector, or anything in its client or secrets folder.
bool is_data_state_file(std::string_view rel);
// A name relative to a server folder: its day-series database and 15-minute store files, its
// local settings record, the alert command file.
bool is_server_state_file(std::string_view rel);

// O/I: the names of the files that fit the client's pattern relative to the data path, each cut
// before its first "." (the collector's own files left out). nullopt when the pattern leads
// out of the data path or into its client or secrets folder.
std::optional<std::vector<std::string>> data_file_names(std::string_view pattern);
// O/P: the names with extension of every file in the folder (on-disk, the report folder).
// nullopt when the folder is not set, not absolute, or lies in the data path's client or secrets folder; the
// collector's own files are left out when it is the data path itself.
std::optional<std::vector<std::string>> report_folder_names(const std::string& folder);

}  // namespace qorv::core
