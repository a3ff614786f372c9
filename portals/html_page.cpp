/*
 * Builds the HTML frame of both portals' pages, their logon form, and the stylesheet and script
 * that go with them. render_page puts the banner, the menu, the selectors and the messages around
 * content that its caller has already rendered. The pieces depend on each other through plain
 * strings: the class names in the stylesheet, the "loading" id and the data-autosubmit attribute
 * that the script looks for. Pages work without the script too, with a Show button in place of the
 * automatic submit.
 */
#include "portals/html_page.h"

#include "portals/admin_messages.h"
#include "portals/grid_render.h"

namespace qorv::portals {

// Tags count separately for each portal: "Disk space status" is 1 for customers and 2 for
// administrators, so a tag means nothing without its kind. Tag 0 marks a separator, not a page.
// Each table is built on first use and lives until the program ends, so callers may keep the
// reference.
const std::vector<MenuGroup>& portal_menu(PortalKind kind) {
  static const std::vector<MenuGroup> customer{
      {"Nodes", {{"Disk space status", 1}, {"Node overview", 5}, {"Occupancy detail", 10}, {"Occupancy overview", 4}}},
      {"Schedules", {{"Node / Schedule relationship", 12}, {"Schedule overview", 17}}},
      {"Operations",
       {{"Data transferred last 24 hours", 11},
        {"Filespaces not backed up in 3 days", 2},
        {"Files not backed up", 16},
        {"Nodes without contact in 30 hours", 3},
        {"Running sessions", 13},
        {"Schedule status (all)", 14},
        {"Schedule status (Exceptions only)", 15},
        {"TDP activity", 6},
        {"30 day event history", 18},
        {"", 0},
        {"VM data status", 7},
        {"VMWare schedule status", 9},
        {"VM 30 day backup history", 8}}},
      {"Graphics", {{"Node history", 21}, {"Session timing summary", 22}}},
  };
  static const std::vector<MenuGroup> admin{
      {"Node data",
       {{"Audit occupancy", 1},
        {"Disk space status", 2},
        {"Filespaces", 3},
        {"Filespaces not backed up in 3 days", 4},
        {"Nodes without contact in 30 hours", 5},
        {"Node overview", 6},
        {"Occupancy", 7},
        {"Schedule overview", 8}}},
      {"Operations",
       {{"Administrative schedule status", 9},
        {"Backup activity last 24 hours", 10},
        {"Client schedule status (All)", 11},
        {"Client schedule status (Exceptions only)", 12},
        {"Files not backed up", 14},
        {"NAS activity last 24 hours", 15},
        {"Node / Schedule relationship", 16},
        {"Processes running", 17},
        {"Process summary", 18},
        {"Sessions running", 19},
        {"TDP activity last 24 hours", 20},
        {"30 day event history", 21},
        {"VM 30 day backup history", 36}}},
      {"Server", {{"Administrative schedules", 22}, {"Device classes", 23}, {"Storage pools", 24}}},
      {"Messages", {{"All messages", 34}, {"Error messages", 13}, {"Special messages", 35}}},
      {"Hardware",
       {{"Datamovers", 25}, {"Drives", 26}, {"Libraries", 27}, {"Paths", 28}, {"SAN devices", 29}}},
      {"Reports", {{"Daily reports", 30}, {"Saved customized reports", 31}}},
      {"Volumes", {{"Library volumes", 32}, {"Private volumes", 33}}},
  };
  return kind == PortalKind::Customer ? customer : admin;
}

namespace {

std::string menu_html(PortalKind kind, const std::string& token) {
  std::string h = "<nav class=\"menu\"><ul>";
  for (const auto& g : portal_menu(kind)) {
    // A button, so that the keyboard reaches the heading; its focus opens the group as the
    // pointer does.
    h += "<li class=\"group\"><button type=\"button\" class=\"head\" aria-haspopup=\"true\">" + html_escape(g.caption) +
         "</button><ul>";
    for (const auto& it : g.items) {
      if (it.tag == 0)
        h += "<li class=\"sep\"></li>";
      else
        h += "<li><a href=\"" + html_escape(menu_href(kind, it.tag)) + "\">" + html_escape(it.caption) + "</a></li>";
    }
    h += "</ul></li>";
  }
  // Logoff is a POST form with the session's token rather than a link like the entries above, so
  // merely following or prefetching a URL does not send it.
  h += "<li class=\"group\"><form method=\"post\" action=\"/logoff\"><input type=\"hidden\" name=\"token\" value=\"" +
       html_escape(token) + "\"><button type=\"submit\">Logoff</button></form></li>";
  h += "</ul></nav>";
  return h;
}

// The selectors of a page as one GET form, or nothing at all when the page has none.
std::string selector_html(const PageParts& p) {
  if (p.selectors.empty()) return "";
  std::string h = "<form class=\"selectors\" method=\"get\" action=\"" + html_escape(p.action) + "\">";
  // A browser replaces the query of a GET form's action with the form's fields, so parameters that
  // must survive a new choice have to travel as hidden fields.
  for (const auto& [name, value] : p.hidden)
    h += "<input type=\"hidden\" name=\"" + html_escape(name) + "\" value=\"" + html_escape(value) + "\">";
  for (const auto& s : p.selectors) {
    h += "<label>" + html_escape(s.label) + " <select name=\"" + html_escape(s.name) + "\" data-autosubmit>";
    const auto values = p.option_values.find(s.name);
    for (size_t i = 0; i < s.options.size(); ++i) {
      const std::string& o = s.options[i];
      // Values pair with options by position, and an option without one submits its own text: with
      // three options and two values, the third sends its label.
      const std::string& v = values != p.option_values.end() && i < values->second.size() ? values->second[i] : o;
      // The chosen entry is found by its value, not by the label shown. If two options share that
      // value, both are marked and the browser shows the last of them.
      h += "<option" + std::string(v == s.chosen ? " selected" : "") + " value=\"" + html_escape(v) + "\">" +
           html_escape(o) + "</option>";
    }
    h += "</select></label>";
  }
  // Only browsers without scripting show this button; with it, the script submits the form on
  // change.
  h += "<noscript><button type=\"submit\">Show</button></noscript></form>";
  return h;
}

}  // namespace

// Every text field is escaped here except content_html, which goes in as it is, so whoever fills
// it must have escaped its data. The escaping also converts from Windows-1252, so text already in
// UTF-8 would be converted twice.
std::string render_page(PortalKind kind, const PageParts& p) {
  std::string h =
      "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>Qorvane</title>"
      "<link rel=\"stylesheet\" href=\"/static/portal.css\"><script src=\"/static/portal.js\" defer></script>"
      "</head><body>";
  h += "<header class=\"banner\">" + html_escape(p.banner) + "</header>";
  // The token is used only here, for the Logoff form; a page shown before logon has no menu.
  if (p.logged_on) h += menu_html(kind, p.token);
  h += selector_html(p);
  if (!p.error.empty()) h += "<div class=\"error\" role=\"alert\">" + html_escape(p.error) + "</div>";
  if (!p.notice.empty()) h += "<p class=\"notice\">" + html_escape(p.notice) + "</p>";
  // A grid page's content can be megabytes: appended once, into room made for it.
  h.reserve(h.size() + p.content_html.size() + 128);
  h += "<main>";
  h += p.content_html;
  h += "</main>";
  // The overlay starts hidden and only the script reveals it, so it never covers the page when
  // scripting is off.
  h += "<div id=\"loading\" class=\"loading\" hidden>Loading...</div></body></html>\n";
  return h;
}

// The admin form also asks which server verifies the logon; the customer form has no such field.
// Both post the same "user" and "password" fields to /logon. The status paragraph is written even
// when its text is empty.
std::string logon_form(PortalKind kind, const std::vector<std::string>& servers, std::string_view status1252) {
  std::string h = "<form class=\"logon\" method=\"post\" action=\"/logon\">";
  if (kind == PortalKind::Admin) {
    h += "<label>Server to verify against: <select name=\"server\">";
    for (const auto& s : servers) h += "<option value=\"" + html_escape(s) + "\">" + html_escape(s) + "</option>";
    h += "</select></label>";
    h += "<label>TSM admin: <input name=\"user\" autocomplete=\"username\" autofocus></label>";
  } else {
    h += "<label>User: <input name=\"user\" autocomplete=\"username\" autofocus></label>";
  }
  h += "<label>Password: <input name=\"password\" type=\"password\" autocomplete=\"current-password\"></label>";
  h += "<button type=\"submit\">Logon</button>";
  h += "<p class=\"status\">" + html_escape(status1252) + "</p></form>";
  return h;
}

// One text for both portals, joined on first use from the rules here and those of the grid and
// message pages. The rule for .loading[hidden] is needed because display:flex on .loading would
// otherwise override the browser's own hiding of the element. The :focus-within rule opens a menu
// group for the keyboard, which relies on menu_html making each heading a button.
const std::string& portal_css() {
  static const std::string css = R"(body{font-family:"DejaVu Sans",Arial,sans-serif;margin:0;font-size:14px}
.banner{background:#FFFFCC;font-weight:bold;font-size:15pt;padding:8px 12px}
.menu>ul{list-style:none;margin:0;padding:0 8px;display:flex;background:#EEEEEE;border-bottom:1px solid #999}
.menu li{position:relative}
.menu .group>span,.menu .group button{display:block;padding:6px 12px;cursor:pointer;background:none;border:0;font:inherit}
.menu .group ul{display:none;position:absolute;left:0;top:100%;list-style:none;margin:0;padding:2px 0;background:#FFF;border:1px solid #999;min-width:260px;z-index:2}
.menu .group:hover ul,.menu .group:focus-within ul{display:block}
.menu .group ul a{display:block;padding:4px 12px;color:#000;text-decoration:none}
.menu .group ul a:hover,.menu .group ul a:focus{background:#DDE}
.menu .group button:focus-visible,.menu .group ul a:focus-visible{outline:2px solid #336;outline-offset:-2px}
.outage{background:#FFBBBB;border:1px solid #C00;padding:6px 12px;font-weight:bold;display:inline-block;margin:8px 0}
.menu .sep{border-top:1px solid #999;margin:2px 0}
.selectors{padding:6px 12px;background:#F4F4F4}
.selectors label{margin-right:16px}
.charts{display:flex;flex-wrap:wrap;gap:8px;padding:8px 12px}
.charts img.chart{border:1px solid #C0C0C0;background:#FFFFFF}
.error{background:#FFBBBB;padding:6px 12px;font-weight:bold}
.notice{padding:0 12px}
main{padding:12px}
.logon label{display:block;margin:8px 0}
.logon .status{color:#C00}
.loading{position:fixed;inset:0;background:rgba(255,255,255,.6);display:flex;align-items:center;justify-content:center;font-size:18pt}
.loading[hidden]{display:none}
table.grid{border-collapse:collapse}
table.grid th{background:#FF7F50;font-weight:bold;text-align:center;padding:2px 6px}
table.grid td{text-align:center;padding:2px 6px}
table.grid tr:nth-child(odd) td{background:#FFFFFF}
table.grid tr:nth-child(even) td{background:#E0E0E0}
)" + grid_css() + message_css();
  return css;
}

// The script is loaded with defer and so runs before DOMContentLoaded, in time to register its
// handler. A selector's change calls busy() itself, because form.submit() raises no submit event.
// Links show the overlay only if they start with "/" and have no target, since the others may
// leave this page in place. The pageshow handler hides the overlay again when the browser's Back
// button restores a page from its cache with the overlay still showing.
const std::string& portal_js() {
  static const std::string js = R"(// Loading overlay for the long waits, and selectors that submit on change.
document.documentElement.dataset.scripted = '1';
document.addEventListener('DOMContentLoaded', function () {
  var overlay = document.getElementById('loading');
  function busy() { if (overlay) overlay.hidden = false; }
  document.querySelectorAll('form').forEach(function (f) { f.addEventListener('submit', busy); });
  document.querySelectorAll('a[href^="/"]:not([target])').forEach(function (a) { a.addEventListener('click', busy); });
  document.querySelectorAll('select[data-autosubmit]').forEach(function (s) {
    s.addEventListener('change', function () { busy(); s.form.submit(); });
  });
  window.addEventListener('pageshow', function () { if (overlay) overlay.hidden = true; });
});
)";
  return js;
}

}  // namespace qorv::portals
