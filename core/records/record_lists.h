// The small text lists of the records' family: the customer account list (customerlist.txt in
// the data path) and a server's node filter (nodefilter.txt in the server's folder).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// Lines of a text file: split at LF, CR LF or a lone CR; a last line without an end counts.
std::vector<std::string> split_text_lines(std::string_view text);
// The lines with CR LF after each, the form clients download and upload.
std::string join_text_lines(const std::vector<std::string>& lines);

// Empties `list`, then fills it from env().datapath + "customerlist.txt" when present. False
// (traced "Loadcuslist exception : ...") when the file cannot be read.
bool loadcuslist(std::vector<std::string>& list);
// Writes the list whole; false (traced "Savecuslist exception : ...") on failure.
bool savecuslist(const std::vector<std::string>& list);
// An older list that holds clear passwords is saved at once in the protected form; true when
// nothing needed it or the save went through.
bool protect_cuslist();

// The node filter of slot s: node names, "prefix*" or "*suffix", one a line, in serverdir +
// "nodefilter.txt" (serverdir with trailing "/", as servdir(s) gives it).
bool loadnodefilter(int s, std::vector<std::string>& list, const std::string& serverdir);
// False (traced "Savenodefilter exception : ...") on failure.
bool savenodefilter(int s, const std::vector<std::string>& list, const std::string& serverdir);
// The same in the folder of slot s's server (servdir of its name); false, traced, when the slot
// has no usable server name.
bool loadnodefilter(int s, std::vector<std::string>& list);
bool savenodefilter(int s, const std::vector<std::string>& list);

}  // namespace qorv::core
