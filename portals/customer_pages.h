// The customer portal's pages after logon: the grid pages of the menu, the 30-day schedule
// history with its filter and the 30-day VM history. Every browser value is checked against the
// session's own lists, and the canonical value is what the collector gets.
#pragma once
#include <cstdint>
#include <string>

#include "portals/html_page.h"

namespace qorv::portals {

class PortalClient;
class PortalTrace;
struct Session;
struct WebRequest;

// What a menu Tag shows.
struct CustomerMenuEntry {
  int tag = 0;
  enum class Page { Grid, History, VmHistory, Chart } page = Page::Grid;
  int def = -1;  // the grid definition of a grid page
  bool node = false, period = false, days = false;  // its selectors
};
const CustomerMenuEntry* customer_menu_entry(int tag);

// The session's checked domains and its node and schedule lists, asked of the collector at
// logon (the customer's server, stored administrator). Returns 0, or the reply code of a select
// that got no answer (an empty list would refuse the customer's own nodes for the session).
int32_t load_customer_lists(const PortalClient& client, PortalTrace& trace, Session& s, const std::string& domain_text);

// The paths served here.
bool is_customer_page_path(const std::string& path);

// Builds the page of `req` for a logged-on session into `page` and returns its HTTP status; a
// value outside the session's lists gives 400 and nothing is sent to the collector.
int customer_page(const PortalClient& client, PortalTrace& trace, Session& s, const WebRequest& req, PageParts& page);

}  // namespace qorv::portals
