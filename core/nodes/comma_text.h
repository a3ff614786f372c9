// Comma text: the items of a list written as one line, separated by commas or blanks; an item
// with blanks, commas or double quotes is enclosed in double quotes, inner quotes doubled.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// Reads a comma text as the lists of the collector's clients write it: blanks and control
// characters around items are skipped and end an unquoted item; "a,,b" holds an empty middle
// item and a comma at the very end an empty last one; a quoted item runs to its closing quote
// ("" inside is one quote; no closing quote: to the end).
std::vector<std::string> parse_comma_text(std::string_view text);

}  // namespace qorv::core
