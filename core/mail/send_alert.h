// `sendalert`: a prepared alert mail of one server sent to each address of the collector's
// four alert lists and the server's two own lists, one send per address.
#pragma once
#include <string>
#include <vector>

#include "core/mail/mail_message.h"

namespace qorv::core {

// The addresses in sending order: alert_recipients(0) to (3) of the settings, then alert_list1() and
// alert_list2() of slot's local settings, each list split at commas and blanks (a part in double quotes whole).
std::vector<std::string> alert_recipients(int slot);

// Sends msg (subject, content type and body set by the caller) from sender() ("Qorvane",
// Reply-To the same) to every address of alert_recipients(slot) on its own. Each success and
// each failure goes to the mail log; a failure also to the error log, event 100011 and the
// audit list, and the next address follows. Returns how many addresses accepted it.
int sendalert(int slot, MailMessage msg);

}  // namespace qorv::core
