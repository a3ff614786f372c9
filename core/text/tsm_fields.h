// Pieces cut out of TSM result texts: a field of a row text line, the text between two marks,
// a name before its bracket, a number without its decimals, a time stamp without its fraction.
#pragma once
#include <string>
#include <string_view>

namespace qorv::core {

// The n-th field (from 1) of a row text line, fields ended by #7; empty when the line has
// fewer fields.
std::string getfield(std::string_view text, int n);
// The text between the first startmark (the start of the text when empty) and the first
// endmark (the end when empty or absent); empty when startmark is absent or not before endmark.
std::string getpart(std::string_view text, std::string_view startmark, std::string_view endmark);
// The text before its first "(", trimmed at both ends.
std::string cutbracket(std::string_view text);
// Without its last three characters when the third-last is "," or ".".
std::string cutdecimals(std::string_view text);
// Cut before the first ".0000", then before the first ",0000".
std::string adjusttime(std::string_view text);

}  // namespace qorv::core
