// `sendalert`: a prepared alert mail of one server sent to each address of the collector's
// four alert lists and the server's two own lists, one send per address.
#pragma once
#include <string>
#include <vector>

#include "core/mail/mail_message.h"

namespace qorv::core {

// The addresses in sending order: str[6] to str[9] of the settings, then str[3] and str[4] of
// slot's local settings, each list split at commas and blanks (a part in double quotes whole).
std::vector<std::string> alert_recipients(int slot);

// Sends msg (subject, content type and body set by the caller) from str[11] ("Qorvane",
// Reply-To the same) to every address of alert_recipients(slot) on its own. Each success and
// each failure goes to the mail log; a failure also to the error log, event 100011 and the
// audit list, and the next address follows. Returns how many addresses accepted it.
int sendalert(int slot, MailMessage msg);

}  // namespace qorv::core
