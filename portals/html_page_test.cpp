// The page skeleton: escaping of every data text, the parts shown before and after logon, the
// selector bar as a GET form, and the trace file's size limit.
#include "portals/html_page.h"

#include <gtest/gtest.h>

#include "portals/portal_trace.h"
#include "testsupport/temp_dir.h"

namespace qorv::portals {
namespace {

TEST(HtmlPage, EscapesAndParts) {
  // The last input byte is the Windows-1252 currency sign, the single byte 0xA4, which must leave
  // as the two UTF-8 bytes C2 A4.
  EXPECT_EQ(html_escape("<a href='x'>&\"\xA4"), "&lt;a href=&#39;x&#39;&gt;&amp;&quot;\xC2\xA4");
  PageParts p;
  p.banner = "Qorvane --- <B> is logged on";
  p.error = "bad <thing>";
  p.action = "/page/10";
  // The chosen option holds a double quote, so the check of the option tag below covers both the
  // match against the raw text and the escaping inside the value attribute.
  p.selectors = {{"node", "Select node", {"N1", "N\"2"}, "N\"2"}};
  p.content_html = "<p>x</p>";
  const std::string before = render_page(PortalKind::Customer, p);
  EXPECT_NE(before.find("Qorvane --- &lt;B&gt; is logged on"), std::string::npos);
  EXPECT_NE(before.find("<div class=\"error\" role=\"alert\">bad &lt;thing&gt;</div>"), std::string::npos);
  EXPECT_NE(before.find("<form class=\"selectors\" method=\"get\" action=\"/page/10\">"), std::string::npos);
  EXPECT_NE(before.find("<option selected value=\"N&quot;2\">"), std::string::npos);
  EXPECT_NE(before.find("<noscript><button type=\"submit\">Show</button></noscript>"), std::string::npos);
  EXPECT_EQ(before.find("class=\"menu\""), std::string::npos);  // no menu before logon
  EXPECT_EQ(before.find("<script>"), std::string::npos);         // no inline script: the policy allows none
  p.logged_on = true;
  p.token = "tok";
  const std::string after = render_page(PortalKind::Admin, p);
  EXPECT_NE(after.find("href=\"/messages/1\">All messages</a>"), std::string::npos);
  EXPECT_NE(after.find("name=\"token\" value=\"tok\""), std::string::npos);
  // The parts still say logged on, so the entry is absent because the customer menu lacks it, not
  // because the menu is hidden.
  EXPECT_EQ(render_page(PortalKind::Customer, p).find("All messages"), std::string::npos);
}

TEST(PortalTrace, OnlyWhenTracingAndEmptiedAtItsLimit) {
  qorv::testing::TempDir dir;
  PortalTrace off;
  ASSERT_TRUE(off.open((dir / "off.txt").string(), false));
  off.dotrace("nothing");
  EXPECT_EQ(qorv::testing::read_all(dir / "off.txt"), "");
  PortalTrace t;
  ASSERT_TRUE(t.open((dir / "t.txt").string(), true));
  t.set_limit(100);
  // The line break must come out as a space, or one call could write what reads as two trace
  // lines.
  t.dotrace("first line\nwith a forged second");
  EXPECT_NE(qorv::testing::read_all(dir / "t.txt").find("  first line with a forged second\r\n"), std::string::npos);
  t.dotrace(std::string(40, 'x'));
  t.dotrace("after the limit");
  const std::string s = qorv::testing::read_all(dir / "t.txt");
  // The earliest text is gone while the last is present: the file is emptied and then written on,
  // not closed at the limit.
  EXPECT_EQ(s.find("first line"), std::string::npos);
  EXPECT_NE(s.find("after the limit"), std::string::npos);
}

}  // namespace
}  // namespace qorv::portals
