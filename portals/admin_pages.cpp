/*
 * Answers the administrator portal's page requests from the session and the collector. admin_page
 * is the entry: it refuses a session not verified on its server, handles server changes and report
 * tabs, loads the node and schedule lists when they are still unread, and passes on to one handler
 * per path. The handlers check the browser's choices against known lists, send requests under a
 * short-lived copy of the credentials, and append a table and, on failure, an outage text. Between
 * requests the session keeps the last menu tag, the history grid and the report lists that report
 * links point into.
 */
#include "portals/admin_pages.h"

#include <sodium.h>

#include <algorithm>
#include <charconv>
#include <memory>

#include "core/wire/portal_secret.h"
#include "platform/text/cp1252.h"
#include "portals/admin_logon.h"
#include "portals/admin_messages.h"
#include "portals/admin_reports.h"
#include "portals/grid_data.h"
#include "portals/grid_render.h"
#include "portals/logon_throttle.h"
#include "portals/outage_text.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/query_defs.h"
#include "portals/sessions.h"

namespace qorv::portals {

namespace {

using Page = AdminMenuEntry::Page;

const std::vector<AdminMenuEntry>& admin_entries() {
  // For a Messages entry the third value is the message kind, not a grid definition: tag 13 opens
  // kind 2. The table is static because admin_menu_entry hands out pointers into it.
  static const std::vector<AdminMenuEntry> m = {
      {1, Page::Grid, 12},         {2, Page::Grid, 10, true},   {3, Page::Grid, 13, true},
      {4, Page::Grid, 0},          {5, Page::Grid, 1},          {6, Page::Grid, 3},
      {7, Page::Grid, 2},          {8, Page::Grid, 5},          {9, Page::Grid, 23},
      {10, Page::Grid, 4},         {11, Page::Grid, 7, false, true}, {12, Page::Grid, 8, false, true},
      {14, Page::Grid, 11, true},  {15, Page::Grid, 21},        {16, Page::Grid, 9},
      {17, Page::Grid, 28},        {18, Page::Grid, 14},        {19, Page::Grid, 6},
      {20, Page::Grid, 22},        {21, Page::History},         {36, Page::VmHistory},
      {22, Page::Grid, 20},        {23, Page::Grid, 24},        {24, Page::Grid, 25},
      {34, Page::Messages, 1},     {13, Page::Messages, 2},     {35, Page::Messages, 3},
      {25, Page::Grid, 15},        {26, Page::Grid, 16},        {27, Page::Grid, 17},
      {28, Page::Grid, 18},        {29, Page::Grid, 19},        {30, Page::DailyReports},
      {31, Page::SavedReports},    {32, Page::Grid, 26},        {33, Page::Grid, 27},
  };
  return m;
}

constexpr const char* kChoiceRefused = "This page does not offer that choice.";
constexpr const char* kReportNotFound = "Report not found";

// The session's part of a request; the password copy is wiped when it goes.
struct AdminCredentials {
  RequestCredentials cred;
  // The server is a parameter of its own so that change_server can try the new one while the
  // session still names the old one.
  AdminCredentials(const Session& s, const std::string& server) : cred{server, s.admin, s.pass} {}
  ~AdminCredentials() {
    // sodium_memzero is used because a plain memset just before the string is freed may be
    // optimized away. Only this copy is wiped; the session keeps its password for later requests.
    if (!cred.pass.empty()) sodium_memzero(cred.pass.data(), cred.pass.size());
  }
  AdminCredentials(const AdminCredentials&) = delete;
  AdminCredentials& operator=(const AdminCredentials&) = delete;
};

// Converts the value to code page 1252 before it is compared or sent. An absent parameter and an
// empty one both return "", so callers that must tell them apart pass present.
std::string browser_value(const WebRequest& r, const char* name, bool* present = nullptr) {
  auto it = r.params.find(name);
  if (present) *present = it != r.params.end();
  return it == r.params.end() ? std::string() : platform::utf8_to_cp1252(it->second);
}

// A small decimal number of the path or a parameter; -1 when it is none.
int small_number(std::string_view text) {
  int v = -1;
  // Six characters always fit an int, so no overflow can arise. A text such as "12x" stops the
  // conversion before its end and also gives -1.
  if (text.empty() || text.size() > 6) return -1;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  return ec == std::errc() && end == text.data() + text.size() ? v : -1;
}

// Reads column 0 of the first rows and skips empty cells, so the result can be shorter than rows.
std::vector<std::string> first_cells(const core::WorkTable& t, int rows) {
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r)
    if (!t.cell_view(0, r).empty()) out.emplace_back(t.cell_view(0, r));
  return out;
}

WebResponse plain_status(int status, const char* text) {
  WebResponse w;
  w.status = status;
  w.content_type = "text/plain; charset=utf-8";
  w.body = text;
  return w;
}

WebResponse page_response(PageParts& page, int status = 200) {
  WebResponse w;
  w.status = status;
  w.body = render_page(PortalKind::Admin, page);
  return w;
}

WebResponse refused_choice(PortalTrace& trace, const char* what, PageParts& page) {
  // The trace names the refused parameter but leaves out the value the browser sent.
  trace.dotrace(std::string("request refused : ") + what + " outside the session's choices");
  page.error = kChoiceRefused;
  // admin_page has already put the server form into the content; clearing it leaves an error page
  // without any selector.
  page.content_html.clear();
  page.selectors.clear();
  return page_response(page, 400);
}

WebResponse report_missing(PageParts& page) {
  page.error = kReportNotFound;
  page.content_html.clear();
  return page_response(page, 404);
}

WebResponse see_other(const std::string& to) {
  WebResponse w;
  // Status 303 makes the browser fetch the new address with GET, so reloading the page after a
  // server change does not post the form again.
  w.status = 303;
  w.headers.emplace_back("Location", to);
  return w;
}

GridContext admin_context(const PortalClient& client, PortalTrace& trace, const RequestCredentials& cred) {
  // The context is given the address of cred. Callers therefore declare the credentials before the
  // context in the same scope, so that they are destroyed after it.
  return grid_context(PortalKind::Admin, client, &cred, &trace);
}

WebResponse grid_page(const PortalClient& client, PortalTrace& trace, Session& s, const WebRequest& req,
                      PageParts& page) {
  // A missing or malformed tag becomes -1, which matches no entry and is refused like an unknown
  // one. Tags of other page kinds are refused too.
  const AdminMenuEntry* e = admin_menu_entry(small_number(browser_value(req, "tag")));
  if (!e || e->page != Page::Grid) return refused_choice(trace, "tag", page);
  std::vector<std::string> nodes = s.nodelist;
  std::sort(nodes.begin(), nodes.end());
  std::string node = nodes.empty() ? std::string() : nodes.front();
  bool has_node = false;
  const std::string node_in = browser_value(req, "node", &has_node);
  if (e->node && has_node && !node_in.empty()) {
    // The comparison is by same_text, but the request then uses the spelling from the session's
    // list, not the browser's.
    const auto it = std::find_if(nodes.begin(), nodes.end(), [&](const std::string& n) { return platform::same_text(n, node_in); });
    if (it == nodes.end()) return refused_choice(trace, "node", page);
    node = *it;
  }
  bool has_days = false;
  const std::string days_in = browser_value(req, "days", &has_days);
  // The search below is dereferenced without a check for the end, so valid_days must accept
  // nothing that day_choices lacks.
  if (e->days && has_days && !valid_days(days_in)) return refused_choice(trace, "days", page);
  const std::string days =
      e->days && has_days ? *std::find(day_choices().begin(), day_choices().end(), days_in) : day_choices().front();
  // The tag is stored only after the choices have passed, so a refused request does not change the
  // page to which a server change returns.
  s.func = e->tag;
  s.gengridfunc = e->tag;
  page.action = "/grid";
  page.hidden = {{"tag", std::to_string(e->tag)}};
  if (e->node) page.selectors.push_back({"node", "Select node", nodes, node});
  if (e->days) page.selectors.push_back({"days", "Number of days", day_choices(), days});
  // A node page without a node sends nothing.
  core::WorkTable localgrid;
  int32_t failed = 0;
  if (!e->node || !node.empty()) {
    const AdminCredentials c(s, s.server);
    const GridContext ctx = admin_context(client, trace, c.cred);
    getgriddata(ctx, e->def, localgrid, e->node ? node : std::string(), days);
    failed = grid_failure(ctx);
  } else {
    // With no node to ask about, an unfilled table with the definition's column count and a single
    // row is drawn instead.
    localgrid.set_col_count(qrec(PortalKind::Admin)[static_cast<size_t>(e->def)].count);
    localgrid.set_row_count(1);
  }
  const tqrec& def = qrec(PortalKind::Admin)[static_cast<size_t>(e->def)];
  if (failed) {
    // After a failure the grid is drawn from an empty table, so rows that arrived before the
    // failure are not shown as if they were complete.
    page.content_html += render_gengrid(def, core::WorkTable(), &trace) + outage_html(failed, s.server);
    return page_response(page);
  }
  page.content_html += render_gengrid(def, localgrid, &trace);
  return page_response(page);
}

WebResponse history_page(const PortalClient& client, PortalTrace& trace, Session& s, const WebRequest& req,
                         PageParts& page) {
  bool has_sched = false;
  const std::string sched_in = browser_value(req, "sched", &has_sched);
  std::string sched = kAdminAllSchedules;
  // The entry for all schedules is not part of schedlist, so it has to be let through before the
  // lookup.
  if (has_sched && sched_in != kAdminAllSchedules) {
    const auto it = std::find(s.schedlist.begin(), s.schedlist.end(), sched_in);
    if (it == s.schedlist.end()) return refused_choice(trace, "schedule", page);
    sched = *it;
  }
  s.func = 21;
  // From the menu the grid is built anew; a change of the filter redraws the kept one.
  int32_t failed = 0;
  // No sched parameter means a visit from the menu and a rebuild. With one, the kept grid is
  // redrawn without a request, unless a failed build or a server change has left none.
  if (!has_sched || !s.evgrid) {
    const AdminCredentials c(s, s.server);
    auto grid = std::make_shared<core::WorkTable>();
    const GridContext ctx = admin_context(client, trace, c.cred);
    buildevgrid30(ctx, *grid);
    failed = grid_failure(ctx);
    // A failed build is not kept: the filter's next change asks again.
    s.evgrid = failed ? nullptr : std::move(grid);
  }
  std::vector<std::string> options{kAdminAllSchedules};
  for (const auto& n : s.schedlist) options.push_back(n);
  page.action = "/history";
  page.selectors.push_back({"sched", "Select schedule", options, sched});
  // The selector's label for all schedules differs from the value handed to the renderer, so it is
  // translated here.
  const std::string shown = sched == kAdminAllSchedules ? std::string(kAllSchedules) : sched;
  // A failed build has left s.evgrid null, so this branch must return before the grid is
  // dereferenced below.
  if (failed) {
    core::WorkTable empty;
    empty.set_col_count(32);
    empty.set_row_count(1);
    page.content_html += render_evgrid(empty, shown) + outage_html(failed, s.server);
    return page_response(page);
  }
  page.content_html += render_evgrid(*s.evgrid, shown);
  return page_response(page);
}

WebResponse vmhistory_page(const PortalClient& client, PortalTrace& trace, Session& s, PageParts& page) {
  s.func = 36;
  const AdminCredentials c(s, s.server);
  core::WorkTable localgrid;
  const GridContext ctx = admin_context(client, trace, c.cred);
  buildvmevgrid30(ctx, localgrid);
  // Unlike the history page, this one draws whatever the build left in the grid even after a
  // failure and adds the outage text below. Nothing is kept in the session.
  page.content_html += render_vmevgrid(localgrid);
  if (const int32_t rc = grid_failure(ctx); rc != 0) page.content_html += outage_html(rc, s.server);
  return page_response(page);
}

// `showmessages`
WebResponse messages_page(const PortalClient& client, PortalTrace& trace, Session& s, int kind, PageParts& page) {
  const MessageKind* k = message_kind(kind);
  // A path with no usable number arrives as -1 and gets the same 404 as an unknown kind.
  if (!k) return plain_status(404, "Not found\n");
  trace.dotrace("start_showmessages");
  // Stores the menu tag of the kind, so that admin_menu_href can lead back here: kind 1 is tag 34,
  // 2 is 13 and 3 is 35.
  s.func = kind == 1 ? 34 : kind == 2 ? 13 : 35;
  // The special messages are a global store: only those of the session's server.
  const std::string filter = kind == 3 ? platform::upper1252(s.server) : std::string();
  Docmd1Result r;
  {
    // The inner block ends the life of the password copy right after the request, before the page
    // is built.
    const AdminCredentials c(s, s.server);
    r = client.docmd1("X", k->letter, "0", filter, "1000", nullptr, &c.cred);
  }
  std::vector<std::string> lines;
  // A good return code with a reply that lacks the separator leaves lines empty: the page then
  // shows a table without rows and no outage text.
  if (r.retcode == 0)
    if (auto l = message_lines(r.bytes)) lines = std::move(*l);
  page.content_html += render_messages(*k, lines);
  if (r.retcode != 0) page.content_html += outage_html(r.retcode, s.server);
  trace.dotrace("end_showmessages");
  return page_response(page);
}

WebResponse daily_list_page(const PortalClient& client, PortalTrace& trace, Session& s, PageParts& page) {
  s.func = 30;
  auto grid = std::make_shared<core::WorkTable>();
  int32_t failed = 0;
  {
    const AdminCredentials c(s, s.server);
    const GridContext ctx = admin_context(client, trace, c.cred);
    getgriddata(ctx, 30, *grid, "", "");
    failed = grid_failure(ctx);
  }
  // Report links carry a row and column of this very grid, so it must stay in the session until
  // the list is next built.
  s.usergrid = grid;
  page.content_html += render_daily_list(*grid);
  if (failed) page.content_html += outage_html(failed, s.server);
  return page_response(page);
}

WebResponse saved_list_page(const PortalClient& client, Session& s, PageParts& page) {
  s.func = 31;
  Docmd1Result r;
  {
    const AdminCredentials c(s, s.server);
    r = client.docmd1("O", "P", "", "", "", nullptr, &c.cred);
  }
  const std::string_view text(r.bytes);
  // The names end at the first separator; without one, find gives npos and the whole reply is
  // used. Saved report links are indexes into this list, so its order must match the page just
  // rendered.
  s.saved_reports = r.retcode == 0 ? saved_report_names(text.substr(0, text.find('\x07'))) : std::vector<std::string>{};
  page.content_html += render_saved_list(s.saved_reports);
  if (r.retcode != 0) page.content_html += outage_html(r.retcode, s.server);
  return page_response(page);
}

WebResponse fetched_report(const PortalClient& client, PortalTrace& trace, const Session& s, const char* sub,
                           const std::string& name, PageParts& page) {
  // The optional lets the response outlive the block that holds the credentials. It stays empty
  // when no report was found, which becomes a 404.
  std::optional<WebResponse> w;
  {
    const AdminCredentials c(s, s.server);
    w = fetch_report(client, trace, c.cred, sub, name);
  }
  if (!w) return report_missing(page);
  return std::move(*w);
}

// `servercomboChange`: the administrator is checked on the new server first.
WebResponse change_server(const PortalClient& client, PortalTrace& trace, LogonThrottle& throttle, Session& s,
                          const std::vector<std::string>& servers, const WebRequest& req, PageParts& page) {
  // The token is checked before anything else, so a form posted without the session's own token
  // causes no request and no change.
  if (!core::same_secret(browser_value(req, "token"), s.token)) return plain_status(403, "Forbidden\n");
  const std::string to = browser_value(req, "server");
  const auto listed = std::find(servers.begin(), servers.end(), to);
  // A refusal keeps the server form on the page. As s.server has not changed yet, the form still
  // selects the old server and the title names it.
  auto refuse = [&](const std::string& text, int status) {
    page.error = text;
    page.content_html = server_form(s, servers) + "<h2 class=\"title\" id=\"t1title\">" +
                        html_escape("You are logged on to " + s.server) + "</h2>";
    return page_response(page, status);
  };
  if (listed == servers.end()) return refuse(admin_logon_text(9995), 400);
  if (to == s.server) return see_other(admin_menu_href(s.func));
  // Rounds the wait up to whole seconds: 1500 ms gives 2 and 1 ms gives 1, so the text does not
  // promise 0 seconds while a pause still runs.
  if (const int64_t wait = throttle.wait_ms(s.admin); wait > 0) {
    trace.dotrace("server change refused while paused : " + s.admin + " from " + req.remote_addr);
    return refuse("Too many failed logons, try again in " + std::to_string((wait + 999) / 1000) + " seconds", 429);
  }
  core::WorkTable grid;
  Docmd1Result r;
  {
    const AdminCredentials c(s, to);
    r = client.docmd1("C", admin_check_select(s.admin), "", "", "", &grid, &c.cred);
  }
  // A good return code is not enough: the query must also yield a row, or the change is refused.
  if (r.retcode != 0 || grid.cell(0, 0).empty()) {
    // An outage says nothing about the password, so it does not count towards the pause for failed
    // logons.
    if (!is_outage(r.retcode)) throttle.failed(req.remote_addr, s.admin);
    trace.dotrace("server change refused : " + s.admin + " on " + to + " (reply " + std::to_string(r.retcode) + ")");
    return refuse(admin_logon_text(r.retcode), 200);
  }
  throttle.succeeded(s.admin);
  trace.dotrace("server change " + s.admin + " from " + s.server + " to " + to);
  // The server must change before load_admin_lists, which takes its credentials from s.server. It
  // must also enter the verified list, or admin_page would answer the next request with 403.
  s.server = to;
  s.lastrc = r.retcode;
  if (std::find(s.verified.begin(), s.verified.end(), to) == s.verified.end()) s.verified.push_back(to);
  // What was kept belongs to the old server.
  s.evgrid.reset();
  s.usergrid.reset();
  s.saved_reports.clear();
  load_admin_lists(client, trace, s);
  return see_other(admin_menu_href(s.func));
}

}  // namespace

