// The report scheduler: the schedule list of every scheduled job file with its next run
// (`schedctrl.txt`), its rebuild, and the hourly check that queues the due jobs on the report worker.
#pragma once
#include <mutex>
#include <string>
#include <vector>

#include "platform/tdatetime.h"
#include "reporting/report_job.h"

namespace qorv::reporting {

inline constexpr const char* kScheduleFile = "schedctrl.txt";

struct ScheduleEntry {
  std::string name;  // the job file's name (Windows-1252), no folder part
  std::string time;  // the next run as a decimal TDateTime text
  JobKind kind = JobKind::None;  // None until a rebuild gave it
};

// A due job taken off the list for a run.
struct DueJob {
  std::string name;
  JobKind kind = JobKind::None;
  ReportJob job;
};

class ScheduleList {
 public:
  // Empties the list, then adds every scheduled job file of the folder (".re1", then ".rea" and
  // ".reb", each in name order, extensions without regard to case) with its next run after now.
  // A job file whose SCHED cannot be used is left out with an error-log line.
  void rebuild(const std::string& folder, platform::TDateTime now);
  // The list as lines, two per job (name, next run).
  std::vector<std::string> lines() const;
  // Replaces the list by the lines of a saved list (no kinds); a last odd line is dropped.
  void set_lines(const std::vector<std::string>& lines);
  std::vector<ScheduleEntry> entries() const;
  // The jobs whose time has come (now after it) and whose file is still in the folder, read;
  // each entry's time moves on to the job's following run at once, so that a check while they
  // run does not take them again. Entries with a name or time shorter than two characters are
  // skipped, as are kinds unknown (a list not yet rebuilt).
  std::vector<DueJob> take_due(const std::string& folder, platform::TDateTime now);

 private:
  mutable std::mutex mu_;
  std::vector<ScheduleEntry> list_;
};

// A TDateTime as the list writes it, with the locale's decimal separator, and read back.
std::string schedule_time_text(platform::TDateTime t);

// The collector's list, over the data path and the collector's clock.
ScheduleList& schedule_list();
void rebuildschedctrl();   // rebuilt, saved as schedctrl.txt, traced
void load_schedctrl();     // schedctrl.txt when it exists
void free_schedctrl();
// The text that O/G sends: the list's lines, each followed by CR LF.
std::string schedctrl_text();
// The minute-2 check: every due job queued on the report worker, then a rebuild after them.
void checkschedjobs();

}  // namespace qorv::reporting
