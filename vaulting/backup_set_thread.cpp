// The backup-set thread and its hourly start check.
#include "vaulting/backup_set_thread.h"

#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <map>

#include "core/base/row_text.h"
#include "core/log/trace.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "core/text/row_text.h"
#include "core/text/work_table.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/format_settings.h"
#include "vaulting/volume_stats.h"

namespace qorv::vaulting {

namespace {

// These words are written to the status file and compared again when it is read back, so they are
// a file format as well as display text. After a change, rows already saved as succeeded would
// count as unfinished and their nodes would be run again.
constexpr const char* kRunning = "Running";
constexpr const char* kSuccess = "Success";
constexpr const char* kFailed = "Failed";
// Must stay well under one minute: start_nodes looks for the start message with begint=-00:01
// after this wait.
constexpr int64_t kAfterCommandMs = 30'000;
constexpr int64_t kAfterStartMs = 35'000;
// Also how often the elapsed and files columns of a running node are refreshed, at best.
constexpr int64_t kCycleMs = 120'000;

// poll_processes reads the columns by position: 0 is the process number, 1 the file count.
constexpr const char* kProcessesSql =
    "select process_num,files_processed from processes where process='GENERATE BACKUPSET'";

bool in_range(int slot) { return slot >= 0 && slot < core::kSlots; }

// Skips leading blanks and reads up to the first character that is not part of the number, so " 42
// x" gives 42. Text without a number, or one too large for int, gives -1, which callers treat as
// "not known". The run file's own "-1" comes back the same way.
int to_int(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  int v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  return ec == std::errc() ? v : -1;
}

// The lines of a file, CR LF or LF; empty when missing.
std::vector<std::string> read_lines(const std::string& path) {
  auto bytes = platform::read_file(path);
  return bytes ? core::split_text_lines(*bytes) : std::vector<std::string>{};
}

// The process number of an ANR0984 line: the text between "Process " and " for GENERATE".
int started_number(const std::string& line) {
  const size_t a = line.find("Process ");
  if (a == std::string::npos) return -1;
  const size_t b = line.find(" for GENERATE", a);
  if (b == std::string::npos) return -1;
  // "Process " is 8 characters long. In "Process 42 for GENERATE" a is 0 and b is 10, so the 2
  // characters from position 8 are taken: "42".
  return to_int(std::string_view(line).substr(a + 8, b - a - 8));
}

// A failed command and a command without output both give an empty list, so callers cannot tell
// "no such message" from "could not ask".
std::vector<std::string> message_rows(VaultTsm& tsm, int slot, const std::string& cmd) {
  std::vector<std::string> out;
  if (tsm.submit(slot, cmd, true, out) != 0) return {};
  std::vector<std::string> rows;
  for (auto& l : out)
    if (!l.empty()) rows.push_back(std::move(l));
  return rows;
}

}  // namespace

// Year and month are joined without padding, so March 2025 gives "20253busetstat.dat". Writer and
// readers must all build the name here, or they would miss each other's files.
std::string busetstat_path(const std::string& serverdir, int year, int month) {
  return fmt::format("{}{}{}busetstat.dat", serverdir, year, month);
}

std::string busetrun_path(const std::string& serverdir, int year, int month) {
  return fmt::format("{}{}{}busetrun.dat", serverdir, year, month);
}

std::string buset_elapsed(platform::TDateTime from, platform::TDateTime to) {
  // TDateTime counts days, so the difference times 1440 is minutes. Rounding keeps a
  // floating-point result such as 94.9999 from showing as 94. A clock set back gives a negative
  // span, which is shown as 00:00.
  long long minutes = std::llround((to - from) * 1440.0);
  if (minutes < 0) minutes = 0;
  const long long days = minutes / 1440;
  const long long hh = (minutes % 1440) / 60;
  const long long mm = minutes % 60;
  // 1.5 days are 2160 minutes: 1 day and 720 minutes over, which prints "1 12:00". 95 minutes
  // print "01:35".
  if (days > 0) return fmt::format("{} {:02}:{:02}", days, hh, mm);
  return fmt::format("{:02}:{:02}", hh, mm);
}

// Needs m in 1..12, as it indexes the month names. Node and device class go into the command
// unquoted, which is why both are checked with plain_tsm_name before this is reached. The
// retention is turned from months into days by 365/12: a whole-number 3 gives 1095 / 12 = 91. A
// toc value outside 0..2 adds no toc option, leaving the choice to the server.
std::string gen_backupset_command(const tbusetrec& r, const std::string& node, int y, int m, int d) {
  const auto& fs = platform::format_settings();
  std::string cmd = fmt::format("gen backupset {} {}_{}_{} dev={} desc='Backupset for {} {}-{}' ret={}", node, y, m, d,
                                r.devclass(), node, fs.short_month_names[static_cast<size_t>(m - 1)], y,
                                r.retention(m) * 365 / 12);
  switch (r.toc()) {
    case 0: cmd += " toc=pref"; break;
    case 1: cmd += " toc=yes"; break;
    case 2: cmd += " toc=no"; break;
    default: break;
  }
  return cmd;
}

// The run.

tbusetthread::tbusetthread(int serv, BusetMode mode, std::string node, std::shared_ptr<VaultTsm> tsm)
    : serv_(serv), mode_(mode), node_(std::move(node)), tsm_(std::move(tsm)) {}

// Sleeps in steps of at most 250 ms so that a stop or terminate is noticed within about a quarter
// of a second, even in the two-minute cycle wait. The last step is shortened to what is left.
bool tbusetthread::pause(int64_t ms) {
  const int64_t step = 250;
  while (ms > 0) {
    if (ending()) return false;
    const int64_t d = ms < step ? ms : step;
    platform::sleep_ms(d);
    ms -= d;
  }
  return !ending();
}

// The caller must hold lock_. The index stays good after the lock is released, because rows are
// only appended once the main loop has begun.
int tbusetthread::find_row(const std::string& node) {
  for (size_t i = 0; i < statgrid_.size(); ++i)
    if (statgrid_[i][0] == node) return static_cast<int>(i);
  return -1;
}

// The caller must hold lock_, which is not recursive, so this must not take it itself. The six
// columns are node, status, start, end, elapsed time and files processed; readers of the status
// file rely on that order.
std::vector<std::string> tbusetthread::status_lines_locked() const {
  std::vector<std::string> out;
  out.reserve(statgrid_.size());
  for (const auto& r : statgrid_) out.push_back(core::row_line({r[0], r[1], r[2], r[3], r[4], r[5]}));
  return out;
}

void tbusetthread::getstatus(std::vector<std::string>& list) const {
  core::trace("108 starting getstatus");
  {
    std::lock_guard l(lock_);
    list = status_lines_locked();
  }
  core::trace("108 ending getstatus");
}

// Saves the table and then the run file, so one call after a change brings both up to date. The
// text is built under the lock and written after it is released, so a slow disk does not hold up
// getstatus. Without a server folder neither file is written.
void tbusetthread::write_status() {
  if (statfile_.empty()) return;
  std::string text;
  {
    std::lock_guard l(lock_);
    for (const auto& line : status_lines_locked()) text += line + "\r\n";
  }
  std::string err;
  if (!platform::save_file_atomic(statfile_, text, &err))
    core::trace("108 backupset status file could not be written : " + err, true);
  write_runfile();
}

void tbusetthread::write_runfile() {
  // While a full run is open: its nodes started in TSM and their process numbers (-1 while
  // not known), so that a restart follows them and starts no node twice.
  if (runfile_.empty()) return;
  std::string text;
  {
    std::lock_guard l(lock_);
    // Only processes still being followed are listed. A node whose process has ended drops out at
    // the next write, and its result is then found in the status file alone.
    for (const auto& s : stat_)
      if (s.busy) text += core::row_line({s.node, std::to_string(s.number)}) + "\r\n";
    for (const auto& n : unknown_) text += core::row_line({n, "-1"}) + "\r\n";
  }
  std::string err;
  if (!platform::save_file_atomic(runfile_, text, &err))
    core::trace("108 backupset run file could not be written : " + err, true);
}

// Only a run that may not be resumed should call this: the file's presence is what makes the next
// full run of the month continue instead of starting over.
void tbusetthread::remove_runfile() {
  if (runfile_.empty()) return;
  std::error_code ec;
  std::filesystem::remove(runfile_, ec);
}

// Joins the two files by node name: the status file gives the rows and their order, the run file
// the process numbers. A row goes back to the node list when it is not "Success" and is either
// missing from the run file or no longer "Running".
void tbusetthread::resume_run() {
  // The run a stop or a kill ended: this month's table as it was, its running processes
  // followed by their numbers, and only the nodes neither succeeded nor started.
  std::map<std::string, int> started;
  {
    core::WorkTable t;
    const int n = core::strlisttogrid(read_lines(runfile_), t);
    for (int i = 0; i < n; ++i) started[std::string(t.cell_view(0, i))] = to_int(t.cell_view(1, i));
  }
  std::vector<Row> grid;
  {
    core::WorkTable t;
    const int n = core::strlisttogrid(read_lines(statfile_), t);
    for (int i = 0; i < n; ++i) {
      Row r;
      for (int c = 0; c < 6; ++c) r[static_cast<size_t>(c)] = std::string(t.cell_view(c, i));
      grid.push_back(std::move(r));
    }
  }
  size_t slot = 0;
  for (size_t i = 0; i < grid.size(); ++i) {
    const Row& r = grid[i];
    if (r[1] == kSuccess) {
      // Sets made before the interruption count too; otherwise a resumed run with nothing left to
      // do would end with zero sets and leave the month open.
      ++sets_made_;
      continue;
    }
    const auto it = started.find(r[0]);
    if (it == started.end() || r[1] != kRunning) {
      nodelist_.push_back(r[0]);
      continue;
    }
    if (it->second < 0 || slot >= stat_.size()) {
      // Its command went out but its process was never known: a second start could make a
      // second set, so the row stays "Running" for the operator.
      core::trace("108 backupset not started again, its process was never identified : " + r[0]);
      unknown_.push_back(r[0]);
      continue;
    }
    ProcessSlot& s = stat_[slot++];
    s.node = r[0];
    s.number = it->second;
    s.busy = true;
    s.row = static_cast<int>(i);
    platform::TDateTime t0 = 0;
    // The saved start time keeps the elapsed column right across a restart. It also sets how far
    // back settle_ended searches when the process ended in the meantime, because seen is still 0.
    // A stamp that cannot be read falls back to the present.
    s.start = platform::parse_datetime_fs(r[2], platform::format_settings(), t0) ? t0 : platform::now();
    core::trace(fmt::format(">>> backupset following process {} of node {} again", s.number, s.node));
  }
  std::lock_guard l(lock_);
  statgrid_ = std::move(grid);
}

// Fills both the nodes to start and the table to show. A full run begins with a fresh table
// holding each listed node; the other modes load this month's file first, so the rows of nodes
// they do not touch survive the next write.
void tbusetthread::build_nodelist(int y, int m) {
  std::vector<Row> grid;
  if (mode_ == BusetMode::Full) {
    if (rec_.all_nodes()) {
      core::WorkTable t;
      const int n = tsm_->query(serv_, "select node_name from nodes where nodetype='CLIENT'", t);
      for (int i = 0; i < n; ++i) nodelist_.emplace_back(t.cell_view(0, i));
    } else if (!dir_.empty()) {
      for (auto& l : read_lines(dir_ + "nodelist.dat"))
        if (!l.empty()) nodelist_.push_back(std::move(l));
    }
    for (const auto& n : nodelist_) grid.push_back(Row{n, "", "", "", "", ""});
  } else {
    std::vector<std::string> lines = read_lines(statfile_);
    core::WorkTable t;
    const int n = core::strlisttogrid(lines, t);
    for (int i = 0; i < n; ++i) {
      Row r;
      for (int c = 0; c < 6; ++c) r[static_cast<size_t>(c)] = std::string(t.cell_view(c, i));
      grid.push_back(std::move(r));
    }
    if (mode_ == BusetMode::OneNode) {
      nodelist_.push_back(node_);
      bool found = false;
      for (const auto& r : grid) found = found || r[0] == node_;
      // A node new to the table gets a row of its own; a known one keeps its row, which
      // start_nodes then reuses.
      if (!found) grid.push_back(Row{node_, "", "", "", "", ""});
    } else {
      // Failed and never started nodes both qualify, and so do rows still marked "Running".
      for (const auto& r : grid)
        if (r[1] != kSuccess) nodelist_.push_back(r[0]);
    }
  }
  (void)y;
  (void)m;
  std::lock_guard l(lock_);
  statgrid_ = std::move(grid);
}

// Collects the numbers of the backup-set processes on the server, including those this run did not
// start, and refreshes the rows of the ones it follows. A row without a valid process number is
// skipped.
void tbusetthread::poll_processes(std::set<int>& running) {
  core::WorkTable t;
  const int n = tsm_->query(serv_, kProcessesSql, t);
  std::vector<std::pair<int, std::string>> files;
  for (int i = 0; i < n; ++i) {
    const int num = to_int(t.cell_view(0, i));
    if (num < 0) continue;
    running.insert(num);
    files.emplace_back(num, std::string(t.cell_view(1, i)));
  }
  const platform::TDateTime now = platform::now();
  // The query is finished before the lock is taken, so getstatus does not wait for the server.
  std::lock_guard l(lock_);
  for (auto& s : stat_) {
    if (!s.busy || !running.count(s.number)) continue;
    s.seen = now;
    if (s.row < 0) continue;
    auto& row = statgrid_[static_cast<size_t>(s.row)];
    row[4] = buset_elapsed(s.start, now);
    for (const auto& [num, f] : files)
      if (num == s.number) row[5] = f;
  }
}

// A followed process missing from the last poll is taken as ended, and the activity log is asked
// how. This must come after poll_processes in the same cycle, since an outdated set would settle
// processes wrongly.
void tbusetthread::settle_ended(const std::set<int>& running) {
  for (auto& s : stat_) {
    if (!s.busy || running.count(s.number)) continue;
    core::trace(">>> backupset ending for node : " + s.node);
    const std::string what = fmt::format("s='Process {} for GENERATE BACKUPSET'", s.number);
    // Ten minutes, and the time since the last poll that saw it running: on a slow server the
    // end lies further back than one cycle, and an end not found would leave the row "Running".
    const long long since = std::llround(std::max(0.0, platform::now() - (s.seen > 0 ? s.seen : s.start)) * 1440.0);
    // A process last seen 2 minutes ago is searched for 10 minutes back, "-00:10"; one last seen
    // 120 minutes ago for 130, "-02:10". The cap of 1439 minutes keeps the value at "-23:59",
    // within hours and minutes.
    const long long back = std::min<long long>(since > 5 ? 10 + since : 10, 23 * 60 + 59);
    const std::string begint = fmt::format("q act begint=-{:02}:{:02} ", back / 60, back % 60);
    std::vector<std::string> rows = message_rows(*tsm_, serv_, begint + what + " msgno=987");
    // Message 986 is asked for only when 987 gave no rows.
    if (rows.empty()) rows = message_rows(*tsm_, serv_, begint + what + " msgno=986");
    const platform::TDateTime now = platform::now();
    {
      std::lock_guard l(lock_);
      if (s.row >= 0 && s.row < static_cast<int>(statgrid_.size())) {
        auto& row = statgrid_[static_cast<size_t>(s.row)];
        if (!rows.empty()) {
          row[1] = rows.front().find("SUCCESS") != std::string::npos ? kSuccess : kFailed;
          // Failed sets count as well; the counter tells whether the run got any outcome at all,
          // not how many sets are good.
          ++sets_made_;  // a tracked process whose end TSM reported
        }
        row[3] = platform::format_stamp(now, platform::format_settings());
        row[4] = buset_elapsed(s.start, now);
      }
    }
    // Frees the slot before the write, so the run file no longer lists the process and start_nodes
    // can use the slot in this same cycle.
    s = ProcessSlot{};
    write_status();
  }
}

// Fills free slots up to the parallel limit, one node after another. next lives in execute and
// only moves forward, so a node is tried once per run. With a limit of 3 and 1 process busy, two
// nodes are started and k goes from 1 to 3; the waits alone take 2 x 65 seconds. The ten slots cap
// the number followed, whatever the limit says.
void tbusetthread::start_nodes(size_t& next, int y, int m, int d) {
  int k = 0;
  for (const auto& s : stat_) k += s.busy ? 1 : 0;
  for (auto& s : stat_) {
    if (s.busy) continue;
    // The limit is worked out again for each node from the current hour, so it can change while
    // nodes are being started.
    while (!s.busy && k < allowed_parallel(rec_, platform::decode(platform::now()).hour) &&
           next < nodelist_.size() && !ending()) {
      const std::string node = nodelist_[next++];
      if (!plain_tsm_name(node)) {
        core::trace("108 backupset node skipped, not a plain TSM name : " + node);
        // The skipped node keeps its table row as it was, and the same free slot goes on to the
        // next node.
        continue;
      }
      int row = -1;
      const platform::TDateTime started = platform::now();
      {
        std::lock_guard l(lock_);
        row = find_row(node);
        if (row < 0) {
          statgrid_.push_back(Row{node, "", "", "", "", ""});
          row = static_cast<int>(statgrid_.size()) - 1;
        }
        auto& r = statgrid_[static_cast<size_t>(row)];
        r[1] = kRunning;
        r[2] = platform::format_stamp(started, platform::format_settings());
        r[3].clear();
        r[4].clear();
      }
      core::trace(">>> backupset starting for node : " + node);
      {
        std::lock_guard l(lock_);
        // Entered and saved before the command is sent. If the service dies between sending and
        // learning the process number, the run file holds the node with -1, and resume_run will
        // not start it a second time.
        unknown_.push_back(node);
      }
      write_status();
      std::vector<std::string> out;
      const int rc = tsm_->submit(serv_, gen_backupset_command(rec_, node, y, m, d), true, out);
      auto known = [&] {
        std::lock_guard l(lock_);
        unknown_.erase(std::remove(unknown_.begin(), unknown_.end(), node), unknown_.end());
      };
      if (rc != 0) {
        // The command was refused or never reached the server: no process will end it.
        core::trace(fmt::format(">>> backupset command failed for node : {} rc={}", node, rc));
        // No process exists, so the node leaves the unknown list; otherwise a resumed run would
        // treat it as started and never try it again.
        known();
        {
          std::lock_guard l(lock_);
          // The row is looked up again by index, since a reference taken under the earlier lock
          // must not be kept across its release.
          auto& r = statgrid_[static_cast<size_t>(row)];
          r[1] = kFailed;
          r[3] = platform::format_stamp(platform::now(), platform::format_settings());
          r[4] = "00:00";
        }
        write_status();
        continue;
      }
      const bool waited = pause(kAfterCommandMs);
      // The newest start message whose process is not tracked yet; one outside that minute (a
      // slow server) is taken from the command's own output, so the process is still tracked
      // and counted against the limit.
      auto untracked = [&](const std::vector<std::string>& lines) {
        for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
          const int n = started_number(*it);
          bool tracked = false;
          for (const auto& o : stat_) tracked = tracked || (o.busy && o.number == n);
          if (n >= 0 && !tracked) return n;
        }
        return -1;
      };
      // A stop in the wait still records the process from the command's own output.
      int number = waited ? untracked(message_rows(*tsm_, serv_, "q act begint=-00:01 msgno=984 s='GENERATE BACKUPSET'")) : -1;
      // The command's own output is the fallback both when the log search found nothing and when
      // the wait was cut short.
      if (number < 0) number = untracked(out);
      // With no number found, the node stays in unknown_ and its row stays "Running". The slot
      // remains free and k unchanged, so the next node may be started in it.
      if (number >= 0) {
        known();
        core::trace(fmt::format(">>> Backupset process # start : {}", number));
        s.node = node;
        s.number = number;
        s.busy = true;
        s.row = row;
        // Elapsed times count from the start the row shows.
        s.start = started;
        ++k;
        write_status();
        // The result can be ignored, because the loop condition checks ending() before another
        // node is taken.
        if (waited) pause(kAfterStartMs);
      }
      if (!waited) break;
    }
  }
}

