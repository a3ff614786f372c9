// The one HTML page head of the collector's HTML reports and mails (title, style classes, the
// show and hide scripts), and the escaping of texts from data that go into such pages.
#pragma once
#include <string>
#include <string_view>

namespace qorv::core {

// `htmlhead`: the head up to and including the opening body tag, one list entry with line
// feeds inside it. Windows-1252 (it declares that charset).
const std::string& htmlhead();

// The text with & < > " replaced by their entities, for console lines, server and node names
// and every other text from data that goes into HTML (the operators' own custom texts do not).
std::string html_escape(std::string_view text);
// html_escape(text) appended to out, for lines built in one buffer.
void append_html_escaped(std::string& out, std::string_view text);

}  // namespace qorv::core
