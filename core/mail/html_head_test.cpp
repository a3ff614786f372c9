/*
 * Pins the exact text of the shared HTML page head and the results of escaping data for HTML. The
 * head is compared as a string by its start, its end and fragments between them, so a changed
 * blank or attribute in those parts fails here. Escaping is checked both as a returned string and
 * as text appended to a line that already holds markup.
 */
#include "core/mail/html_head.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace qorv::core {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

TEST(HtmlHeadTest, OpensWithTheCharsetAndEndsWithTheBody) {
  const std::string& h = htmlhead();
  EXPECT_THAT(h, StartsWith("<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; "
                            "charset=windows-1252\"><title>Qorvane</title>"));
  EXPECT_THAT(h, ::testing::EndsWith("</script></head><body style=\"font-size: 8 pt\">"));
  EXPECT_THAT(h, HasSubstr("function toggleall(parm)"));
  EXPECT_THAT(h, HasSubstr("function toggle(id)"));
  EXPECT_THAT(h, HasSubstr("getElementsByName(\"togsection\")"));
}

// The report lines refer to these classes by name: each in its own element, in this order, with
// its colour; tabok1 shares tabsev's element.
TEST(HtmlHeadTest, StyleClassesInOrderWithTheirColours) {
  const std::string& h = htmlhead();
  const std::vector<std::pair<std::string, std::string>> classes = {
      {"parahead", "#CCFFCC"},  {"paraheaderr", "#ff8080"}, {"tabhead", "#d0d0d0"}, {"tabeven", "#f0f0f0"},
      {"tabodd", "white"},      {"tabwarn1", "#ffff80"},    {"tabwarn", "#ffff80"},  {"taberror1", "#ff8080"},
      {"taberror", "#ff8080"},  {"tabsev1", "#8080ff"},     {"tabsev", "#8080ff"},   {"tabok1", "#80ff80"},
      {"tabok", "#80ff80"},     {"but", "#80ff80"}};
  size_t at = 0;
  for (const auto& [name, colour] : classes) {
    // The blank and brace after the name keep "tabwarn" from matching ".tabwarn1 {", and the
    // search from `at` fails a class that stands before its predecessor.
    const size_t p = h.find("." + name + " {background-color: " + colour + ";", at);
    ASSERT_NE(p, std::string::npos) << name;
    at = p + 1;
  }
  const std::regex elements("<STYLE>[^<]*</STYLE>");
  // 14 classes but 13 elements, since one element holds two of them; [^<]* keeps a match from
  // running across the next tag.
  EXPECT_EQ(std::distance(std::sregex_iterator(h.begin(), h.end(), elements), std::sregex_iterator()), 13);
  EXPECT_THAT(h, HasSubstr("<STYLE>.tabsev {"));
  EXPECT_THAT(h, ::testing::Not(HasSubstr("<STYLE>.tabok1 {")));
  EXPECT_THAT(h, HasSubstr(".tabwarn1 {background-color: #ffff80; font-size: 9pt; font-family: arial, verdana, "
                           "sans-serif; color: #000000;"));
}

TEST(HtmlHeadTest, EscapeCoversTheFourSpecials) {
  EXPECT_EQ(html_escape("ANR1234E <b>\"node\" & co</b>"), "ANR1234E &lt;b&gt;&quot;node&quot; &amp; co&lt;/b&gt;");
  // Bytes above ASCII and the apostrophe pass unchanged.
  EXPECT_EQ(html_escape("caf\xE9 'x'"), "caf\xE9 'x'");
}

TEST(HtmlHeadTest, EscapeAppendsAfterWhatTheLineHolds) {
  // The line already holds an entity: its "&" must not be escaped a second time, only the appended
  // text is.
  std::string line = "<td>&amp;";
  append_html_escaped(line, "&x<");
  append_html_escaped(line, "");
  append_html_escaped(line, "\"plain\" tail");
  EXPECT_EQ(line, "<td>&amp;&amp;x&lt;&quot;plain&quot; tail");
}

}  // namespace
}  // namespace qorv::core
