// The vault module: life cycle, vault trace, TSM traffic, lists, cleanup and job threads.
#include "vaulting/vault_module.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <filesystem>
#include <random>

#include "core/base/row_text.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"

namespace qorv::vaulting {

namespace fs = std::filesystem;

namespace {

// The limit is 50 MiB, and cleanup() compares with a strict greater-than: a trace of exactly
// 52428800 bytes is kept, one byte more restarts it.
constexpr long long kTraceLimit = 52428800;
// The order is fixed: start() gives entry i to lists_[i], and the accessors in the header pick by
// index, from va_content() at 0 to va_log() at 4. Swapping two names here would load one list from
// the file of another.
constexpr const char* kListFiles[5] = {"vaultcontent.txt", "return_from_vault.txt", "checkin.txt", "checkout.log",
                                       "vault.txt"};

// Both bounds can be drawn. Each thread has its own generator, so callers need no lock.
int random_int(int lo, int hi) {
  static thread_local std::mt19937 gen{std::random_device{}()};
  return std::uniform_int_distribution<int>(lo, hi)(gen);
}

bool slot_in_use(int slot) { return core::servarr().get(slot).inuse != 0; }

// The cast to unsigned char is needed because tolower is undefined for negative values, which
// bytes above 127 give where char is signed.
std::string lower(std::string t) {
  for (auto& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// The module and stop generation a job thread runs for.
thread_local const VaultModule* tl_module = nullptr;
// Set only inside the threads that launch() and spawn_settle() start. On other threads tl_module
// stays null, so stopping() skips the generation test there.
thread_local uint64_t tl_generation = 0;

std::mutex g_runner_mu;
RecoveryPlanRunner g_runner;

// Hands out a copy made under the lock, so the caller runs it with the mutex free and a later
// set_recovery_plan_runner() cannot change a runner that is in use.
RecoveryPlanRunner recovery_plan_runner() {
  std::lock_guard l(g_runner_mu);
  return g_runner;
}

}  // namespace

VaultModule::VaultModule(std::shared_ptr<VaultTsm> tsm) : tsm_(std::move(tsm)) {
  core::trace("110 vaultmod datamodulecreate started");
  core::trace("110 vaultmod datamodulecreate ended");
}

// An exception leaving a destructor would end the program, hence the catch around the close. The
// close matters for a module that is destroyed with its trace still open.
VaultModule::~VaultModule() {
  core::trace("110 vaultmod " + name_ + " datamoduledestroy started");
  try {
    close_trace();
  } catch (const std::exception& e) {
    core::trace("110 Exception in vaultmod " + name_ + " destroy : " + e.what(), true);
  }
  core::trace("110 vaultmod " + name_ + " datamoduledestroy ended");
}

std::string VaultModule::name() const { return name_; }

std::string VaultModule::now_text() const { return platform::format_stamp(platform::now(), platform::format_settings()); }

std::string VaultModule::date_text() const {
  return platform::format_datetime(platform::format_settings().short_date_format, platform::now(),
                                   platform::format_settings());
}

// `empty` truncates the file, otherwise lines are appended. A trace that is open already is left
// as it is, so a caller that wants it restarted must close it first. If the file cannot be opened
// the handle stays null and vtrace() drops its lines.
void VaultModule::open_trace(bool empty) {
  std::lock_guard l(mytracelock_);
  if (localtrace_) return;
  const std::string file = platform::cp1252_to_utf8(mypath_) + "vault_trace.txt";
  localtrace_ = std::fopen(file.c_str(), empty ? "wb" : "ab");
}

// Clearing the handle makes a second call harmless. The mutex is recursive because gettrace() and
// cleanup() call this and open_trace() while they hold it.
void VaultModule::close_trace() {
  std::lock_guard l(mytracelock_);
  if (localtrace_) std::fclose(localtrace_);
  localtrace_ = nullptr;
}

// Binds the module to a slot. A slot number out of range changes nothing. When the folder cannot
// be had the method returns with started_ false, and submit(), query(), cleanup(), savelogs() and
// startthread() then refuse to work.
void VaultModule::start(int serv) {
  if (serv < 0 || serv >= core::kSlots) return;
  // A restart (a renamed server) binds to the new folder.
  close_trace();
  started_ = false;
  // Without this a module that was stopped would go on refusing jobs in startthread(). generation_
  // is left alone on purpose: jobs from before the stop must still see themselves as stopping.
  jobs_.clear_stop();
  // An empty path doubles as the failure mark: it is filled only after both folder checks pass,
  // and the test after the catch relies on that.
  mypath_.clear();
  myid_ = serv;
  name_ = core::servarr().get(serv).name();
  core::trace("110 vaultmod " + name_ + " start starting");
  try {
    if (!core::servdir(name_)) throw std::runtime_error("the server name is not a plain folder name");
    auto dir = core::vaultdir(name_);
    if (!dir) throw std::runtime_error("the vault folder could not be made");
    // The path is kept in code page 1252, so each use as a file name converts it back to UTF-8
    // first.
    mypath_ = platform::utf8_to_cp1252(*dir);
    open_trace(true);
    const std::string rule(44, '-');
    vtrace(rule);
    vtrace("Starting vaulting trace from initial startup");
    vtrace(rule);
    vtrace("Server name : " + name_);
  } catch (const std::exception& e) {
    core::trace("110 exception in vaultmod start for " + name_ + " : " + e.what(), true);
  }
  if (mypath_.empty()) return;  // nothing below can work without the folder
  core::trace("110 vaultmod start 1");
  // Field 1 carries the layout number. The conversion may write job files, so it has to come
  // before rebuildschedctrl() sets up the schedule.
  if (vault_tables().record(myid_).int_(1) < kLayout47) convert_from_pre47();
  core::trace("110 vaultmod start 2");
  const bool inuse = slot_in_use(myid_);
  for (size_t i = 0; i < lists_.size(); ++i)
    lists_[i] = std::make_unique<tvaufile>(myid_, platform::cp1252_to_utf8(mypath_) + kListFiles[i], inuse);
  // Set only after all five lists exist, because cleanup() and savelogs() use the list pointers
  // unchecked once this is true.
  started_ = true;
  rebuildschedctrl();
  // A kill or a stop may have left tapes in the middle of a checkout.
  spawn_settle();
  core::trace("110 vaultmod " + name_ + " start ended");
}

// The order counts: jobs are told to stop first, then awaited, and the trace is closed last so
// that they can still write their final lines. The wait is bounded, so a job may outlive this
// call; its vtrace() calls then find no open file and do nothing.
void VaultModule::stop(int64_t wait_real_ms) {
  core::trace("110 vaultmod " + name_ + " stopping");
  jobs_.request_stop();
  // A job launched at generation 0 reads 1 from here on and keeps seeing a stop, even after a
  // later start() has cleared the gate's stop request.
  ++generation_;
  // A job that overruns the wait holds the module and ends at its next wait.
  if (!jobs_.await(wait_real_ms))
    core::trace("110 vaultmod " + name_ + " stop : vault jobs still running after the wait", true);
  close_trace();
  core::trace("110 vaultmod " + name_ + " stopped");
}

// The number from 0 to 999 lets a reader pair a command with its "returned" line when several
// threads trace at once. It is random, not unique.
std::string VaultModule::tag() { return fmt::format("  ({}) ", random_int(0, 999)); }

// Gives -1 before start, otherwise the channel's return code. selectlock_ is held for the channel
// call alone, so commands run one at a time while tracing stays outside the lock.
int VaultModule::submit(const std::string& cmd, std::vector<std::string>& list, bool tabmode) {
  if (!started_) return -1;
  const std::string t = tag();
  vtrace(t + "Submit : " + cmd);
  int rc;
  {
    std::lock_guard l(selectlock_);
    rc = tsm_->submit(myid_, cmd, tabmode, list);
  }
  vtrace(t + "Submit returned : " + std::to_string(list.size()));
  return rc;
}

// Shares selectlock_ with submit(), so a query and a command never overlap. Before start it gives
// 0 and leaves the grid untouched.
int VaultModule::query(const std::string& sql, core::WorkTable& grid) {
  if (!started_) return 0;
  const std::string t = tag();
  vtrace(t + "Query : " + sql);
  int n;
  {
    std::lock_guard l(selectlock_);
    n = tsm_->query(myid_, sql, grid);
  }
  vtrace(t + "Query returned : " + std::to_string(n));
  return n;
}

void VaultModule::vtrace(const std::string& text) {
  std::lock_guard l(mytracelock_);
  if (!core::tracing() || !localtrace_) return;
  const std::string line = now_text() + "  " + text + "\r\n";
  std::fwrite(line.data(), 1, line.size(), localtrace_);
  // Flushing after each line lets the file be read while it is still open, and keeps lines already
  // written if the process is killed.
  std::fflush(localtrace_);
}

// The whole grid goes out in one write under one lock, so lines of other threads cannot land
// between its rows. A row with the cells A and B is written as "A - B - ".
void VaultModule::tracegrid(const std::string& text, const core::WorkTable& grid) {
  std::lock_guard l(mytracelock_);
  if (!core::tracing() || !localtrace_) return;
  std::string out = now_text() + "  " + text + "\r\n";
  for (int r = 0; r < grid.row_count(); ++r) {
    for (int c = 0; c < grid.col_count(); ++c) out += grid.cell(c, r) + " - ";
    out += "\r\n";
  }
  std::fwrite(out.data(), 1, out.size(), localtrace_);
  std::fflush(localtrace_);
}

// Appends the trace to `list` without clearing it first. The lock is held from close to reopen, so
// other threads wait in vtrace() instead of losing lines while the file is closed.
void VaultModule::gettrace(std::vector<std::string>& list) {
  if (mypath_.empty()) return;
  vtrace("tracing is being suspended, reading trace file");
  {
    std::lock_guard l(mytracelock_);
    const bool was_open = localtrace_ != nullptr;
    close_trace();
    if (auto bytes = platform::read_file(platform::cp1252_to_utf8(mypath_) + "vault_trace.txt")) {
      size_t start = 0;
      // Splits at LF and drops one CR before it. "a\r\n\r\nb" gives "a", "" and "b", while a final
      // line break adds no empty entry.
      while (start < bytes->size()) {
        size_t nl = bytes->find('\n', start);
        std::string line = bytes->substr(start, nl == std::string::npos ? std::string::npos : nl - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        list.push_back(line);
        if (nl == std::string::npos) break;
        start = nl + 1;
      }
    }
    // Reopens for appending, and only if the trace was open before, so reading the trace of a
    // stopped module does not start it again.
    if (was_open) open_trace(false);
  }
  vtrace("have read trace file, tracing resumed");
}

// Before start there is no log list and the text is dropped. Exceptions end here, so a failed log
// entry does not break off the job that wrote it.
void VaultModule::write_vaultlog(const std::string& text) {
  try {
    if (auto* log = va_log()) log->add(now_text() + "  " + text);
  } catch (const std::exception& e) {
    vtrace(std::string("Exception in write_vaultlog : ") + e.what());
  }
}

void VaultModule::cleanup() {
  if (!started_) return;
  try {
    const std::string dir = platform::cp1252_to_utf8(mypath_);
    const std::string tfile = dir + "vault_trace.txt";
    {
      std::lock_guard l(mytracelock_);
      if (platform::file_exists(tfile)) {
        // The close is needed because open_trace() ignores an open file. The size is taken after
        // it, when buffered data has reached the file.
        close_trace();
        open_trace(platform::file_size(tfile) > kTraceLimit);
      }
    }
    const std::string hfile = dir + "holidays.txt";
    if (platform::file_exists(hfile)) {
      auto bytes = platform::read_file(hfile);
      if (bytes) {
        const platform::DateParts p = platform::decode(platform::now());
        const double first = platform::encode_date(p.year, p.month, 1);
        std::string out;
        size_t start = 0;
        while (start < bytes->size()) {
          size_t nl = bytes->find('\n', start);
          std::string line = bytes->substr(start, nl == std::string::npos ? std::string::npos : nl - start);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          // The default keeps lines that are not a plain day number: "xmas" and an empty line make
          // stol throw, and "46400x" fails the length test. With a month starting on day 46357,
          // 46356 is dropped and 46357 stays.
          double day = 99999;
          try {
            size_t used = 0;
            const long v = std::stol(line, &used);
            if (used == line.size()) day = static_cast<double>(v);
          } catch (const std::exception&) {
          }
          if (!(day < first)) out += line + "\r\n";
          if (nl == std::string::npos) break;
          start = nl + 1;
        }
        platform::save_file_atomic(hfile, out);
      }
    }
    // Only the checkin, checkout and log lists are trimmed, to their newest lines. The content and
    // return lists keep their full length.
    va_checkin()->reduce(500);
    va_checkout()->reduce(500);
    va_log()->reduce(1000);
  } catch (const std::exception& e) {
    core::trace("110 vaultmod " + name_ + " cleanup exception : " + e.what(), true);
  }
}

void VaultModule::savelogs() {
  if (!started_) return;
  core::trace("110 vaultmod " + name_ + " savelogs started");
  try {
    // Read afresh rather than remembered from start(), as the slot's use may have changed since.
    // The lists of a slot not in use are not written.
    const bool inuse = slot_in_use(myid_);
    for (auto& l : lists_) l->save(inuse);
  } catch (const std::exception& e) {
    core::trace("110 Exception in vaultmod " + name_ + " savelogs : " + e.what(), true);
  }
  core::trace("110 vaultmod " + name_ + " savelogs ended");
}

// Draws names until one is free in the vault folder. Nothing is created or reserved here, so the
// name is taken only once the caller has written the file.
std::string VaultModule::getjobname() {
  const std::string dir = platform::cp1252_to_utf8(mypath_);
  for (;;) {
    const std::string n = "VA_" + std::to_string(random_int(1000000, 9999998)) + ".job";
    if (!platform::file_exists(dir + n)) return n;
  }
}

// `job` is assigned only after the file has been read, so it keeps its old content when the result
// is false.
bool VaultModule::read_job(const std::string& jobname, VaultJob& job) {
  // Names arrive upper-cased from console lines: the lookup ignores case.
  const std::string file = find_vault_file(jobname);
  if (file.empty()) return false;
  auto bytes = platform::read_file(file);
  if (!bytes) return false;
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes->size()) {
    size_t nl = bytes->find('\n', start);
    std::string line = bytes->substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  job = VaultJob(std::move(lines));
  return true;
}

// The generation test applies only when the calling thread works for this very module. A
// termination request counts only for callers that pass `terminable`, whereas a stop reaches all
// of them.
bool VaultModule::stopping(bool terminable) const {
  if (tl_module == this && tl_generation != generation_.load()) return true;
  return jobs_.stopping() || (terminable && terminate_.load());
}

void set_recovery_plan_runner(RecoveryPlanRunner runner) {
  std::lock_guard l(g_runner_mu);
  g_runner = std::move(runner);
}

// Sleeps in steps of at most 250 ms, so a stop is noticed within about one step: 600 ms become
// 250, 250 and 100. With zero or less it does not sleep and just reports whether to go on.
bool VaultModule::pause(int64_t ms, bool terminable) {
  const int64_t step = 250;
  while (ms > 0) {
    if (stopping(terminable)) return false;
    const int64_t d = ms < step ? ms : step;
    platform::sleep_ms(d);
    ms -= d;
  }
  return !stopping(terminable);
}

void VaultModule::set_status(int k, const std::string& text) {
  vault_tables().update_status(myid_, [&](tvaultstatrec& s) { s.set_str(k, text); });
}

void VaultModule::set_status_int(int k, int32_t v) {
  vault_tables().update_status(myid_, [&](tvaultstatrec& s) { s.set_int(k, v); });
}

// Job threads.

bool VaultModule::startthread(const std::string& jobname, std::string* why) {
  if (!started_ || jobs_.stopping()) return false;
  vtrace("startthread started");
  VaultJob job;
  if (!read_job(jobname, job)) {
    vtrace("Startthread received an invalid jobname : " + jobname);
    return false;
  }
  // One job file is one run at a time: a second run would work from a candidate list of its
  // own and undo what the first one does.
  const std::string key = lower(find_vault_file(jobname));
  int ti = -1;
  bool twice = false;
  {
    // The search for a running copy and the taking of a slot share one lock. Split in two, both of
    // two simultaneous requests for a job could pass the search.
    std::lock_guard l(threadlock_);
    for (int i = 0; i < kJobThreads; ++i)
      twice = twice || (sthreadbusy_[static_cast<size_t>(i)] && sthreadjob_[static_cast<size_t>(i)] == key);
    ti = twice ? -1 : take_slot_locked(key);
  }
  if (twice) {
    vtrace("Startthread refused " + jobname + " : the job is running already");
    core::trace("110 vaultmod " + name_ + " startthread refused " + jobname + " : the job is running already");
    if (why) *why = jobname + " is running already";
    return false;
  }
  if (ti < 0) {
    vtrace("No available threads");
    if (why) *why = "No available threads";
    return false;
  }
  // The thread gets its own copy of the job, so saving or deleting the file afterwards does not
  // affect this run. The bare `this` holds because launch() keeps a shared pointer beside the
  // work.
  if (!launch(ti, [this, ti, job] { run_job(ti, job); })) return false;
  vtrace("startthread ended");
  return true;
}

// The caller must hold threadlock_. Gives the lowest free slot, or -1 when all 11 are busy. If
// slot 0 is still winding down after a termination request, a job taken into slot 1 is under that
// request too. The settle thread does not count as busy here.
int VaultModule::take_slot_locked(const std::string& key) {
  for (int i = 0; i < kJobThreads; ++i)
    if (!sthreadbusy_[static_cast<size_t>(i)]) {
      // A termination request holds until every job it reached has ended.
      bool any = false;
      for (bool b : sthreadbusy_) any = any || b;
      if (!any) terminate_ = false;
      sthreadbusy_[static_cast<size_t>(i)] = true;
      sthreadjob_[static_cast<size_t>(i)] = key;
      return i;
    }
  return -1;
}

// Takes threadlock_ itself, and that mutex is not recursive, so it must not be called with the
// lock held.
void VaultModule::free_slot(int ti) {
  std::lock_guard l(threadlock_);
  sthreadbusy_[static_cast<size_t>(ti)] = false;
  sthreadjob_[static_cast<size_t>(ti)].clear();
}

bool VaultModule::launch(int ti, std::function<void()> work) {
  return jobs_.start(
      [self = shared_from_this(), ti, work = std::move(work), gen = generation_.load()] {
        tl_module = self.get();
        tl_generation = gen;
        try {
          work();
        } catch (const std::exception& e) {
          self->vtrace(fmt::format("Schedthread ({}) exception : {}", ti, e.what()));
        }
        self->free_slot(ti);
      },
      [&](const std::exception& e) {
        core::trace(fmt::format("110 vaultmod {} Schedthread ({}) could not start : {}", name_, ti, e.what()), true);
        free_slot(ti);
      });
}

// The flag allows one settle at a time and is set before the thread starts, so a quick finish
// cannot be overwritten. The thread needs threadlock_ only at its end, after this method has let
// go of it.
void VaultModule::spawn_settle() {
  std::lock_guard l(threadlock_);
  if (settle_busy_) return;
  settle_busy_ = true;
  jobs_.start(
      [self = shared_from_this(), gen = generation_.load()] {
        tl_module = self.get();
        tl_generation = gen;
        ++core::active_threads();
        try {
          self->settle_interrupted(true);
        } catch (const std::exception& e) {
          self->vtrace(std::string("settle_interrupted exception : ") + e.what());
        }
        --core::active_threads();
        std::lock_guard g(self->threadlock_);
        self->settle_busy_ = false;
      },
      [&](const std::exception& e) {
        core::trace("110 vaultmod " + name_ + " settle_interrupted could not start : " + e.what(), true);
        settle_busy_ = false;  // threadlock_ is held here
      });
}

// The inner catch ensures that the thread count goes down again after a job throws. A refused job
// is traced and logged without doing any work, and an unknown kind just ends.
void VaultModule::run_job(int ti, VaultJob job) {
  ++core::active_threads();
  try {
    vtrace(fmt::format("Schedthread ({}) starting", ti));
    for (const auto& line : job.lines()) vtrace(fmt::format("Schedthread ({}) {}", ti, line));
    if (const auto why = job.refusal()) {
      vtrace(fmt::format("Schedthread ({}) job refused : {}", ti, *why));
      write_vaultlog("Vault job refused : " + *why);
    } else {
      switch (job.kind()) {
        case '1': checkout_job(job); break;
        case '2': release_job(job); break;
        case '3': checkin(job); break;
        case '4':
          // An unset runner tests false, and the module then builds the plan itself.
          if (auto run = recovery_plan_runner()) run(*this, job);
          else buildrecoveryplan();
          break;
        default: break;
      }
    }
  } catch (const std::exception& e) {
    vtrace(fmt::format("Schedthread ({}) exception : {}", ti, e.what()));
  }
  vtrace(fmt::format("Schedthread ({}) ended", ti));
  --core::active_threads();
}

// Reaches every running job at once; there is no request for a single slot. take_slot_locked()
// withdraws it once all slots are idle.
void VaultModule::terminatethread() { terminate_ = true; }

bool VaultModule::any_thread_busy() const {
  std::lock_guard l(threadlock_);
  for (bool b : sthreadbusy_)
    if (b) return true;
  return settle_busy_;
}

}  // namespace qorv::vaulting
