// The vault module's job files, job list, schedule and due check, and the slot assignment of
// its off-site volumes.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <exception>
#include <filesystem>

#include "core/base/row_text.h"
#include "core/text/row_text.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "vaulting/vault_module.h"
#include "vaulting/vault_schedule.h"
#include "vaulting/vault_slots.h"

namespace qorv::vaulting {

namespace fs = std::filesystem;

namespace {

// Works on the job files in the folder mypath_ and keeps myschedctrl_, a table of job names with
// their next run times. rebuildschedctrl computes the table from the active jobs and the holiday
// list, getjoblist shows its times, and checkschedjobs starts what is due and then has it rebuilt.
// The table is swapped and copied under schedlock_. File names are Windows-1252 towards callers
// and become UTF-8 for the file system. assign_slots is separate: it gives off-site volumes
// without a slot one in the default vault.
bool same_text(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

bool is_job_file(const std::string& n) {
  // The size test comes first, since n.size() - 4 would wrap on a shorter name; it also rules out
  // a bare ".job".
  return n.size() > 4 && n.front() != '.' && same_text(n.substr(n.size() - 4), ".job");
}

std::vector<std::string> split_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t nl = bytes.find('\n', start);
    std::string line = bytes.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  return lines;
}

const char* kind_text(char k) {
  switch (k) {
    case '1': return "Checkout";
    case '2': return "Release";
    case '3': return "Checkin";
    case '4': return "Recovery plan";
    default: return "";
  }
}

}  // namespace

std::string VaultModule::find_vault_file(const std::string& fname) const {
  // The name is checked before it is joined to the folder, so one with a separator or a leading
  // dot never becomes part of a path.
  if (mypath_.empty() || !is_plain_vault_name(fname)) return {};
  const std::string dir = platform::cp1252_to_utf8(mypath_);
  const std::string name = platform::cp1252_to_utf8(fname);
  // An exact match wins. Otherwise the folder is scanned without regard to case, so
  // "va_0000001.job" also finds "VA_0000001.JOB" on a case-sensitive file system. The result is a
  // full UTF-8 path.
  if (platform::file_exists(dir + name)) return dir + name;
  std::error_code ec;
  // With the error code overload a folder that cannot be opened gives an empty range instead of an
  // exception, and the caller sees "not found".
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (same_text(n, name) && e.is_regular_file(ec)) return e.path().string();
  }
  return {};
}

void VaultModule::getjoblist(std::vector<std::string>& list) {
  if (mypath_.empty()) return;
  // step records how far the loop has come and is used only in the exception trace, where it shows
  // the job and the stage that failed.
  std::string step = "1";
  try {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(platform::cp1252_to_utf8(mypath_), ec)) {
      const std::string n = e.path().filename().string();
      if (is_job_file(n) && e.is_regular_file(ec)) names.push_back(platform::utf8_to_cp1252(n));
    }
    // directory_iterator gives no fixed order, so sorting keeps the list the same from call to
    // call.
    std::sort(names.begin(), names.end());
    const auto sched = schedule();
    for (const auto& n : names) {
      step = "2 name=" + n;
      core::trace("110 getjoblist found job : " + n);
      VaultJob job;
      if (!read_job(n, job)) continue;
      step = "3 JOB=" + job.value("JOB");
      const std::string kind = kind_text(job.kind());
      step = "4";
      const char* active = job.value("ACTIVE") == "1" ? "Yes" : "No";
      step = "5";
      // Stays for a job that has no entry in the schedule, which covers inactive jobs and those
      // for which no next run was found.
      std::string next = "Script controlled";
      for (const auto& [f, t] : sched)
        if (f == n) next = platform::format_stamp(t, platform::format_settings());
      step = "6 string=" + next;
      list.push_back(core::row_line({job.value("DESC"), kind, active, n, next}));
      step = "7";
    }
  } catch (const std::exception& e) {
    core::trace(fmt::format("110 vaultmod {} getjoblist exception progress=({}) : {}", name_, step, e.what()), true);
  }
}