const AdminMenuEntry* admin_menu_entry(int tag) {
  for (const auto& e : admin_entries())
    if (e.tag == tag) return &e;
  return nullptr;
}

std::string admin_menu_href(int tag) {
  const AdminMenuEntry* e = admin_menu_entry(tag);
  if (!e) return "/home";
  switch (e->page) {
    case Page::Grid: return "/grid?tag=" + std::to_string(tag);
    case Page::History: return "/history";
    case Page::VmHistory: return "/vmhistory";
    case Page::Messages: return "/messages/" + std::to_string(e->def);
    case Page::DailyReports: return "/reports/daily";
    case Page::SavedReports: return "/reports/saved";
  }
  return "/home";
}

// Reads both lists from the session's current server. The table is reused for the second query, so
// the nodes are copied out first, and its tag serves as the row count.
void load_admin_lists(const PortalClient& client, PortalTrace& trace, Session& s) {
  const AdminCredentials c(s, s.server);
  core::WorkTable t;
  trace.dotrace("101 loadnodecombo start");
  Docmd1Result r = client.docmd1("S", "select node_name from nodes", "", "", "", &t, &c.cred);
  const bool nodes_read = is_rows_answer(r.retcode);
  s.nodelist = r.retcode == 0 ? first_cells(t, t.tag()) : std::vector<std::string>{};
  // The node query asks for no order, unlike the schedule query, so the names are sorted here.
  std::sort(s.nodelist.begin(), s.nodelist.end());
  trace.dotrace("101 loadnodecombo ended");
  trace.dotrace("101 loadschedcombo start");
  r = client.docmd1("S", "select schedule_name from client_schedules order by schedule_name", "", "", "", &t, &c.cred);
  s.schedlist = r.retcode == 0 ? first_cells(t, t.tag()) : std::vector<std::string>{};
  trace.dotrace("101 loadschedcombo ended");
  // Lists that got no answer are asked again on the next page.
  s.lists_read = nodes_read && is_rows_answer(r.retcode);
}

