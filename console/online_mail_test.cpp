// The back-online mail's subject and bodies, with and without a known time of the outage.
#include "console/online_mail.h"

#include <gtest/gtest.h>

namespace qorv::console {
namespace {

// Checks the mail by comparing whole subjects and bodies as text, so a changed space or line end
// fails the test. One case runs through the plain form with and without an outage time, then
// through the HTML form with a server name that needs escaping.
constexpr double kNow = 46372.25;          // 2026-12-16 06:00:00
// A TDateTime counts days, so 0.25 is six hours: 06:00 becomes midnight of the same day.
constexpr double kDown = 46372.25 - 0.25;  // 2026-12-16 00:00:00

TEST(OnlineMail, PlainAndHtmlBodies) {
  core::MailMessage p = back_online_mail("SRV1", kNow, kDown, true);
  EXPECT_EQ(p.subject, "ISP information for SRV1 at 2026-12-16 06:00:00 (Server back online)");
  EXPECT_EQ(p.content_type, "text/plain");
  EXPECT_EQ(p.body,
            "ISP information for SRV1 at 2026-12-16 06:00:00\r\n\r\n"
            "Server is now back online after being offline since 2026-12-16 00:00:00\r\n");
  EXPECT_EQ(back_online_mail("SRV1", kNow, 0, true).body,
            "ISP information for SRV1 at 2026-12-16 06:00:00\r\n\r\nServer is now back online after being offline\r\n");

  // The angle brackets show where escaping applies: the subject keeps them, the HTML body does
  // not.
  core::MailMessage h = back_online_mail("SRV<1>", kNow, kDown, false);
  EXPECT_EQ(h.subject, "ISP information for SRV<1> at 2026-12-16 06:00:00 (Server back online)");
  EXPECT_EQ(h.content_type, "text/html");
  EXPECT_EQ(h.body,
            "<h2 align=center>ISP information for SRV&lt;1&gt; at 2026-12-16 06:00:00</h2><hr>\r\n"
            "\r\n"
            "<html><body><table cellSpacing=\"0\" cellPadding=\"3\" bgColor=\"#FFFFFF\" border=\"1\" "
            "width=\"100%\">\r\n"
            "<tr><td bgcolor=\"#FFFFCC\" bordercolor=\"#FFFFCC\" valign=top>Server is now back online after being "
            "offline since 2026-12-16 00:00:00</td></tr>\r\n"
            "</table></body></html>\r\n");
  // The closing tag directly after "offline" proves that no "since" clause was added.
  EXPECT_NE(back_online_mail("SRV1", kNow, 0, false).body.find("after being offline</td></tr>"), std::string::npos);
}

}  // namespace
}  // namespace qorv::console
