// `setupmail`: the one SMTP configuration of every mail the collector sends, from the settings
// record (host, port, HELO name, login, IPv6) and the platform configuration (mail TLS).
#pragma once
#include "core/mail/smtp_client.h"
#include "platform/sys/platform_config.h"

namespace qorv::core {

// Configures the client: host smtp_host(), port smtp_port(), HELO name helo_name(); user smtp_user() and
// password smtp_password() only when smtp_auth(); IPv6 when smtp_ipv6(); TLS by the platform configuration's
// mail_tls switch. Traces "setupmail start" and "setupmail end".
void setupmail(SmtpClient& client);

// The mail TLS switch of the platform configuration in the data path (its default when the file
// is missing or the value bad), read at every set-up so that a change needs no restart.
platform::MailTls mail_tls_setting();

}  // namespace qorv::core
