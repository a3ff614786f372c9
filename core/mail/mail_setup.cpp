// The SMTP client's configuration from the settings record.
#include "core/mail/mail_setup.h"

#include <exception>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/records/settings_record.h"
#include "core/text/trim.h"

namespace qorv::core {

platform::MailTls mail_tls_setting() {
  return platform::load_platform_config(env().datapath + platform::kPlatformConfigName).mail_tls;
}

// Exceptions are traced and go no further, so the caller gets no sign of a failed set-up. The
// configuration is built in a local and assigned in one step near the end: if reading the settings
// or the TLS mode throws, the client keeps the configuration it had.
void setupmail(SmtpClient& client) {
  trace("setupmail start");
  try {
    const tsetrec s = setrec().get();
    SmtpConfig c;
    c.ipv6 = s.smtp_ipv6() != 0;
    if (c.ipv6) trace("setupmail using IPV6");
    c.tls = mail_tls_setting();
    c.host = trim(s.smtp_host());
    c.port = s.smtp_port();
    c.helo = trim(s.helo_name());
    c.auth = s.smtp_auth() != 0;
    // Without a login, user and password are left as a new SmtpConfig has them, even if the
    // settings hold values.
    if (c.auth) {
      c.user = s.smtp_user();
      c.password = s.smtp_password();
    }
    client.config = c;
    trace(std::string("setupmail TLS : ") + platform::mail_tls_name(c.tls));
    trace("setupmail end");
  } catch (const std::exception& e) {
    trace(std::string("setupmail exception : ") + e.what(), true);
  }
}

}  // namespace qorv::core
