// The schedule list, its file and the scheduler's check.
#include "reporting/report_schedule.h"

#include <cstdio>
#include <exception>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/nodes/file_names.h"
#include "core/records/record_lists.h"
#include "core/text/tsm_numbers.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "reporting/report_worker.h"

namespace qorv::reporting {

namespace {

// Each pattern is listed on its own, so the order here decides the list's order by extension
// before any file name counts.
constexpr const char* kPatterns[] = {"*.re1", "*.rea", "*.reb"};

// List entries keep the Windows-1252 name, and only the path for opening the file is converted to
// UTF-8. Nothing is put between the two parts, so the folder has to end with its separator.
std::string disk(const std::string& folder, const std::string& name) {
  return folder + platform::cp1252_to_utf8(name);
}

}  // namespace

// Fifteen significant digits leave ten decimals for a five-digit day number: 46372 + 7/24 becomes
// 46372.2916666667, well below a second of error. A whole day such as 46372 prints without any
// separator.
std::string schedule_time_text(platform::TDateTime t) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.15g", t);
  std::string s = buf;
  const char sep = platform::format_settings().decimal_separator;
  for (char& c : s)
    if (c == '.') c = sep;
  return s;
}

void ScheduleList::rebuild(const std::string& folder, platform::TDateTime now) {
  // The new list is built aside and moved in under the lock at the end, so reading the job files
  // does not hold up other callers, and they see either the whole old list or the whole new one.
  std::vector<ScheduleEntry> fresh;
  const auto& fs = platform::format_settings();
  for (const char* pattern : kPatterns) {
    for (const auto& name : core::list_matching_files(folder + pattern)) {
      // The try sits inside the loop so that a job file that throws costs only its own entry.
      try {
        const auto job = load_job_file(disk(folder, name));
        if (!job) {
          core::trace("104 Rebuildschedctrl cannot read " + name, true);
          continue;
        }
        std::string why;
        const auto s = parse_schedule(job->value("SCHED"), &why);
        if (!s) {
          core::trace("104 Rebuildschedctrl skips " + name + " : " + why, true);
          continue;
        }
        // An unscheduled job is a normal case, so it is left out without an error-log line.
        if (!s->scheduled()) continue;
        const platform::TDateTime next = next_run(*s, now);
        fresh.push_back({name, schedule_time_text(next), job_kind_of(name)});
        core::trace("Rebuildschedctrl calculated " + platform::format_stamp(next, fs) + " for " + name);
      } catch (const std::exception& e) {
        core::trace("104 Rebuildschedctrl skips " + name + " : " + e.what(), true);
      }
    }
  }
  std::lock_guard<std::mutex> lock(mu_);
  list_ = std::move(fresh);
}

std::vector<std::string> ScheduleList::lines() const {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> out;
  for (const auto& e : list_) {
    out.push_back(e.name);
    out.push_back(e.time);
  }
  return out;
}

void ScheduleList::set_lines(const std::vector<std::string>& lines) {
  std::vector<ScheduleEntry> l;
  // Testing i + 1 avoids size() - 1, which would wrap round on an empty list. With three lines, i
  // = 0 takes a pair and i = 2 ends the loop.
  for (size_t i = 0; i + 1 < lines.size(); i += 2) l.push_back({lines[i], lines[i + 1], JobKind::None});
  std::lock_guard<std::mutex> lock(mu_);
  list_ = std::move(l);
}

std::vector<ScheduleEntry> ScheduleList::entries() const {
  std::lock_guard<std::mutex> lock(mu_);
  return list_;
}

std::vector<DueJob> ScheduleList::take_due(const std::string& folder, platform::TDateTime now) {
  std::vector<DueJob> due;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& e : list_) {
    if (e.name.size() < 2 || e.time.size() < 2 || e.kind == JobKind::None) continue;
    // The comparison is strict: a job set for exactly now waits for the next check.
    if (!(now > core::mystrtofloat(e.time))) continue;
    // The file is read again here, so a job edited since the rebuild runs with its present
    // contents. The list stays locked during the read.
    const auto job = load_job_file(disk(folder, e.name));
    if (!job) continue;  // gone: it leaves the list at the next rebuild
    const auto s = parse_schedule(job->value("SCHED"));
    // A job changed meanwhile to no schedule still runs this once; the rebuild drops it.
    if (s && s->scheduled()) e.time = schedule_time_text(next_run(*s, now + platform::kOneSecond));
    due.push_back({e.name, e.kind, *job});
  }
  return due;
}

ScheduleList& schedule_list() {
  static ScheduleList l;
  return l;
}

void rebuildschedctrl() {
  // The worker, the start-up and the command server rebuild: one at a time, list and file alike.
  static std::mutex one_at_a_time;
  // Held over the rebuild and the save, so an older list cannot be written over a newer one. The
  // list's own mutex is taken inside this one, never the other way round in this code.
  std::lock_guard<std::mutex> lock(one_at_a_time);
  core::trace("104 Entering rebuildschedctrl");
  const std::string& dp = core::env().datapath;
  schedule_list().rebuild(dp, platform::now());
  std::string err;
  // A failed save is only logged; the list in memory stays rebuilt and in use.
  if (!platform::save_file_atomic(dp + kScheduleFile, core::join_text_lines(schedule_list().lines()), &err))
    core::trace("104 Rebuildschedctrl cannot save schedctrl.txt : " + err, true);
  core::trace("104 Leaving rebuildschedctrl");
}

void load_schedctrl() {
  const auto text = platform::read_file(core::env().datapath + kScheduleFile);
  // Without a saved file the list stays as it is. Loaded entries carry no kind, so none can run
  // before a rebuild.
  if (text) schedule_list().set_lines(core::split_text_lines(*text));
}

void free_schedctrl() { schedule_list().set_lines({}); }

std::string schedctrl_text() { return core::join_text_lines(schedule_list().lines()); }

void checkschedjobs() {
  core::trace("104 Entering checkschedjobs");
  auto due = schedule_list().take_due(core::env().datapath, platform::now());
  ReportWorker& w = report_worker();
  // Every hourly run starts and ends, with or without due jobs.
  core::trace("104 Schedthread starting");
  for (auto& d : due) {
    // The text is made before the lambda takes d, because the move may leave d.name empty.
    const std::string what = "Scheduled job " + d.name;
    w.post(what, [d = std::move(d)] {
      core::trace("104 Running scheduled job " + d.name);
      run_job(d.kind, d.job);
    });
  }
  // The rebuild is posted after the jobs and traces the end itself. When the post is refused its
  // lambda does not run, so the end is traced here instead.
  if (!w.post("Schedthread rebuild", [] {
        rebuildschedctrl();
        core::trace("104 Schedthread ending");
      }))
    core::trace("104 Schedthread ending");  // no worker: nothing ran
  core::trace("104 Leaving checkschedjobs");
}

}  // namespace qorv::reporting
