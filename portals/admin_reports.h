// The administrator's report lists and the answer that carries one report: the daily list (the
// server's reports and the consolidated ones), the saved report files, and how each file goes to
// the browser. The browser names a report only by its place in the list the session holds.
#pragma once
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/work_table.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"

namespace qorv::portals {

// Rows of the daily list below its title row.
constexpr int kDailyListRows = 39;

// The daily list of a grid of get_dailyreplist: a title row and at most 39 rows; a cell whose
// report name is empty is plain text.
std::string render_daily_list(const core::WorkTable& usergrid);
// The file name behind a cell of the daily list (row 1..39, column 0 or 1), empty when none.
std::string daily_report_name(const core::WorkTable& usergrid, int row, int col);

// The names of the saved report list (one a line of the O/P text), empty lines dropped.
std::vector<std::string> saved_report_names(std::string_view text);
std::string render_saved_list(const std::vector<std::string>& names);

// A report's bytes as the browser gets them: HTML in a sandbox of its own origin, the other
// kinds as downloads under a plain file name. "OK" (what the collector sends for a missing file)
// and an empty answer are no report.
bool is_report(std::string_view bytes);
WebResponse report_response(const std::string& name, std::string bytes);
// The same with a body that is read while it is sent.
WebResponse report_response(const std::string& name, std::shared_ptr<BodyStream> body);

// A report larger than this goes on to the browser while it arrives from the collector.
constexpr size_t kStreamedReport = 1u << 20;

// The report `name` fetched from the collector (X, Z, sub, name) as the browser gets it, or
// nullopt when there is none (traced "report not found"). Its first bytes decide before any is
// sent: the reply code, "OK" and an empty answer are checked on them. A report larger than
// kStreamedReport goes on as it arrives, its exchange with the collector read to the end by a
// thread of its own whatever the browser's pace; should the collector's answer end early then, the browser's
// answer ends short of its announced length (its connection closes) and it is traced.
std::optional<WebResponse> fetch_report(const PortalClient& client, PortalTrace& trace, const RequestCredentials& cred,
                                        const char* sub, const std::string& name);
// The name with everything but letters, digits, ".", "_" and "-" as "_".
std::string plain_file_name(std::string_view name);

}  // namespace qorv::portals
