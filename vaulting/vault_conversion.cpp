// The conversions of vault settings written by older versions: the settings before 4.7 become
// job files, and checkout jobs written before 6.3 lose their copy-container pools from COPRIM.
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <filesystem>

#include "core/log/trace.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "vaulting/vault_module.h"

namespace qorv::vaulting {

namespace fs = std::filesystem;

namespace {

// Pads to at least two digits, so hour 8 is written as "08"; a longer number is not cut.
std::string two(int v) { return fmt::format("{:02d}", v); }

// An empty list gives an empty string, so a key such as COCOPY= is still written, with nothing
// after it.
std::string join(const std::vector<std::string>& items) {
  std::string out;
  for (const auto& s : items) {
    if (!out.empty()) out += ",";
    out += s;
  }
  return out;
}

// The last line gets its CRLF too, so every entry of a job file ends the same way.
std::string job_text(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\r\n";
  return out;
}

// Index 0 is Monday, the same numbering that SCHWDAY uses in the job files.
constexpr const char* kDays[7] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};

}  // namespace

// Reads the old record, writes up to four job files from it, then clears the converted fields and
// stores the new layout number. With flag 26 off no job is built, but the clearing and the layout
// change still take place.
void VaultModule::convert_from_pre47() {
  vtrace("Starting conversion from pre 4.7");
  tvaultrec r = vault_tables().record(myid_);
  // The member holds CP1252 while the file store is given UTF-8. File names are appended directly,
  // so the path has to end with its separator.
  const std::string dir = platform::cp1252_to_utf8(mypath_);
  if (r.flag(26)) {
    vtrace("Start building new jobs");
    struct Kind {
      const char* what;
      int hour, minute, mday, firstday;
    };
    // The numbers are field indices in the old record, not times or days: checkout has its hour in
    // int 1, its minute in int 2, its day of the month in int 14 and its Monday in flag 1, with
    // Sunday in flag 7.
    const Kind kinds[4] = {{"checkout", 1, 2, 14, 1}, {"release", 8, 9, 15, 39}, {"checkin", 3, 4, 16, 8},
                           {"recovery plan", 6, 7, 17, 32}};
    for (int k = 0; k < 4; ++k) {
      const Kind& kd = kinds[k];
      std::vector<std::string> lines = {"SCHHTIME=" + two(r.int_(kd.hour)), "SCHMTIME=" + two(r.int_(kd.minute))};
      // This one flag switches all four kinds to a monthly schedule; the weekday flags are then
      // ignored.
      if (r.flag(18)) {
        lines.push_back("SCHTYPE=1");
        lines.push_back("SCHMDAY=" + std::to_string(r.int_(kd.mday)));
      } else {
        std::vector<int> set;
        for (int d = 0; d < 7; ++d)
          if (r.flag(kd.firstday + d)) set.push_back(d);
        // A weekly schedule without any day would never be due, so this kind gets no job file.
        if (set.empty()) continue;
        const bool weekdays = set == std::vector<int>{0, 1, 2, 3, 4};
        if (set.size() == 7) {
          lines.push_back("SCHTYPE=3");
        } else if (weekdays) {
          lines.push_back("SCHTYPE=4");
        } else {
          // This type carries a single weekday, so the earliest one wins and the others are only
          // traced. Checkout flags 2 and 4 give the set {1, 3}: SCHWDAY=1 is written and Thursday
          // is reported as dropped.
          lines.push_back("SCHTYPE=2");
          lines.push_back("SCHWDAY=" + std::to_string(set[0]));
          for (size_t i = 1; i < set.size(); ++i)
            vtrace(fmt::format("Conversion of the {} schedule keeps {} only, {} is dropped", kd.what,
                               kDays[set[0]], kDays[set[i]]));
        }
      }
      lines.push_back("ACTIVE=1");
      switch (k) {
        case 0: {
          lines.push_back("JOB=1");
          lines.push_back("DESC=Auto generated checkout job");
          const std::pair<const char*, int> flags[6] = {{"COALLCOPY=", 27}, {"COFULLCOPY=", 15}, {"COFULLPRIM=", 16},
                                                        {"CODB=", 21},      {"COSNAP=", 22},     {"COBACKUPSET=", 23}};
          for (const auto& [key, f] : flags) lines.push_back(key + std::to_string(r.flag_byte(f)));
          // The old record has ten fixed places for each pool list, and blank places may lie
          // between used ones, so they are filtered out before joining.
          std::vector<std::string> copy, prim;
          for (int s = 21; s <= 30; ++s)
            if (!r.str(s).empty()) copy.push_back(r.str(s));
          for (int s = 11; s <= 20; ++s)
            if (!r.str(s).empty()) prim.push_back(r.str(s));
          lines.push_back("COCOPY=" + join(copy));
          lines.push_back("COPRIM=" + join(prim));
          break;
        }
        case 1:
          lines.push_back("JOB=2");
          lines.push_back("DESC=Auto generated release job");
          lines.push_back("RECOPY=1");
          lines.push_back("REPRIM=1");
          // Flags 21 and 22 also feed CODB and COSNAP of the checkout job, so both jobs cover the
          // same kinds of volumes.
          lines.push_back("REDB=" + std::to_string(r.flag_byte(21)));
          lines.push_back("RESNAP=" + std::to_string(r.flag_byte(22)));
          lines.push_back("RETAINDB=" + std::to_string(r.int_(11)));
          lines.push_back("RETAINSNAP=" + std::to_string(r.int_(12)));
          break;
        case 2:
          lines.push_back("JOB=3");
          lines.push_back("DESC=Auto generated checkin job");
          for (int i = 1; i <= kLibraries; ++i) {
            const LibraryEntry e = r.library(i);
            if (!e.defined || e.leave_out) continue;
            lines.push_back("CILIBRARY=" + e.name);
            const char* keys[4] = {"CIIOSCRATCH=", "CIIOPRIV=", "CILIBSCRATCH=", "CILIBPRIV="};
            for (size_t j = 0; j < 4; ++j) lines.push_back(keys[j] + std::to_string(r.library_byte(i, 52 + j)));
            lines.push_back("CIBAR=" + std::to_string(r.library_byte(i, 1)));
            // Leaves the library loop, not the switch: the job names the first library that is
            // defined and not left out.
            break;
          }
          break;
        case 3:
          lines.push_back("JOB=4");
          lines.push_back("DESC=Auto generated recovery plan job");
          break;
      }
      const std::string name = getjobname();
      std::string err;
      if (!platform::save_file_atomic(dir + name, job_text(lines), &err))
        core::trace("110 vaultmod " + name_ + " convert_from_pre47 could not write " + name + " : " + err, true);
    }
  }
  // Clearing has to wait until the jobs are built, because they read these same fields. Flag 26 is
  // cleared as well, so a second run would build no jobs.
  for (int s = 11; s <= 30; ++s) r.set_str(s, "");
  for (int k : {1, 2, 3, 4, 6, 7, 8, 9, 10, 11, 12, 14, 15, 16, 17}) r.set_int(k, 0);
  for (int f = 1; f <= 45; ++f)
    if (f != 17 && f != 24 && f != 25 && !(f >= 29 && f <= 31)) r.set_flag(f, 0);
  // Int 1 held the checkout hour in the old layout and holds the layout number from here on, so it
  // must be set after the loop that zeroes it.
  r.set_int(1, kLayout47);
  vault_tables().set_record(myid_, r);
  savevaultarr();
  vtrace("Ended conversion from pre 4.7");
}

