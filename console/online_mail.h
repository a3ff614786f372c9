// The back-online mail of a console: the server answers again after it went offline by fault
// and an outage alert was mailed. Plain text or HTML by the plain-text alerts setting, without
// the page head of the other HTML mails.
#pragma once
#include <string>

#include "core/mail/mail_message.h"
#include "platform/tdatetime.h"

namespace qorv::console {

// Subject, content type and body (recipients and sender are sendalert's). `downtime` 0: when
// the server went offline is not known.
core::MailMessage back_online_mail(const std::string& server, platform::TDateTime now, platform::TDateTime downtime,
                                   bool plain);

}  // namespace qorv::console
