/*
 * Turns a logged-on customer's request into page parts and an HTTP status. load_customer_lists has
 * to run first, as it fills the session with the domains, nodes and schedules that later requests
 * are checked against. customer_page then chooses a builder by path. The grid and VM builders
 * fetch their data on each request, while the history builder keeps its grid in the session, so a
 * new filter only redraws it. A failed collector request still gives status 200 with the outage
 * text in the page; 400 is kept for refused values.
 */
#include "portals/customer_pages.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "platform/text/cp1252.h"
#include "portals/chart_pages.h"
#include "portals/admin_pages.h"
#include "portals/grid_data.h"
#include "portals/grid_render.h"
#include "portals/outage_text.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/query_defs.h"
#include "portals/sessions.h"

namespace qorv::portals {

namespace {

using Page = CustomerMenuEntry::Page;

// A function-local static, so the pointers that customer_menu_entry returns stay valid. After the
// page come def, node, period and days: tag 14 passes two false values to reach days. Entries
// without a def keep -1, which is no index.
const std::vector<CustomerMenuEntry>& menu_entries() {
  static const std::vector<CustomerMenuEntry> m = {
      {1, Page::Grid, 10},
      {5, Page::Grid, 3},
      {10, Page::Grid, 15, true},
      {4, Page::Grid, 2},
      {12, Page::Grid, 9},
      {17, Page::Grid, 5},
      {11, Page::Grid, 4},
      {2, Page::Grid, 0},
      {16, Page::Grid, 11, true},
      {3, Page::Grid, 1},
      {13, Page::Grid, 6},
      {14, Page::Grid, 7, false, false, true},
      {15, Page::Grid, 8, false, false, true},
      {6, Page::Grid, 12},
      {18, Page::History},
      {7, Page::Grid, 13},
      {9, Page::Grid, 14},
      {8, Page::VmHistory},
      {21, Page::Chart, -1, true, true},
      {22, Page::Chart, -1, true},
  };
  return m;
}

// One text for each refusal; the parameter's name goes to the trace alone.
const char* kRefused = "This page does not offer that choice.";

// A value the browser sent, as internal text; absent and empty are alike.
std::string param(const WebRequest& r, const char* name, bool* present = nullptr) {
  // `present` tells a missing parameter from one sent empty: an empty days is still put to
  // valid_days, a missing one takes the first choice.
  auto it = r.params.find(name);
  if (present) *present = it != r.params.end();
  return it == r.params.end() ? std::string() : platform::utf8_to_cp1252(it->second);
}

// Works on a copy, so the session's list keeps its order. unique drops only neighbours, so the
// sort must come first: B, A, B gives A, B.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  v.erase(std::unique(v.begin(), v.end()), v.end());
  return v;
}

// The canonical list entry equal to `value` without regard to case, or nothing.
const std::string* member(const std::vector<std::string>& list, const std::string& value) {
  for (const auto& e : list)
    if (platform::same_text(e, value)) return &e;
  return nullptr;
}

// `what` is a fixed word of the code, not the browser's value, so no foreign text enters the
// trace. The result is the status for the caller to return.
int refuse(PortalTrace& trace, const char* what, PageParts& page) {
  trace.dotrace(std::string("request refused : ") + what + " outside the session's choices");
  page.error = kRefused;
  page.content_html.clear();
  page.selectors.clear();
  return 400;
}

// `cred` is passed on by address, so callers keep it in a named local that lives as long as the
// context.
GridContext context_of(const PortalClient& client, PortalTrace& trace, const Session& s,
                       const RequestCredentials& cred) {
  GridContext ctx = grid_context(PortalKind::Customer, client, &cred, &trace);
  ctx.domains = s.domains;
  ctx.nodelist = s.nodelist;
  return ctx;
}

// Skips empty cells, so an empty name never becomes a choice. Order and duplicates stay as the
// collector sent them.
std::vector<std::string> first_column(const core::WorkTable& t, int rows) {
  std::vector<std::string> out;
  for (int r = 0; r < rows; ++r)
    if (!t.cell_view(0, r).empty()) out.emplace_back(t.cell_view(0, r));
  return out;
}

// Checks tag, node and days before it asks the collector, so no refusal can follow a request
// already sent.
int grid_page(const PortalClient& client, PortalTrace& trace, Session& s, const WebRequest& req, PageParts& page) {
  bool has_tag = false;
  const std::string tag_text = param(req, "tag", &has_tag);
  int tag = 0;
  // from_chars stops at the first non-digit, so "1x" would pass as 1 without the test that the
  // whole text was used. Empty text gives an error code; "-1" parses but is in no menu entry.
  const auto [end, ec] = std::from_chars(tag_text.data(), tag_text.data() + tag_text.size(), tag);
  const CustomerMenuEntry* e = ec == std::errc() && end == tag_text.data() + tag_text.size() && tag_text.size() < 4
                                   ? customer_menu_entry(tag) : nullptr;
  // The kind is tested too: tag 18 is in the table, but its def of -1 would index qrec below.
  if (!e || e->page != Page::Grid) return refuse(trace, "tag", page);

  const std::vector<std::string> nodes = sorted(s.nodelist);
  bool has_node = false;
  const std::string node_in = param(req, "node", &has_node);
  std::string node;
  // Without a node the first of the sorted list is taken: for NODE_B, NODE_A that is NODE_A. With
  // an empty list any named node is refused.
  if (has_node && !node_in.empty()) {
    const std::string* m = member(s.nodelist, node_in);
    if (!m) return refuse(trace, "node", page);
    node = *m;
  } else if (!nodes.empty()) {
    node = nodes.front();
  }
  bool has_days = false;
  const std::string days_in = param(req, "days", &has_days);
  // This check must stay ahead of the lookup below, whose result is dereferenced without a test
  // for the end.
  if (has_days && !valid_days(days_in)) return refuse(trace, "days", page);
  const std::string days = has_days ? *std::find(day_choices().begin(), day_choices().end(), days_in) : day_choices().front();

  page.action = "/grid";
  // Sent back with the selectors; without it their request would carry no tag and be refused.
  page.hidden = {{"tag", std::to_string(e->tag)}};
  if (e->node) page.selectors.push_back({"node", "Select node", nodes, node});
  if (e->days) page.selectors.push_back({"days", "Number of days", day_choices(), days});

  // showgengrid
  const RequestCredentials cred{s.server, "", ""};
  const GridContext ctx = context_of(client, trace, s, cred);
  core::WorkTable localgrid;
  // A node named for a page without the node selector is checked above but not passed on.
  getgriddata(ctx, e->def, localgrid, e->node ? node : std::string(), days);
  const tqrec& def = qrec(PortalKind::Customer)[static_cast<size_t>(e->def)];
  if (const int32_t rc = grid_failure(ctx); rc != 0) {
    // The title and the column titles, and in place of the rows what went wrong.
    page.content_html = render_gengrid(def, core::WorkTable(), &trace) + outage_html(rc, s.server);
    return 200;
  }
  page.content_html = render_gengrid(def, localgrid, &trace);
  return 200;
}

int history_page(const PortalClient& client, PortalTrace& trace, Session& s, const WebRequest& req, PageParts& page) {
  bool has_sched = false;
  const std::string sched_in = param(req, "sched", &has_sched);
  std::string sched = kAllSchedules;
  // Schedule names must match exactly, case included, unlike nodes. kAllSchedules is let through
  // first because it need not be in the session's list.
  if (has_sched && sched_in != kAllSchedules) {
    const auto it = std::find(s.schedlist.begin(), s.schedlist.end(), sched_in);
    if (it == s.schedlist.end()) return refuse(trace, "schedule", page);
    sched = *it;
  }
  // From the menu the grid is built anew; a change of the filter redraws the kept one.
  int32_t failed = 0;
  // A filter request with no kept grid builds one too, so below s.evgrid is null only when
  // `failed` is set.
  if (!has_sched || !s.evgrid) {
    const RequestCredentials cred{s.server, "", ""};
    // Filled apart from the session's grid, which is replaced only once the outcome is known.
    auto grid = std::make_shared<core::WorkTable>();
    const GridContext ctx = context_of(client, trace, s, cred);
    buildevgrid30(ctx, *grid);
    failed = grid_failure(ctx);
    // A failed build is not kept: the filter's next change asks again.
    s.evgrid = failed ? nullptr : std::move(grid);
  }
  std::vector<std::string> options{kAllSchedules};
  for (const auto& n : sorted(s.schedlist)) options.push_back(n);
  page.action = "/history";
  page.selectors.push_back({"sched", "Select schedule", options, sched});
  if (failed) {
    // s.evgrid is null here, so the renderer gets a blank table instead.
    core::WorkTable empty;
    empty.set_col_count(32);
    empty.set_row_count(1);
    page.content_html = render_evgrid(empty, sched) + outage_html(failed, s.server);
    return 200;
  }
  page.content_html = render_evgrid(*s.evgrid, sched);
  return 200;
}

// Reads no parameter, so there is nothing to refuse. On failure the outage text follows whatever
// was drawn.
int vmhistory_page(const PortalClient& client, PortalTrace& trace, Session& s, PageParts& page) {
  const RequestCredentials cred{s.server, "", ""};
  core::WorkTable localgrid;
  const GridContext ctx = context_of(client, trace, s, cred);
  buildvmevgrid30(ctx, localgrid);
  page.content_html = render_vmevgrid(localgrid);
  if (const int32_t rc = grid_failure(ctx); rc != 0) page.content_html += outage_html(rc, s.server);
  return 200;
}

}  // namespace