// Moves copy-container pools out of COPRIM in each checkout job, then raises the layout number. An
// exception skips the layout change, while job files already saved stay converted.
void VaultModule::convert_from_pre63() {
  if (!started_) return;
  core::trace("110 vaultmod " + name_ + " convert_from_pre63 start");
  try {
    const std::string dir = platform::cp1252_to_utf8(mypath_);
    bool asked = false;
    std::vector<std::string> containers;
    std::error_code ec;
    // Paths are collected before any file is saved, since saving changes the directory being
    // walked.
    std::vector<fs::path> jobs;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      std::string ext = e.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(), ::tolower);
      if (e.is_regular_file() && ext == ".job") jobs.push_back(e.path());
    }
    std::sort(jobs.begin(), jobs.end());
    for (const auto& p : jobs) {
      const std::string fname = platform::utf8_to_cp1252(p.filename().string());
      core::trace("110 convert_from_pre63 found job : " + fname);
      VaultJob job;
      if (!read_job(fname, job) || job.value("JOB") != "1") continue;
      core::trace("110 convert_from_pre63 found checkout job : " + fname);
      std::vector<std::string> prim = job.list("COPRIM");
      // Without primary pools there is nothing to move, so the file is not rewritten and the
      // server need not be asked.
      if (prim.empty()) continue;
      // The query runs at most once, and only when a job needs it. A separate mark is used because
      // an empty answer is a valid result and must not cause another query.
      if (!asked) {
        asked = true;
        core::WorkTable grid;
        const int n = query("select stgpool_name from stgpools where pooltype='COPYCONTAINER'", grid);
        for (int r = 0; r < n; ++r) containers.push_back(grid.cell(0, r));
      }
      std::vector<std::string> copy = job.list("COCOPY");
      std::vector<std::string> kept;
      for (const auto& pool : prim) {
        // With COPYCONT a container pool, COPRIM=TAPEPOOL,COPYCONT becomes COPRIM=TAPEPOOL and
        // COPYCONT is added to COCOPY. Under COALLCOPY it only leaves COPRIM and COCOPY stays as
        // it was. Repeating this on a converted file moves nothing, as no container pool is left
        // in COPRIM.
        if (std::find(containers.begin(), containers.end(), pool) == containers.end()) {
          kept.push_back(pool);
        } else if (!job.flag("COALLCOPY")) {
          copy.push_back(pool);
        }
      }
      job.set("COPRIM", join(kept));
      if (!job.flag("COALLCOPY")) job.set("COCOPY", join(copy));
      std::string err;
      if (!platform::save_file_atomic(p.string(), job_text(job.lines()), &err))
        core::trace("110 vaultmod " + name_ + " convert_from_pre63 exception: " + err, true);
    }
    tvaultrec r = vault_tables().record(myid_);
    r.set_int(1, kLayoutCurrent);
    vault_tables().set_record(myid_, r);
    savevaultarr();
  } catch (const std::exception& e) {
    core::trace("110 vaultmod " + name_ + " convert_from_pre63 exception: " + e.what(), true);
  }
  // Traced after a caught exception too, so this line alone does not show that the conversion
  // succeeded.
  core::trace("110 vaultmod " + name_ + " convert_from_pre63 end");
}

}  // namespace qorv::vaulting
