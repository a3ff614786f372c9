// The customer portal's "Graphics" pages: "Node history" (/charts/node) and "Session timing
// summary" (/charts/sessions), whose pictures come from the session-checked routes
// /charts/node.svg and /charts/sessions.svg, drawn in memory for each request.
#pragma once
#include <string>

#include "platform/tdatetime.h"
#include "portals/html_page.h"

namespace qorv::portals {

class PortalClient;
class PortalTrace;
struct Session;
struct WebRequest;

bool is_chart_path(const std::string& path);
// The menu's route of Tag 21 or 22.
std::string chart_href(int tag);

// Builds the page, or for a picture route its SVG into *svg, and returns the HTTP status. A node
// that is not one of the session's nodes, or a period or chart outside its choices, gives 400
// and nothing is sent to the collector.
int chart_route(const PortalClient& client, PortalTrace& trace, Session& s, const WebRequest& req, PageParts& page,
                std::string* svg, platform::TDateTime now);

}  // namespace qorv::portals
