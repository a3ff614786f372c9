// What a page shows in place of its rows when the collector or the TSM server did not give an
// answer: a failed request is never shown as an empty, all-clear table.
#pragma once
#include <cstdint>
#include <string>

namespace qorv::portals {

// Reply codes that mean "no answer to the question": the collector not reached or too slow, the
// TSM server not reached or too slow, a request the collector could not run. A select that
// finds nothing (11) and a refusal of the TSM server (53, 137, ...) are answers.
bool is_outage(int32_t rc);
// The reply codes of a select or query that answered: 0, and 11 (nothing found).
bool is_rows_answer(int32_t rc);
// The short line for a failed request of `server` (empty: a request without a server).
std::string outage_text(int32_t rc, const std::string& server);
// The line as HTML, escaped, for the place of the rows.
std::string outage_html(int32_t rc, const std::string& server);

}  // namespace qorv::portals
