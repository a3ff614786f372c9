// The administrator portal's pages after logon: the 29 grid pages of the menu, the 30-day
// schedule and VM histories, the console message pages, the report lists and their reports, and
// the server selector. Every request carries the session's administrator, and every route first
// checks that the session's server is one where that administrator was verified.
#pragma once
#include <string>
#include <vector>

#include "portals/html_page.h"
#include "portals/portal_app.h"

namespace qorv::portals {

class LogonThrottle;
class PortalClient;
class PortalTrace;
struct Session;

// What a menu Tag shows.
struct AdminMenuEntry {
  int tag = 0;
  enum class Page { Grid, History, VmHistory, Messages, DailyReports, SavedReports } page = Page::Grid;
  int def = -1;  // grid pages: the definition; message pages: the kind
  bool node = false, days = false;  // its selectors
};
const AdminMenuEntry* admin_menu_entry(int tag);
std::string admin_menu_href(int tag);

// The schedule history's first selector entry, which shows every row.
constexpr const char* kAdminAllSchedules = "All schedules";

// `loadnodecombo` and `loadschedcombo`: the node and schedule lists of the session's server.
void load_admin_lists(const PortalClient& client, PortalTrace& trace, Session& s);

// The server selector (a form of its own: a change is a POST with the session's token).
std::string server_form(const Session& s, const std::vector<std::string>& servers);

// The paths served here.
bool is_admin_page_path(const std::string& path);

// The answer to `req` for a logged-on session: a page, a report, or a redirect. `servers` is the
// logon list, `page` comes with the banner, menu and token filled in.
WebResponse admin_page(const PortalClient& client, PortalTrace& trace, LogonThrottle& throttle, Session& s,
                       const std::vector<std::string>& servers, const WebRequest& req, PageParts page);

}  // namespace qorv::portals