// The whole life of a run: take the settings, open or resume the month, then repeat poll, settle
// and start until nothing is left, and finally decide whether the month is done. Year, month and
// day are fixed at the start, so a run that passes midnight or the end of the month keeps its
// files and set names.
void tbusetthread::execute() {
  ++core::active_threads();
  const core::tservrec server = core::servarr().get(serv_);
  name_ = server.name();
  try {
    core::trace(">>> Starting backupset for server : " + name_);
    rec_ = buset_table().record(serv_);
    const platform::TDateTime today = platform::now();
    const auto t = platform::decode(today);
    const int y = t.year, m = t.month, d = t.day;
    if (auto dir = core::servdir(name_)) {
      dir_ = *dir;
      statfile_ = busetstat_path(dir_, y, m);
      if (mode_ == BusetMode::Full) runfile_ = busetrun_path(dir_, y, m);
    }
    // Checked before any file is written or node started, so a bad device class ends the run
    // through the exception path with no trace in the month's files.
    if (!plain_tsm_name(rec_.devclass()))
      throw std::runtime_error("the device class \"" + rec_.devclass() + "\" is not a plain TSM name");
    // runfile_ is set for full runs only, so the other modes never resume. The name holds year and
    // month, so a run left open last month is not picked up in this one.
    const bool resumed = !runfile_.empty() && platform::file_exists(runfile_);
    if (resumed) {
      core::trace(fmt::format("108 backupset resumes the run of {}-{} that a stop ended", y, m));
      resume_run();
    } else {
      build_nodelist(y, m);
      write_status();  // the run is open from here on
    }
    size_t next = 0;
    bool any_running = true;
    while (true) {
      std::set<int> running;
      poll_processes(running);
      settle_ended(running);
      // Counts foreign processes too: the run stays open while any backup-set process is running
      // on the server, even after its own have ended.
      any_running = !running.empty();
      bool busy = false;
      for (const auto& s : stat_) busy = busy || s.busy;
      // A normal end needs all three: no process on the server, no slot still followed and no node
      // left. A stop or terminate leaves at once; processes already started in TSM are not
      // cancelled here.
      if ((!any_running && !busy && next >= nodelist_.size()) || ending()) break;
      start_nodes(next, y, m, d);
      if (!pause(kCycleMs)) break;
    }
    core::trace(">>> backupset exit main loop");
    write_status();
    if (mode_ != BusetMode::Full) {
      // These modes can repair rows of a month but never close it; only a full run sets the year
      // done, which is what the hourly check looks at.
      core::trace("108 backupset month not recorded : a run of one node or of the nodes not succeeded");
    } else if (stop_) {
      // The run file stays in place, so the next full run this month takes the resume path.
      core::trace("108 backupset month left open : the run was ended by the collector or the server's delete");
    } else {
      remove_runfile();
      // A full run without a single outcome leaves the month open, and a later hourly check starts
      // it again from a fresh node list. An operator's terminate closes the month even with zero
      // sets, or the check would soon start the run again.
      if (sets_made_ == 0 && !terminate_) {
        core::trace(fmt::format("108 backupset month left open for server {} : no backup set was made", name_));
      } else {
        buset_table().set_year_done(serv_, m, y);
        savebusetarr();
      }
    }
  } catch (const std::exception& e) {
    // An exception skips both the removal of the run file and the closing of the month, so an open
    // full run can still be resumed.
    core::trace(std::string("Backupset thread exception : ") + e.what(), true);
  }
  // Reached after a normal end and after a caught exception. Without it the slot would count as
  // running and refuse each later start.
  buset_table().clear_running(serv_);
  core::trace(">>> Ended backupset for server : " + name_);
  --core::active_threads();
}

