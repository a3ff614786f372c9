// A report job: the KEY=VALUE lines of a job text or job file, its comma lists and numbers, its
// SCHED with the next run it gives, and the job-file names with their kinds.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tdatetime.h"

namespace qorv::reporting {

// The kind a job file's extension gives: ".re1" trend, ".rea" and ".reb" analysis.
enum class JobKind { None = 0, Trend = 1, Analysis = 2 };

class ReportJob {
 public:
  ReportJob() = default;
  explicit ReportJob(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  // The rest of the first line whose text before its first "=" equals key without regard to
  // case, not trimmed; empty when there is none.
  std::string value(std::string_view key) const;
  // The value read as a comma text (commas, blanks and control characters separate; quoted
  // items keep them).
  std::vector<std::string> list(std::string_view key) const;
  // The value as a whole number (optional sign, decimal or "$" hexadecimal, blanks around it
  // allowed); nullopt when it is empty or no number.
  std::optional<int> number(std::string_view key) const;
  int number_or(std::string_view key, int fallback) const;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

// A whole number as the job keys read them (see ReportJob::number).
std::optional<int> job_number(std::string_view text);

// The lines of a job text (LF, CR LF or CR ends a line).
ReportJob job_from_text(std::string_view text);
// A job file read whole: Windows-1252 text, or Unicode when it begins with a UTF-8 or UTF-16
// byte-order mark (converted to Windows-1252). nullopt when the file is absent or unreadable.
std::optional<ReportJob> load_job_file(const std::string& path);

// The kind of a job file's name by its extension, without regard to case.
JobKind job_kind_of(std::string_view name);
// A name a job file may have: one plain name (no folder part, no control character, not
// beginning with ".") with a job extension.
bool is_job_file_name(std::string_view name);

// The SCHED parts: A type (1 monthly, 2 weekly, 3 daily), B day of the month, C weekday
// (0 Monday .. 6 Sunday), D hour.
struct Schedule {
  int type = 0;
  int day = 0;
  int weekday = 0;
  int hour = 0;
  bool scheduled() const { return type >= 1 && type <= 3; }
};

// Reads a SCHED value. A job whose type is not 1 to 3 is unscheduled (type 0, no error). A
// scheduled job needs an hour 0..23 and, by its type, a day 1..31 or a weekday 0..6; a part
// that is missing, no number or out of range gives nullopt with the reason in *why.
std::optional<Schedule> parse_schedule(std::string_view sched, std::string* why = nullptr);

// The next run of a scheduled job at or after now (a run exactly at now is still to come):
// monthly on the day (the month's last day when it is shorter), weekly on the weekday, daily;
// always on the full hour.
platform::TDateTime next_run(const Schedule& s, platform::TDateTime now);

}  // namespace qorv::reporting
