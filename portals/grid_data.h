// Filling a page's work table for one grid definition: the definition's select completed by the
// portal, or a builder that combines answers and marks cells with colour tags. In the customer
// portal every request is limited to the customer's domains and nodes, and every value that
// reaches a select or a command is checked here again and quoted.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/work_table.h"
#include "portals/portal_client.h"
#include "portals/portal_kind.h"

namespace qorv::portals {

class PortalTrace;

// Colour tags a builder puts in a cell's object.
enum CellTag : int { kTagGreen = 1, kTagYellow = 2, kTagRed = 3, kTagBlue = 4 };

// What a fill needs: how to ask the collector, and (customer portal) the session's lists.
struct GridContext {
  PortalKind kind = PortalKind::Customer;
  // One request: command, p1, p2; rows and text replies fill the table.
  std::function<Docmd1Result(std::string_view, std::string_view, std::string_view, core::WorkTable*)> ask;
  PortalTrace* trace = nullptr;
  std::vector<std::string> domains;   // normalised (normalise_domains)
  std::vector<std::string> nodelist;  // the customer's nodes
  // The first reply code of a request that got no answer (outage_text.h); 0 while every
  // request answered. Shared by the copies of a context.
  std::shared_ptr<int32_t> failure = std::make_shared<int32_t>(0);
};

// The code of the fill's first request without an answer, 0 when all answered.
inline int32_t grid_failure(const GridContext& ctx) { return ctx.failure ? *ctx.failure : 0; }

// A context whose requests go through `client` with the session's part of the request.
// `session` must live as long as the context is used.
GridContext grid_context(PortalKind kind, const PortalClient& client, const RequestCredentials* session,
                         PortalTrace* trace);

// Every "'" doubled: the one way text goes into an SQL string literal.
std::string sql_escape(std::string_view text);
// A TSM object name: letters, digits and . _ + & -, 1 to 64 characters.
bool valid_tsm_name(std::string_view name);
// The domain text of a customer entry: split at commas and blanks, trimmed, upper-cased; names
// that are no TSM names are traced and dropped; each name once.
std::vector<std::string> normalise_domains(std::string_view text, PortalTrace* trace);
// The day counts of the day selector.
const std::vector<std::string>& day_choices();
bool valid_days(std::string_view days);

// 'D1','D2' (each name quoted) for SQL lists; '' without domains.
std::string domlist(const std::vector<std::string>& domains);
// The customer's node set as a sub-select.
std::string domset(const std::vector<std::string>& domains);

// Fills `grid` for definition f; node and days are the selectors' texts (already the
// canonical values). Returns the builder's or the request's row count; 0 when a value fails its
// check, and then nothing is sent.
int getgriddata(const GridContext& ctx, int f, core::WorkTable& grid, std::string_view node, std::string_view days);

// The 30-day schedule history: 32 columns, row 0 the day numbers in columns 2..31, then one row
// per schedule and node (customer: only the session's nodes).
int buildevgrid30(const GridContext& ctx, core::WorkTable& grid);
// The 30-day VM history: 31 columns, row 0 the day numbers, then one row per VM (customer: only
// VMs backed up by the session's nodes).
int buildvmevgrid30(const GridContext& ctx, core::WorkTable& grid);

// The administrator's report lists: 4 columns x 40 rows; columns 0 and 2 the server's list (date
// and file), 1 and 3 the consolidated list.
int get_dailyreplist(const GridContext& ctx, core::WorkTable& grid);

// The colour tag of an event status ("Pending" only in the administrator portal).
int status_tag(std::string_view status, bool with_pending);

}  // namespace qorv::portals