void VaultModule::getvaultfile(const std::string& fname, std::vector<std::string>& list) {
  // Cleared first, so a missing or unreadable file gives an empty list, not the caller's old
  // lines.
  list.clear();
  const std::string file = find_vault_file(fname);
  if (file.empty()) return;
  if (auto bytes = platform::read_file(file)) list = split_lines(*bytes);
}

bool VaultModule::savevaultfile(const std::string& fname, const std::vector<std::string>& list) {
  if (mypath_.empty()) return false;
  if (!is_plain_vault_name(fname) || !is_writable_vault_name(fname)) {
    core::trace(fmt::format("110 vaultmod {} savejob refused : {} is not a job file name or holidays.txt", name_, fname));
    return false;
  }
  try {
    // An existing file is looked up first, so a name that differs only in case overwrites that
    // file instead of creating a second one beside it.
    std::string file = find_vault_file(fname);
    // A new holiday list takes the one name the schedule and the cleanup read.
    if (file.empty()) file = platform::cp1252_to_utf8(mypath_) + (same_text(fname, "holidays.txt") ? "holidays.txt" : fname);
    std::string body;
    for (const auto& l : list) body += l + "\r\n";
    std::string err;
    // Thrown to share the trace and the false return below; the schedule is rebuilt only after a
    // successful write.
    if (!platform::save_file_atomic(file, body, &err)) throw std::runtime_error(err);
  } catch (const std::exception& e) {
    core::trace(fmt::format("110 vaultmod {} savejob exception : {}", name_, e.what()), true);
    return false;
  }
  // New job lines or holidays can move the next run times; without this the table would keep the
  // old ones until some later rebuild.
  rebuildschedctrl();
  return true;
}

bool VaultModule::deletejob(const std::string& fname) {
  if (!is_plain_vault_name(fname) || !is_writable_vault_name(fname)) {
    core::trace(fmt::format("110 vaultmod {} deletejob refused : {} is not a job file name or holidays.txt", name_, fname));
    return false;
  }
  try {
    const std::string file = find_vault_file(fname);
    if (file.empty()) return false;
    std::error_code ec;
    // remove also returns false when the file is already gone, but then ec is clear. Only a set ec
    // is a failure, so a file that vanished after the lookup counts as deleted.
    if (!fs::remove(file, ec) && ec) throw std::runtime_error(ec.message());
  } catch (const std::exception& e) {
    core::trace(fmt::format("110 vaultmod {} deletejob exception : {}", name_, e.what()), true);
    return false;
  }
  return true;
}

void VaultModule::getcheckoutlist(const std::string& jobname, std::vector<std::string>& list) {
  vtrace("getcheckoutlist started");
  VaultJob job;
  if (!read_job(jobname, job)) {
    vtrace("Getcheckoutlist received an invalid jobname : " + jobname);
    return;
  }
  std::vector<VaultLine> lines;
  getonsite(job, lines);
  // Appends to what the caller passed in; unlike getvaultfile, nothing is cleared first.
  for (auto& l : lines) list.push_back(l.line);
  vtrace(fmt::format("getcheckoutlist ended, returned lines : {}", lines.size()));
}

