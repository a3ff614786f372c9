// The file helpers of the text commands: server folders, the text forms of a file, whole saves
// and deletes (the names themselves are checked by the client file rule, file_policy.h).
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// A server's folder (datapath + name + "/") or its vault folder (+ "vault/"), without making
// it; nullopt when the name is not one safe path component.
std::optional<std::string> server_folder(std::string_view server, bool vault = false);

// "The text of a file": its lines each followed by CR LF; an absent file gives an empty text.
// Throws std::runtime_error when the file is there but cannot be read (or is no plain file).
std::string file_text(const std::string& path);
// The lines of a file; nullopt when it is absent; throws as file_text.
std::optional<std::vector<std::string>> file_lines(const std::string& path);
// The lines (each with CR LF after it) saved whole over the file; throws std::runtime_error
// when it cannot be written.
void save_lines(const std::string& path, const std::vector<std::string>& lines);
// Deletes the file (a link itself, not what it names) when it exists; false when there was
// nothing. Throws std::runtime_error for a folder or when the delete fails.
bool delete_file(const std::string& path);

// A client-given text as it may stand in a log line: control characters shown as "?", cut.
std::string shown_name(std::string_view name);

}  // namespace qorv::core
