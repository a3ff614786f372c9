// The mails of a report run: each enabled definition's report to its recipients and to the
// server's extra recipients for it, and each owner group's sub-report to the group.
#pragma once
#include <string>

#include "core/mail/mail_message.h"
#include "reporting/report_context.h"

namespace qorv::reporting {

inline constexpr size_t kMinMailLines = 8;  // below this a report is mailed only with mail_empty_reports()
inline constexpr const char* kAttachedBody = "The report is in the attached html file";

// A report mail: inline HTML (report_mail_inline()) or a text with the report attached; From and Reply-To the
// sender address sender(), From name "Qorvane".
core::MailMessage setupmessage(const RepContext& c);

// Definition i's report to each address of recipients (comma text), one connection each.
void sendmail(RepContext& c, int i, const std::string& recipients);
// Owner group g's sub-report to the group's addresses.
void sendsubrepmail(RepContext& c, int g);

// The mailing step of a run, guarded as a whole.
void mail_reports(RepContext& c);

}  // namespace qorv::reporting