// The threads of the collector.

BackupSets& backup_sets() {
  static BackupSets b;
  return b;
}

void BackupSets::set_tsm_factory(TsmFactory f) {
  std::lock_guard l(mu_);
  tsm_ = std::move(f);
}

std::shared_ptr<tbusetthread> BackupSets::run(int serv) const {
  std::lock_guard l(runs_->mu);
  // Hands out a shared pointer, so the caller can use the run after the lock is released even if
  // its thread ends meanwhile.
  return runs_->run[static_cast<size_t>(serv)];
}

void BackupSets::request_stop(int serv) const {
  if (auto t = run(serv)) t->stop();
}

// The tests go in order and the first that fails is traced. Day and hour are lower bounds only, so
// a missed hour is made up later. With weekday 6, first day 5 and first hour 20, the run starts on
// the first Saturday from the 5th on, at 20 o'clock or later. A weekday below 1 in the record
// allows any day.
void BackupSets::busetcheckstart(int serv, int year, int month, int day, int weekday, int hour) {
  if (!in_range(serv) || month < 1 || month > 12) return;
  const tbusetrec r = buset_table().record(serv);
  core::trace(">>> Check if we should start backupset for server : " + core::servarr().get(serv).name());
  const char* why = nullptr;
  if (!r.enabled()) why = "busetcheckstart exiting because bol[13] is false";
  else if (r.year_done(month) == year) why = "busetcheckstart exiting because year is not matching";
  else if (running(serv)) why = "busetcheckstart exiting because it is already running";
  else if (r.weekday() >= 1 && r.weekday() != weekday) why = "busetcheckstart exiting because weekday does not match";
  else if (!r.month(month)) why = "busetcheckstart exiting because month is not matching";
  else if (day < r.first_day()) why = "busetcheckstart exiting because too early in month";
  else if (hour < r.first_hour()) why = "busetcheckstart exiting because too early in day";
  if (why) {
    core::trace(why);
    return;
  }
  // The earlier running test only picks the message; another request can start a run in between,
  // and start settles that.
  if (!start(serv, BusetMode::Full)) core::trace("busetcheckstart exiting because it is already running");
}