std::string server_form(const Session& s, const std::vector<std::string>& servers) {
  std::vector<std::string> sorted = servers;
  std::sort(sorted.begin(), sorted.end());
  std::string h = "<form class=\"selectors servers\" method=\"post\" action=\"/server\"><input type=\"hidden\" "
                  "name=\"token\" value=\"" + html_escape(s.token) + "\"><label>Select server <select name=\"server\" "
                  "data-autosubmit>";
  for (const auto& n : sorted)
    h += "<option" + std::string(n == s.server ? " selected" : "") + " value=\"" + html_escape(n) + "\">" +
         html_escape(n) + "</option>";
  h += "</select></label><noscript><button type=\"submit\">Change</button></noscript></form>";
  return h;
}

// Must be kept in step with admin_page, whose last branch takes any remaining path for a messages
// path and cuts off its first ten characters.
bool is_admin_page_path(const std::string& path) {
  return path == "/grid" || path == "/history" || path == "/vmhistory" || path == "/server" ||
         path == "/reports/daily" || path == "/reports/saved" || path.rfind("/messages/", 0) == 0 ||
         path.rfind("/reports/daily/", 0) == 0 || path.rfind("/reports/saved/", 0) == 0;
}

WebResponse admin_page(const PortalClient& client, PortalTrace& trace, LogonThrottle& throttle, Session& s,
                       const std::vector<std::string>& servers, const WebRequest& req, PageParts page) {
  // Comes before all dispatching, so no handler sends the session's password to a server that has
  // not accepted it.
  if (std::find(s.verified.begin(), s.verified.end(), s.server) == s.verified.end()) {
    trace.dotrace("request refused : " + s.admin + " was not verified on " + s.server);
    return plain_status(403, "Forbidden\n");
  }
  const std::string& path = req.path;
  if (path == "/server") {
    if (req.method != "POST") return see_other("/home");
    return change_server(client, trace, throttle, s, servers, req, page);
  }
  if (req.method != "GET") return plain_status(404, "Not found\n");
  // Reports open in a tab of their own, without the portal's frame.
  if (path.rfind("/reports/daily/", 0) == 0) {
    // The prefix is 15 characters long. "/reports/daily/3/1" leaves "3/1", so row 3 and column 1,
    // and column 1 selects sub-command A.
    const std::string rest = path.substr(15);
    const size_t slash = rest.find('/');
    const int row = slash == std::string::npos ? -1 : small_number(std::string_view(rest).substr(0, slash));
    const int col = slash == std::string::npos ? -1 : small_number(std::string_view(rest).substr(slash + 1));
    // Without a kept grid, for example after a server change, the name stays empty and the link
    // gives a 404.
    const std::string name = s.usergrid ? daily_report_name(*s.usergrid, row, col) : std::string();
    if (name.empty()) return report_missing(page);
    return fetched_report(client, trace, s, col == 1 ? "A" : "J", name, page);
  }
  if (path.rfind("/reports/saved/", 0) == 0) {
    const int i = small_number(std::string_view(path).substr(15));
    // The test for a negative index must come before the cast, which would turn -1 into a huge
    // number.
    if (i < 0 || static_cast<size_t>(i) >= s.saved_reports.size()) return report_missing(page);
    return fetched_report(client, trace, s, "F", s.saved_reports[static_cast<size_t>(i)], page);
  }
  if (!s.lists_read) load_admin_lists(client, trace, s);
  // This assigns the content, while the handlers below append to it, so the form always stands
  // above their tables.
  page.content_html = server_form(s, servers);
  if (path == "/grid") return grid_page(client, trace, s, req, page);
  if (path == "/history") return history_page(client, trace, s, req, page);
  if (path == "/vmhistory") return vmhistory_page(client, trace, s, page);
  if (path == "/reports/daily") return daily_list_page(client, trace, s, page);
  if (path == "/reports/saved") return saved_list_page(client, s, page);
  return messages_page(client, trace, s, small_number(std::string_view(path).substr(10)), page);
}

}  // namespace qorv::portals
