// The page head, built once from its class table, and HTML escaping.
#include "core/mail/html_head.h"

namespace qorv::core {
namespace {

// Every table-cell class shares these; the report lines refer to the classes by name.
constexpr const char* kCell =
    "font-size: 9pt; font-family: arial, verdana, sans-serif; color: #000000; "
    "border-left: none; border-top: none; border-right: 1px solid #cccccc; "
    "border-bottom: 1px solid #cccccc; margin: 0px; padding: 0px 5px 1px 5px";
// Like the other bases it ends without a semicolon, since rule() sets one before any extra
// declarations.
constexpr const char* kBar =
    "font-weight: bold; font-size: 9pt; font-family: arial, verdana, sans-serif; "
    "border: 1px solid #9fabbb; margin-bottom: 5px; padding: 1px 10px 1px 9px";

// One CSS class of the page head. The extra field must be "" and not null when there is nothing to
// add, because rule() reads its first character.
struct StyleClass {
  const char* name;
  const char* background;
  const char* base;   // kCell or kBar or the button's own
  const char* extra;  // more declarations, or ""
};

constexpr const char* kButton =
    "font-size: 10pt; color: #000000; border: 1px solid #000000; margin: 0px; padding: 0px";

// In this order; tabok1 goes into tabsev's element.
constexpr StyleClass kClasses[] = {
    {"parahead", "#CCFFCC", kBar, ""},        {"paraheaderr", "#ff8080", kBar, ""},
    {"tabhead", "#d0d0d0", kCell, "font-weight: bold"},
    {"tabeven", "#f0f0f0", kCell, ""},        {"tabodd", "white", kCell, ""},
    {"tabwarn1", "#ffff80", kCell, "text-align: center"},
    {"tabwarn", "#ffff80", kCell, ""},
    {"taberror1", "#ff8080", kCell, "text-align: center"},
    {"taberror", "#ff8080", kCell, ""},
    {"tabsev1", "#8080ff", kCell, "text-align: center"},
    {"tabsev", "#8080ff", kCell, ""},         {"tabok1", "#80ff80", kCell, "text-align: center"},
    {"tabok", "#80ff80", kCell, ""},          {"but", "#80ff80", kButton, ""},
};

// For tabhead this gives ".tabhead {background-color: #d0d0d0; ", the cell declarations, ";
// font-weight: bold}". With an empty extra the brace follows the base directly.
std::string rule(const StyleClass& c) {
  std::string r = std::string(".") + c.name + " {background-color: " + c.background + "; " + c.base;
  if (*c.extra) r += std::string("; ") + c.extra;
  return r + "}";
}

// The 14 classes make 13 STYLE elements, since tabok1 shares one with tabsev.
std::string build_head() {
  std::string h =
      "<html><head><meta http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">"
      "<title>Qorvane</title>\n";
  for (const StyleClass& c : kClasses) {
    // Copied into a string so that the comparisons below compare the text and not the pointers.
    const std::string name = c.name;
    if (name == "tabok1") continue;  // written with tabsev
    h += "<STYLE>" + rule(c);
    if (name == "tabsev")
      for (const StyleClass& d : kClasses)
        if (std::string(d.name) == "tabok1") h += " " + rule(d);
    h += "</STYLE>\n";
  }
  // The text ends inside the open body element: whatever is appended is page content, and the
  // caller has to close body and html.
  h +=
      "<script type=\"text/javascript\">\n"
      "function toggleall(parm) {\n"
      "  var e = document.getElementsByName(\"togsection\");\n"
      "  for (var i = 0; i < e.length; i++) e[i].style.display = parm;\n"
      "}\n"
      "function toggle(id) {\n"
      "  var e = document.getElementById(id);\n"
      "  if (e) e.style.display = (e.style.display == \"none\") ? \"\" : \"none\";\n"
      "}\n"
      "</script></head><body style=\"font-size: 8 pt\">";
  return h;
}

}  // namespace

// The static is built on the first call, once even when threads call together, and the reference
// stays good for later use.
const std::string& htmlhead() {
  static const std::string head = build_head();
  return head;
}

// Appends to what out already holds; text must not be a view into out, which may move as it grows.
// For "a<b" the loop adds "a" and "&lt;" at index 1 and sets from to 2, and the last append adds
// "b".
void append_html_escaped(std::string& out, std::string_view text) {
  // Runs without a special character go in whole.
  size_t from = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      // Continues the for loop and leaves from where it is, so the current run grows by this
      // character.
      default: continue;
    }
    // Between two neighbouring special characters the run is empty and nothing is added here.
    out.append(text, from, i - from);
    out += entity;
    from = i + 1;
  }
  out.append(text, from, text.size() - from);
}

std::string html_escape(std::string_view text) {
  std::string out;
  // Enough when nothing needs escaping; each entity makes the result longer, and the string then
  // grows by itself.
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

}  // namespace qorv::core