bool BackupSets::start(int serv, BusetMode mode, const std::string& node) {
  if (!in_range(serv)) return false;
  // Test and set in one step, so of two simultaneous starts only one goes on to launch. The mark
  // is cleared at the end of execute, or by the failure handler in launch.
  if (!buset_table().try_set_running(serv)) return false;  // set before the thread exists
  launch(serv, mode, node);
  return true;
}

void BackupSets::launch(int serv, BusetMode mode, const std::string& node) {
  std::shared_ptr<VaultTsm> tsm;
  {
    std::lock_guard l(mu_);
    tsm = tsm_ ? tsm_(serv) : nullptr;
  }
  // Used both when no factory is set and when the factory returns null.
  if (!tsm) tsm = tagged_channel_tsm("108");
  auto t = std::make_shared<tbusetthread>(serv, mode, node, tsm);
  const auto i = static_cast<size_t>(serv);
  // The run is listed and counted at once: a stop that finds it also awaits it.
  std::lock_guard l(runs_->mu);
  runs_->run[i] = t;
  gates_[i].start(
      [runs = runs_, t, i] {
        t->execute();
        std::lock_guard g(runs->mu);
        // execute clears the running mark before this point, so a new run may already be listed
        // for the slot. The comparison keeps the old thread from removing it.
        if (runs->run[i] == t) runs->run[i].reset();
      },
      [&](const std::exception& e) {
        core::trace(std::string("Backupset thread exception : ") + e.what(), true);
        // runs_->mu is already held by launch here, so the handler must not lock it again. It
        // undoes the listing and the running mark, leaving the slot free for another start.
        runs_->run[i].reset();
        buset_table().clear_running(serv);
      });
}

