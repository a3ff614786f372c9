// The back-online mail's texts.
#include "console/online_mail.h"

#include <vector>

#include "core/mail/html_head.h"
#include "platform/text/format_settings.h"

namespace qorv::console {

// Builds the mail for a server that answers again. Both times are formatted with the same platform
// settings and the subject is composed once; `plain` then picks the content type and the body's
// lines, which are joined at the end.
core::MailMessage back_online_mail(const std::string& server, platform::TDateTime now, platform::TDateTime downtime,
                                   bool plain) {
  const platform::FormatSettings& fs = platform::format_settings();
  const std::string at = platform::format_stamp(now, fs);
  // The clause carries its own leading space, so with `downtime` 0 the sentence ends right after
  // "offline".
  const std::string since = downtime != 0 ? " since " + platform::format_stamp(downtime, fs) : std::string();
  core::MailMessage m;
  m.subject = "ISP information for " + server + " at " + at + " (Server back online)";
  std::vector<std::string> lines;
  if (plain) {
    m.content_type = "text/plain";
    lines = {"ISP information for " + server + " at " + at, "",
             "Server is now back online after being offline" + since};
  } else {
    m.content_type = "text/html";
    // The name is escaped in this body alone: SRV<1> has to become SRV&lt;1&gt; here, while the
    // subject and the plain text show it raw.
    lines = {"<h2 align=center>ISP information for " + core::html_escape(server) + " at " + at + "</h2><hr>", "",
             "<html><body><table cellSpacing=\"0\" cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" width=\"100%\">",
             "<tr><td bgcolor=\"#FFFFCC\" bordercolor=\"#FFFFCC\" valign=top>Server is now back online after being "
             "offline" +
                 since + "</td></tr>",
             "</table></body></html>"};
  }
  m.body = core::join_body(lines);
  return m;
}

}  // namespace qorv::console
