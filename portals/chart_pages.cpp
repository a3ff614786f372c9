/*
 * Serves the node and session chart pages and the SVG pictures those pages embed. A page request
 * fills the selectors and writes img links, and each link comes back through chart_route as a
 * request of its own, so its parameters are checked again. Node names are compared and kept in
 * windows-1252 and turn into UTF-8 only inside links.
 */
#include "portals/chart_pages.h"

#include <algorithm>

#include "platform/text/cp1252.h"
#include "portals/node_charts.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/session_chart.h"
#include "portals/sessions.h"

namespace qorv::portals {

namespace {

const char* kNodePage = "/charts/node";
const char* kSessionPage = "/charts/sessions";
const char* kNodeImage = "/charts/node.svg";
const char* kSessionImage = "/charts/sessions.svg";

// An absent parameter and an empty one both give an empty string; only *present tells them apart.
std::string param(const WebRequest& r, const char* name, bool* present) {
  auto it = r.params.find(name);
  *present = it != r.params.end();
  return it == r.params.end() ? std::string() : platform::utf8_to_cp1252(it->second);
}

// Drops whatever the page already holds, so the error stands alone, and returns the status for the
// caller to pass on.
int refuse(PortalTrace& trace, const char* what, PageParts& page) {
  trace.dotrace(std::string("request refused : ") + what + " outside the session's choices");
  page.error = "This page does not offer that choice.";
  page.content_html.clear();
  page.selectors.clear();
  return 400;
}

// Percent-encoded UTF-8 of a query value.
std::string query_value(const std::string& text1252) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The unsigned type keeps c >> 4 within 0..15 for bytes above 127. An e acute (E9 in
  // windows-1252) becomes C3 A9 and leaves as "%C3%A9".
  for (unsigned char c : platform::cp1252_to_utf8(text1252)) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

struct Choice {
  std::string node;
  int period = 0;
  int chart = 0;
};

}  // namespace

bool is_chart_path(const std::string& path) {
  return path == kNodePage || path == kSessionPage || path == kNodeImage || path == kSessionImage;
}

std::string chart_href(int tag) { return tag == 21 ? kNodePage : kSessionPage; }

// Writes *svg only for the two image paths. A path outside the four would be handled as the
// session page, so is_chart_path has to be asked first.
int chart_route(const PortalClient& client, PortalTrace& trace, Session& s, const WebRequest& req, PageParts& page,
                std::string* svg, platform::TDateTime now) {
  const bool node_chart = req.path == kNodePage || req.path == kNodeImage;
  const bool image = req.path == kNodeImage || req.path == kSessionImage;
  std::vector<std::string> nodes = s.nodelist;
  std::sort(nodes.begin(), nodes.end());
  // unique drops only neighbouring duplicates, hence the sort before it; both work on a copy, and
  // the session's list keeps its order.
  nodes.erase(std::unique(nodes.begin(), nodes.end()), nodes.end());

  Choice ch;
  bool has = false;
  const std::string node_in = param(req, "node", &has);
  if (has && !node_in.empty()) {
    const auto it = std::find(nodes.begin(), nodes.end(), node_in);
    if (it == nodes.end()) return refuse(trace, "node", page);
    ch.node = *it;
  } else if (image) {
    // A picture needs an explicit node, while a page without one falls back to the first in sorted
    // order.
    return refuse(trace, "node", page);
  } else if (!nodes.empty()) {
    ch.node = nodes.front();
  }
  if (node_chart) {
    const std::string period_in = param(req, "period", &has);
    // Without the parameter the period stays 0; one that is present but empty still has to pass
    // parse_period.
    if (has) {
      const std::optional<int> p = parse_period(period_in);
      if (!p) return refuse(trace, "period", page);
      ch.period = *p;
    }
  }
  if (req.path == kNodeImage) {
    const std::string chart_in = param(req, "chart", &has);
    // Exactly one digit from 0 to 5: a missing chart has size 0 and is refused, as is "12".
    if (chart_in.size() != 1 || chart_in[0] < '0' || chart_in[0] > '5') return refuse(trace, "chart", page);
    ch.chart = chart_in[0] - '0';
  }

  const RequestCredentials cred{s.server, "", ""};
  if (image) {
    *svg = node_chart ? buildchart(client, trace, cred, ch.chart, period_days(ch.period), ch.node)
                      : buildseschart(client, trace, cred, ch.node, now);
    return 200;
  }

  // showgengraph: the page with its selectors; each picture is its own request.
  page.action = node_chart ? kNodePage : kSessionPage;
  page.selectors.push_back({"node", "Select node", nodes, ch.node});
  if (node_chart) {
    std::vector<std::string> values;
    // The form sends a choice's index, not its label, in line with the selected value taken from
    // ch.period.
    for (size_t i = 0; i < period_choices().size(); ++i) values.push_back(std::to_string(i));
    page.selectors.push_back({"period", "Select period", period_choices(), std::to_string(ch.period)});
    page.option_values["period"] = std::move(values);
  }
  if (ch.node.empty()) {
    page.notice = "No node to show.";
    return 200;
  }
  // After encoding, no quote or ampersand from the node name can reach the src attribute.
  const std::string q = "?node=" + query_value(ch.node);
  if (node_chart) {
    std::string h = "<h2 class=\"title\">" + html_escape(node_history_title(ch.period, ch.node)) + "</h2>";
    h += "<div class=\"charts\">";
    // The link carries the position k, not the table row kNodeChartRows[k]; a position above 5
    // would be refused when its picture is requested.
    for (size_t k = 0; k < kNodeChartRows.size(); ++k) {
      const ChartItem& item = portal_reptab()[static_cast<size_t>(kNodeChartRows[k])];
      h += "<img class=\"chart\" src=\"" + std::string(kNodeImage) + q + "&amp;period=" + std::to_string(ch.period) +
           "&amp;chart=" + std::to_string(k) + "\" width=\"300\" height=\"200\" alt=\"" +
           html_escape(item.title1) + "\">";
    }
    page.content_html = h + "</div>";
  } else {
    page.content_html = "<div class=\"charts\"><img class=\"chart\" src=\"" + std::string(kSessionImage) + q +
                        "\" alt=\"" + html_escape("Session timing summary for " + ch.node) + "\"></div>";
  }
  return 200;
}

}  // namespace qorv::portals
