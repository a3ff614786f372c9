// `setupmail`: the one SMTP configuration of every mail the collector sends, from the settings
// record (host, port, HELO name, login, IPv6) and the platform configuration (mail TLS).
#pragma once
#include "core/mail/smtp_client.h"
#include "platform/sys/platform_config.h"

namespace qorv::core {

// Configures the client: host str[1], port int[18], HELO name str[10]; user str[2] and
// password str[3] only when bol[1]; IPv6 when bol[51]; TLS by the platform configuration's
// mail_tls switch. Traces "setupmail start" and "setupmail end".
void setupmail(SmtpClient& client);

// The mail TLS switch of the platform configuration in the data path (its default when the file
// is missing or the value bad), read at every set-up so that a change needs no restart.
platform::MailTls mail_tls_setting();

}  // namespace qorv::core
