// Node comments: one file "nc_<node>.txt" per node in a server's folder (the comment's lines and a
// last stamp line "$<date time>  <user>"), and the per-slot list `nodecomments` built from them.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

constexpr const char* kNoStampText = "Saved by a previous version";
constexpr size_t kStampMaxChars = 99;

// The list row of one node comment file: the node name, #7, the comment's first line (with
// " (more lines...)" when two or more lines remain), #7, the stamp without its "$" (at most 99
// characters; kNoStampText when the last line is no stamp), #7, #6. Control characters in the
// cells become blanks, so a row is always one row.
std::string node_comment_row(std::string_view node, const std::vector<std::string>& lines);

// The rows of every nc_*.txt file (case ignored) of an on-disk folder, in the order of their
// upper-cased names. A file that cannot be read is left out with an error-log line.
std::vector<std::string> node_comment_rows(const std::string& folder);

// Rebuilds the node comment list of slot serv from its server's folder (an empty list for a slot
// without a server name). Traces "getnodecomments started for server <name>" and
// "getnodecomments ended for server <name>, size=<length of the list's text>". Readers of the
// list meanwhile see the old list or the new one, never a half-built one.
void getnodecomments(int serv);
// A copy of the slot's list (client command Q/L, the daily report); empty for a slot out of range.
std::vector<std::string> node_comment_list(int serv);
// The service stop: the slot's list emptied.
void free_node_comments(int serv);

// Client command P/N: the lines of text and the stamp line "$", the short date and long time of
// now, two blanks and user replace the node comment file `filename` of server serv's folder;
// then the slot's list is rebuilt. False (error-log line "savenodecomment : ...", nothing
// written) when filename is not confined to the folder (confined_path), the slot has no server
// folder, or the save fails. Which names a client may give is the caller's rule.
bool save_node_comment(int serv, std::string_view filename, std::string_view text, std::string_view user);

// Client command O/U: the text of the file `filename` of server serv's folder (its lines, each
// followed by CR LF; a missing file gives an empty text) without its last line when that line
// begins with "$", followed by #7. nullopt when filename is not confined to the folder
// (confined_path) or the slot has no server folder.
std::optional<std::string> node_comment_text(int serv, std::string_view filename);

}  // namespace qorv::core
