// The HTML of the portals' pages: one skeleton (banner, menu after logon, selector bar, error
// banner, content), every text from data escaped. Texts come in as internal Windows-1252 and
// leave as UTF-8.
#pragma once
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "portals/html_escape.h"
#include "portals/portal_kind.h"

namespace qorv::portals {

struct MenuItem {
  std::string caption;
  int tag = 0;  // 0: a separator line
};
struct MenuGroup {
  std::string caption;
  std::vector<MenuItem> items;
};
// The menu of each portal after logon (captions and Tags).
const std::vector<MenuGroup>& portal_menu(PortalKind kind);
// Where a menu item leads.
std::string menu_href(PortalKind kind, int tag);

struct SelectorChoice {
  std::string name;                  // the query parameter
  std::string label;                 // "Select node"
  std::vector<std::string> options;  // internal text
  std::string chosen;
};

struct PageParts {
  std::string banner;          // internal text
  bool logged_on = false;      // the menu and the logoff form are shown
  std::string token;           // the session's token for the logoff form
  std::string error;           // the error banner, internal text
  std::string notice;          // a plain line above the content, internal text
  std::string action;          // where the selector bar's form goes
  std::vector<std::pair<std::string, std::string>> hidden;  // further fields of that form
  std::vector<SelectorChoice> selectors;
  // By selector name: what each of its options sends, when not its text (then `chosen` is one).
  std::map<std::string, std::vector<std::string>> option_values;
  std::string content_html;    // already built and escaped
};

// The whole page.
std::string render_page(PortalKind kind, const PageParts& parts);

// Logon forms. `servers` are the administrator portal's server list.
std::string logon_form(PortalKind kind, const std::vector<std::string>& servers, std::string_view status1252);

// The stylesheet and the script, served from /static/.
const std::string& portal_css();
const std::string& portal_js();

}  // namespace qorv::portals