bool BackupSets::getstatus(int serv, std::vector<std::string>& list) const {
  if (!in_range(serv)) return false;
  auto t = run(serv);
  if (!t) return false;
  t->getstatus(list);
  return true;
}

void BackupSets::terminate(int serv) {
  if (!in_range(serv)) return;
  // Unlike stop, this neither waits nor leaves the month to be resumed: a terminated full run is
  // closed for the month.
  if (auto t = run(serv)) t->terminate();
}

bool BackupSets::stop(int serv, int64_t real_ms) {
  // A slot that does not exist has no thread, so the answer is the same as for one already ended.
  if (!in_range(serv)) return true;
  request_stop(serv);
  return gates_[static_cast<size_t>(serv)].await(real_ms);
}

bool BackupSets::stop_all(int64_t real_ms) {
  // All runs are asked first and awaited afterwards, so they wind down side by side instead of one
  // after the other.
  for (int s = 0; s < core::kSlots; ++s) request_stop(s);
  // One bound for them all.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
  for (auto& g : gates_) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    // Each gate gets what remains of the common bound: of 10000 ms, a first wait of 4000 leaves
    // 6000 for the rest. The first gate that overruns ends the call with false, though the stop
    // requests to the others stand.
    if (!g.await(left.count() > 0 ? left.count() : 0)) return false;
  }
  return true;
}

}  // namespace qorv::vaulting
