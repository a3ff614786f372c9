// Quoted-printable (RFC 2045) of a mail body whose lines end with CR LF: the body of a mail
// sent as one part.
#pragma once
#include <string>
#include <string_view>

namespace qorv::core {

// Each CR LF stays a line break; every other byte outside "!" to "~", "=" itself, and a blank
// or tab that ends a line become "=XX"; lines longer than 76 characters are broken with "="
// (soft breaks). A CR or LF that is not part of a CR LF is encoded as well.
std::string quoted_printable(std::string_view text);

}  // namespace qorv::core