void VaultModule::rebuildschedctrl() {
  if (mypath_.empty()) return;
  vtrace("Entering rebuildschedctrl");
  std::vector<std::pair<std::string, double>> sched;
  try {
    std::set<std::string> holidays;
    const std::string hfile = find_vault_file("holidays.txt");
    // Without a holiday file the set stays empty and the jobs are scheduled with no holidays.
    if (!hfile.empty())
      if (auto bytes = platform::read_file(hfile)) holidays = parse_holidays(*bytes);
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(platform::cp1252_to_utf8(mypath_), ec)) {
      const std::string n = e.path().filename().string();
      if (is_job_file(n) && e.is_regular_file(ec)) names.push_back(platform::utf8_to_cp1252(n));
    }
    std::sort(names.begin(), names.end());
    // Taken once, so the next runs are all computed from the same moment.
    const platform::TDateTime now = platform::now();
    for (const auto& n : names) {
      VaultJob job;
      if (!read_job(n, job) || !job.flag("ACTIVE")) continue;
      std::string why;
      const auto t = next_run(job, now, holidays, &why);
      if (!t) {
        if (!why.empty()) vtrace("Rebuildschedctrl left " + n + " unscheduled : " + why);
        continue;
      }
      sched.emplace_back(n, *t);
      vtrace("Rebuildschedctrl calculated " + platform::format_stamp(*t, platform::format_settings()) + " for " + n);
    }
  } catch (const std::exception& e) {
    core::trace(fmt::format("110 vaultmod {} rebuildschedctrl exception : {}", name_, e.what()), true);
  }
  {
    // The table was built in a local, so the lock is held only for the move, not while files are
    // read, and readers see either the old table or the new one. After an exception the entries
    // collected so far still replace the old table.
    std::lock_guard l(schedlock_);
    myschedctrl_ = std::move(sched);
  }
  vtrace("Leaving rebuildschedctrl");
}

std::vector<std::pair<std::string, double>> VaultModule::schedule() const {
  // The copy is made before the lock is released, so a caller can loop over it while another
  // thread rebuilds the table.
  std::lock_guard l(schedlock_);
  return myschedctrl_;
}

void VaultModule::checkschedjobs() {
  if (!started_) return;
  vtrace("Entering checkschedjobs");
  bool started = false;
  try {
    const platform::TDateTime now = platform::now();
    for (const auto& [n, t] : schedule()) {
      // A job is due once its time lies before now. The file lookup skips a job whose file was
      // removed after the table was built.
      if (n.size() <= 1 || !(t < now) || find_vault_file(n).empty()) continue;
      // Set before startthread, so the rebuild below happens even when starting throws. Otherwise
      // the past time would stay in the table and the job would be due again at the next check.
      started = true;
      startthread(n);
    }
  } catch (const std::exception& e) {
    core::trace(fmt::format("110 vaultmod {} checkschedjobs exception : {}", name_, e.what()), true);
  }
  // A due job that found no free thread waits for its next time.
  if (started) rebuildschedctrl();
  vtrace("Leaving checkschedjobs");
}

int VaultModule::assign_slots() {
  vtrace("Starting assign_slots");
  int n = 0;
  std::vector<VaultLine> off;
  getvault(off);
  std::vector<std::string> vols;
  for (const auto& l : off) {
    // Without a delimiter find returns npos and substr takes the whole line; a row delimiter left
    // at the end is then cut off, as it would spoil the name comparison.
    std::string v = l.line.substr(0, l.line.find(core::delimit));
    if (!v.empty() && v.back() == core::rowdelimit) v.pop_back();
    vols.push_back(v);
  }
  // Slots are then handed out in volume name order, whatever order getvault returned.
  std::sort(vols.begin(), vols.end());
  const int target = vault_tables().record(myid_).int_(5);
  if (target < 0 || target >= kVaults) {
    vtrace(fmt::format("assign_slots : the default vault {} is not a vault from 0 to 30", target));
    // With no valid target the list is emptied, so the loop does nothing and the closing trace
    // reports 0.
    vols.clear();
  }
  for (const auto& v : vols) {
    if (!is_command_name(v)) continue;
    int vault = 0, sl = 0;
    // A volume that already has a slot keeps it, in whichever vault it was found; only the others
    // go to the default vault.
    if (vault_slots().v_find_vol(v, vault, sl)) continue;
    vault_slots().vault(target).putvol(v, "Auto assigned", myid_);
    ++n;
  }
  vtrace(fmt::format("Ended assign_slots, assigned : {}", n));
  return n;
}

}  // namespace qorv::vaulting
