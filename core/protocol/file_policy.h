// The one rule for files that clients name: per command the folder it works in, whether it
// reads or changes, and which names it may touch; beneath that, what no command touches (the
// secrets and client folders, the collector's own record and state files, by name and by file
// identity) and what no command changes (record files and logs).
#pragma once
#include <sys/stat.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// What a client-named file is used for: a read (or a listing), or a write or delete.
enum class FileUse { Read, Change };

// D the data path, S the server's folder, V its vault folder, M the report folder.
enum class FileFolder { Data, Server, Vault, Report };

// The names a command may give: any confined name, a report file of the report folder (one
// plain name ending in .pdf, .rtf, .csv or .xlsx), or a report job file of the data path (one
// plain name ending in .re1, .rea or .reb).
enum class FileNames { Any, ReportFile, JobFile };

struct FileRule {
  const char* command;  // "O/X", "X/Z/F", ...
  FileFolder folder;
  FileUse use;
  FileNames names;
};

// Every command that touches a file by a client's name.
std::span<const FileRule> file_rules();
// The rule of one command; nullptr when it has none.
const FileRule* file_rule(std::string_view command);

// The on-disk path of the file `name` (Windows-1252, "\" read as "/") for `command`; `server`
// names the server for S and V (a changing command makes the server's folder when missing).
// nullopt with the reason in *why when the command's folder is not there, the name is not one
// the command may give, leads out of the folder, or names a file no command may touch (or, for
// a change, one no command may change).
std::optional<std::string> client_file(std::string_view command, std::string_view server, std::string_view name,
                                       std::string* why);

// A file no command touches: in the data path's secrets or client folder, one of the
// collector's record and state files (with the temporary files of their saves), an alert
// command file in any folder, or a hard link to any of these.
bool is_collector_own_file(const std::string& path);
// True for a regular file whose device and inode are those of a file no command touches (a
// hard link to it under another name).
bool is_own_file_identity(const struct stat& st);

bool is_report_file_name(std::string_view name);
bool is_job_file_name(std::string_view name);

// The report folder M (settings string 12, "\" read as "/", on disk) with its trailing "/";
// empty when it is not set or not an allowed report folder.
std::string report_folder_path();
// Whether the folder (Windows-1252, as the settings hold it) may be the report folder: an
// absolute folder that lies in the data path or under a root named by report_roots of the
// platform configuration, never in the secrets or client folder. An empty folder is allowed
// (not set). *why holds the reason of a refusal.
bool report_folder_allowed(std::string_view folder, std::string* why);

// O/I: the names of the files that fit the client's pattern relative to the data path, each cut
// before its first "." (files no command touches left out). nullopt when the pattern leads out
// of the data path or into its client or secrets folder.
std::optional<std::vector<std::string>> data_file_names(std::string_view pattern);
// O/P: the names with extension of the report files in the report folder; nullopt when it is
// not set or not allowed.
std::optional<std::vector<std::string>> report_folder_names();

// The answer to a refused write or delete: "<command> refused "<name>" : <why>".
std::string refusal_text(std::string_view command, std::string_view name, std::string_view why);

}  // namespace qorv::core
