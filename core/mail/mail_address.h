// Mail addresses as the settings and clients give them: the list forms, the checked address
// that goes into the SMTP envelope and headers, and header text without line breaks.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// `addrecipients`' reading of a list: split at commas, each part trimmed of blanks, empty
// parts dropped.
std::vector<std::string> split_recipients(std::string_view list);

// An alert list: split at commas and blanks; a part in double quotes stays whole (the quotes
// are dropped); empty parts dropped.
std::vector<std::string> split_alert_list(std::string_view list);

// The bare address of an item "user@host" or "Name <user@host>", checked so that it can go
// into the envelope and a header as it is: one "@" with text on both sides, printable ASCII
// without blanks, quotes, brackets, commas, semicolons, colons or backslashes. nullopt (the
// reason in *why) for anything else.
std::optional<std::string> mail_address_of(std::string_view item, std::string* why = nullptr);

// The text with CR, LF and every other control character replaced by a blank, for header
// fields built from data.
std::string header_safe(std::string_view text);

}  // namespace qorv::core
