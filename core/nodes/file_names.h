// The file-name lister: the regular files of a folder whose names fit a wildcard pattern ("*" and
// "?", case ignored as on the collector's first home), listed whole or cut before their first ".".
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// True when the name fits the pattern ("*" any run, "?" one character; case ignored). A pattern
// ending in ".*" also fits the name without a ".": "*.*" fits every name.
bool wildcard_match(std::string_view pattern, std::string_view name);

// The names (Windows-1252) of the regular files in the folder of the on-disk pattern whose names
// fit its last part, in the order of their upper-cased names. Empty when the folder is missing.
std::vector<std::string> list_matching_files(const std::string& pattern);

// Adds to list the name of every file matching the on-disk pattern, cut before its first "." (a
// name without "." gives an empty entry).
void getfilenames(const std::string& pattern, std::vector<std::string>& list);

// The same for a pattern that a client gave (Windows-1252) relative to the folder base: its
// folder part must be confined to base (confined_path), else nothing is added and the result is false.
bool getfilenames_in(const std::string& base, std::string_view pattern, std::vector<std::string>& list);

}  // namespace qorv::core
