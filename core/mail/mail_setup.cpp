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

void setupmail(SmtpClient& client) {
  trace("setupmail start");
  try {
    const tsetrec s = setrec().get();
    SmtpConfig c;
    c.ipv6 = s.bol[51] != 0;
    if (c.ipv6) trace("setupmail using IPV6");
    c.tls = mail_tls_setting();
    c.host = trim(s.str[1]);
    c.port = s.int_[18];
    c.helo = trim(s.str[10]);
    c.auth = s.bol[1] != 0;
    if (c.auth) {
      c.user = s.str[2];
      c.password = s.str[3];
    }
    client.config = c;
    trace(std::string("setupmail TLS : ") + platform::mail_tls_name(c.tls));
    trace("setupmail end");
  } catch (const std::exception& e) {
    trace(std::string("setupmail exception : ") + e.what(), true);
  }
}

}  // namespace qorv::core
