// EBCDIC code page 500 to 7-bit ASCII, for the console text of z/OS servers read on the relay.
#pragma once
#include <string>
#include <string_view>

namespace qorv::console {

// Every byte through the table: a code whose code page 500 character lies in 0x00 to 0x7F
// becomes that character, 0x6A becomes "|", every other code (0x3F and 0xBB among them) a blank.
void ebcdictoascii(std::string_view text, std::string& result);
std::string ebcdictoascii(std::string_view text);

}  // namespace qorv::console
