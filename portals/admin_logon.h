// The administrator logon: the typed administrator checked by the chosen TSM server.
#pragma once
#include <string>
#include <string_view>

namespace qorv::portals {

// Names the administrative client takes as one plain word; anything else is refused before a
// request is sent (a blank or "-" would add options to the client's command line).
bool valid_admin_name(std::string_view name);
// No double quote, no control character, and no character whose coded form is the field
// separator.
bool valid_admin_password(std::string_view pass);
// "select system_priv from admins where admin_name='NAME'" with the name upper-cased and "'"
// doubled.
std::string admin_check_select(std::string_view name);
// The status text of a failed logon by its reply code.
std::string admin_logon_text(int rc);

}  // namespace qorv::portals
