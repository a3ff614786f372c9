// Name filters: patterns one a line that leave names out of reports and checks (the node
// filters of the servers, the report filters): "NAME", "PREFIX*" or "*SUFFIX", without regard to case.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// True when the name fits the pattern: a pattern without "*" is the whole name; "*" followed by
// a text matches the names that end with it; a text followed by "*" the names that begin with
// it; a pattern of any other form (a "*" inside, or two) is taken as a whole name. Case is
// ignored (Windows-1252 letters too).
bool matchespattern(std::string_view name, std::string_view pattern);
// True for the three forms: no "*", "*" first and only, "*" last and only.
bool known_form(std::string_view pattern);
// True as soon as one pattern matches.
bool matchesfilter(std::string_view name, const std::vector<std::string>& patterns);

}  // namespace qorv::core