const CustomerMenuEntry* customer_menu_entry(int tag) {
  for (const auto& e : menu_entries())
    if (e.tag == tag) return &e;
  return nullptr;
}

// The switch has no default: a new page kind without a case here would fall through to /page/, as
// unknown tags do. Tag 16 gives /grid?tag=16, tag 18 gives /history.
std::string menu_href(PortalKind kind, int tag) {
  if (kind == PortalKind::Admin) return admin_menu_href(tag);
  if (kind == PortalKind::Customer) {
    if (const CustomerMenuEntry* e = customer_menu_entry(tag)) {
      switch (e->page) {
        case Page::Grid: return "/grid?tag=" + std::to_string(tag);
        case Page::History: return "/history";
        case Page::VmHistory: return "/vmhistory";
        case Page::Chart: return chart_href(tag);
      }
    }
  }
  return "/page/" + std::to_string(tag);
}

// Domains come first, as both selects are built from them. An early return leaves the session
// partly filled, so a non-zero result means the lists cannot be used.
int32_t load_customer_lists(const PortalClient& client, PortalTrace& trace, Session& s, const std::string& domain_text) {
  s.domains = normalise_domains(domain_text, &trace);
  const RequestCredentials cred{s.server, "", ""};
  core::WorkTable t;
  Docmd1Result r = client.docmd1("S", "select node_name from nodes where domain_name in (" + domlist(s.domains) + ")",
                                 "", "", "", &t, &cred);
  if (!is_rows_answer(r.retcode)) return r.retcode;
  // A non-zero code that still counts as an answer gives an empty list, not an error. The names
  // are copied out before `t` is used again.
  s.nodelist = r.retcode == 0 ? first_column(t, t.tag()) : std::vector<std::string>{};
  r = client.docmd1("S", "select schedule_name from client_schedules where domain_name in (" + domlist(s.domains) + ")",
                    "", "", "", &t, &cred);
  if (!is_rows_answer(r.retcode)) return r.retcode;
  s.schedlist = r.retcode == 0 ? first_column(t, t.tag()) : std::vector<std::string>{};
  return 0;
}

bool is_customer_page_path(const std::string& path) {
  return path == "/grid" || path == "/history" || path == "/vmhistory";
}

int customer_page(const PortalClient& client, PortalTrace& trace, Session& s, const WebRequest& req, PageParts& page) {
  if (req.path == "/grid") return grid_page(client, trace, s, req, page);
  if (req.path == "/history") return history_page(client, trace, s, req, page);
  // Takes any other path as the VM history, so callers ask is_customer_page_path first, and a new
  // path must be added in both functions.
  return vmhistory_page(client, trace, s, page);
}

}  // namespace qorv::portals
