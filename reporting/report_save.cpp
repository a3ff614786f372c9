/*
 * Saves a report under a name made from its minute and keeps the folder's list of saved reports in
 * step. Both save_report forms turn their lines into CR LF text and end in save_report_written,
 * which reads the list, picks a free name, trims old entries with their files, writes the report
 * and then the list. The list comes last, so a report that could not be written gets no line.
 */
#include "reporting/report_save.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "core/records/record_lists.h"
#include "platform/file_store.h"
#include "platform/text/format_settings.h"

namespace qorv::reporting {

namespace {
constexpr char kSep = '\xA4';  // "¤" in Windows-1252

// A line without the separator gives an empty name, which fails is_report_file_name, so trimming
// drops such a line without deleting a file.
std::string listed_name(const std::string& line) {
  const size_t p = line.find(kSep);
  return p == std::string::npos ? std::string() : line.substr(p + 1);
}
}  // namespace

std::string report_file_name(platform::TDateTime t, std::string_view prefix) {
  return std::string(prefix) + platform::format_datetime("yyyymmddhhnn", t, platform::format_settings()) + ".htm";
}

bool is_report_file_name(std::string_view name, std::string_view prefix) {
  const std::string_view head = prefix;
  constexpr std::string_view tail = ".htm";
  // Checked first so that prefix and ending cannot overlap and the cuts below stay in range; with
  // the default prefix the shortest name has 13 + 12 + 4 = 29 characters.
  if (name.size() < head.size() + 12 + tail.size()) return false;
  if (name.substr(0, head.size()) != head || name.substr(name.size() - tail.size()) != tail) return false;
  const std::string_view stamp = name.substr(head.size(), name.size() - head.size() - tail.size());
  auto digits = [](std::string_view s) {
    // The cast matters: isdigit is undefined for negative char values, which bytes above 127 can
    // be.
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char ch) { return std::isdigit(static_cast<unsigned char>(ch)) != 0; });
  };
  if (stamp.size() == 12) return digits(stamp);
  // A later report of the same minute: "_2" to "_99" after the minute.
  if (stamp.size() < 14 || stamp.size() > 15 || stamp[12] != '_' || stamp[13] == '0') return false;
  return digits(stamp.substr(0, 12)) && digits(stamp.substr(13));
}

namespace {
template <class Lines>
std::string crlf_text(const Lines& lines) {
  size_t n = 0;
  for (std::string_view l : lines) n += l.size() + 2;
  std::string out;
  out.reserve(n);
  for (std::string_view l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}
}  // namespace

std::string file_text(const std::vector<std::string>& lines) { return crlf_text(lines); }
std::string file_text(const ReportList& lines) {
  std::string scratch;
  const std::string_view text = lines.file_text(scratch);
  return scratch.empty() ? std::string(text) : scratch;
}

std::string save_report_written(const std::string& serverdir, platform::TDateTime now, std::string* error,
                                const SavedReports& kind, const ReportFileWrite& write) {
  std::vector<std::string> list;
  const std::string listpath = serverdir + kind.list_file;
  // No list file means an empty list. One that cannot be read ends the save here, before it could
  // be replaced by a list holding just the new line.
  if (platform::file_exists(listpath)) {
    auto bytes = platform::read_file(listpath, static_cast<size_t>(-1), error);
    if (!bytes) return {};
    list = core::split_text_lines(*bytes);
  }
  // A second report of the same minute gets a free name of its own, so that each listed name
  // stays the name of its own report.
  const std::string minute = report_file_name(now, kind.prefix);
  std::string name = minute;
  // A file without a line and a line without a file both make a name taken.
  auto taken = [&](const std::string& n) {
    return platform::file_exists(serverdir + n) ||
           std::any_of(list.begin(), list.end(), [&](const std::string& l) { return listed_name(l) == n; });
  };
  for (int k = 2; taken(name); ++k) {
    if (k > 99) {
      if (error) *error = "no free file name for another report in this minute";
      return {};
    }
    // The 4 cuts off ".htm": the second report of 06:05 becomes "..._2.htm". "_99" is the last
    // name tried before the error.
    name = minute.substr(0, minute.size() - 4) + "_" + std::to_string(k) + ".htm";
  }
  // The oldest lines are at the end: of 40 lines five go, 35 stay, and the new one makes 36.
  while (list.size() > kReportListKeep) {
    const std::string gone = listed_name(list.back());
    list.pop_back();
    if (!is_report_file_name(gone, kind.prefix) || gone == name) continue;
    // The line is already popped, so a match here is another, kept line that still needs the file.
    if (std::any_of(list.begin(), list.end(), [&](const std::string& l) { return listed_name(l) == gone; })) continue;
    std::error_code ec;
    // A file that cannot be deleted does not stop the save.
    std::filesystem::remove(serverdir + gone, ec);
  }
  if (!write(serverdir + name, error)) return {};
  list.insert(list.begin(), platform::format_stamp(now, platform::format_settings()) + kSep + name);
  if (!platform::save_file_atomic(listpath, file_text(list), error)) return {};
  return name;
}

namespace {
// save_report with the report's file text.
std::string save_report_text(const std::string& serverdir, std::string_view text, platform::TDateTime now,
                             std::string* error, const SavedReports& kind) {
  // The lambda copies the view, not the characters; they belong to the caller and must last until
  // this call returns.
  return save_report_written(serverdir, now, error, kind, [text](const std::string& path, std::string* err) {
    return platform::save_file_atomic(path, text, err);
  });
}
}  // namespace

std::string save_report(const std::string& serverdir, const std::vector<std::string>& lines, platform::TDateTime now,
                        std::string* error, const SavedReports& kind) {
  return save_report_text(serverdir, file_text(lines), now, error, kind);
}

std::string save_report(const std::string& serverdir, const ReportList& lines, platform::TDateTime now,
                        std::string* error, const SavedReports& kind) {
  // The full report is the run's line store as it stands: saved without a copy.
  std::string scratch;
  return save_report_text(serverdir, lines.file_text(scratch), now, error, kind);
}

}  // namespace qorv::reporting
