// The saved reports of a server: "daily_report_" + yyyyMMddhhmm + ".htm" in its folder and the
// list of them, daily_report_list.txt (newest first, at most 36 lines).
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tdatetime.h"
#include "reporting/report_lines.h"

namespace qorv::reporting {

inline constexpr const char* kReportListFile = "daily_report_list.txt";
inline constexpr size_t kReportListKeep = 35;  // lines kept before the new one goes on top

// "daily_report_202612160605.htm" for the local time (another prefix: the same with it).
std::string report_file_name(platform::TDateTime t, std::string_view prefix = "daily_report_");
// True for exactly prefix + 12 digits + ".htm", or with "_2" to "_99" before ".htm" (a later
// report of the same minute).
bool is_report_file_name(std::string_view name, std::string_view prefix = "daily_report_");

// Which saved reports a folder keeps: the list's file name and the reports' prefix.
struct SavedReports {
  const char* list_file = kReportListFile;
  const char* prefix = "daily_report_";
};

// Saves the report lines under the file name of `now` in serverdir (trailing "/") and puts its
// line at the top of the list; when a file or a line of the list has that name already (a second
// report in the minute), under the first free of name + "_2" ... "_99". Lines beyond 35 are dropped first, each one's report deleted
// unless a kept line (or the new report) names it; a line that names anything but a report of
// this folder is dropped without deleting. The file name, or empty with *error set.
std::string save_report(const std::string& serverdir, const std::vector<std::string>& lines, platform::TDateTime now,
                        std::string* error, const SavedReports& kind = {});
std::string save_report(const std::string& serverdir, const ReportList& lines, platform::TDateTime now,
                        std::string* error, const SavedReports& kind = {});

// Makes the report's file at path (its text written whole); false with *error set.
using ReportFileWrite = std::function<bool(const std::string& path, std::string* error)>;
// save_report for a report whose file `write` makes (one written in pieces as it was built).
std::string save_report_written(const std::string& serverdir, platform::TDateTime now, std::string* error,
                                const SavedReports& kind, const ReportFileWrite& write);

// Lines as the saved files hold them: each followed by CR LF (line feeds inside an entry stay).
std::string file_text(const std::vector<std::string>& lines);
std::string file_text(const ReportList& lines);

}  // namespace qorv::reporting
