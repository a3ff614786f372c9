// `Tvaultmod_m`: the vault module of one server slot. It keeps the vault trace, runs the
// module's TSM commands one at a time (`selectlock`), owns the five vault lists, the history
// counters and the 11 job threads, and does checkout, release and checkin.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/worker_gate.h"
#include "core/text/work_table.h"
#include "vaulting/vault_file.h"
#include "vaulting/vault_job.h"
#include "vaulting/vault_records.h"
#include "vaulting/vault_tsm.h"

namespace qorv::vaulting {

// A candidate or off-site line: row text cells and its kind (1 copy pool, 2 primary pool,
// 3 database backup, 4 database snapshot, 5 backup set).
struct VaultLine {
  std::string line;
  int kind = 0;
};

struct HistEntry {
  std::string name;  // upper case, at most 40 characters; empty: free
  int32_t counter = 0;
  int32_t value = 0;
};

constexpr int kJobThreads = 11;
constexpr int kHistEntries = 101;
// The bound on a stop's wait for running jobs (real time).
constexpr int64_t kVaultStopWaitMs = 20'000;

// Where the vault reports go (filled by the vault lists and reports work); traced until then.
using ReportSink = std::function<void(int slot, bool checkout, const std::vector<std::string>& list,
                                      const std::string& desc)>;

class VaultModule : public std::enable_shared_from_this<VaultModule> {
 public:
  explicit VaultModule(std::shared_ptr<VaultTsm> tsm = channel_tsm());
  ~VaultModule();
  VaultModule(const VaultModule&) = delete;
  VaultModule& operator=(const VaultModule&) = delete;

  // Life cycle.
  void start(int serv);
  // Asks the job threads to end, awaits them within the bound, closes the trace. A job that
  // overruns the bound ends on the module it holds.
  void stop(int64_t wait_real_ms = kVaultStopWaitMs);
  bool started() const { return started_.load(); }
  int slot() const { return myid_; }
  const std::string& path() const { return mypath_; }
  std::string name() const;

  // TSM traffic, one command at a time.
  int submit(const std::string& cmd, std::vector<std::string>& list, bool tabmode);
  int query(const std::string& sql, core::WorkTable& grid);

  // The vault trace.
  void vtrace(const std::string& text);
  void tracegrid(const std::string& text, const core::WorkTable& grid);
  void gettrace(std::vector<std::string>& list);
  void write_vaultlog(const std::string& text);

  void cleanup();
  void savelogs();
  void convert_from_pre47();
  void convert_from_pre63();

  // The five lists (nullptr before start).
  tvaufile* va_content() { return lists_[0].get(); }
  tvaufile* va_return() { return lists_[1].get(); }
  tvaufile* va_checkin() { return lists_[2].get(); }
  tvaufile* va_checkout() { return lists_[3].get(); }
  tvaufile* va_log() { return lists_[4].get(); }

  // Job files. Names are looked up without regard to case.
  std::string getjobname();
  bool read_job(const std::string& jobname, VaultJob& job);
  // The file's path in the vault folder (UTF-8), found without regard to case; empty when the
  // name is not a plain name or no such file exists.
  std::string find_vault_file(const std::string& fname) const;
  // One row per job file: "<DESC>#7<kind>#7<Yes|No>#7<file>#7<next run>#7#6".
  void getjoblist(std::vector<std::string>& list);
  void getvaultfile(const std::string& fname, std::vector<std::string>& list);
  // Only job files (VA_<7 digits>.job) and holidays.txt are written or deleted; false when refused.
  bool savevaultfile(const std::string& fname, const std::vector<std::string>& list);
  bool deletejob(const std::string& fname);
  void getcheckoutlist(const std::string& jobname, std::vector<std::string>& list);
  void rebuildschedctrl();
  void checkschedjobs();
  // The schedule: job file name and next run.
  std::vector<std::pair<std::string, double>> schedule() const;
  // Puts the server's off-site volumes that have no slot into its default vault.
  int assign_slots();

  // Checkout, release, checkin.
  void getonsite(const VaultJob& job, std::vector<VaultLine>& list);
  bool getvault(std::vector<VaultLine>& list);
  int checkout(const VaultJob& job, std::vector<std::string>& list, bool lasttry);
  void checkout_job(const VaultJob& job);
  void release_job(const VaultJob& job);
  void release_vault_volumes(const VaultJob& job);
  void checkin(const VaultJob& job);
  static void cut_at_first(std::vector<std::string>& list);
  // Copy-pool volumes that a stop, a kill or a checkout outlasting its polls left unavailable
  // at the temporary location: each is settled from the library inventory once no CHECKOUT
  // process runs (still in the library: restored; gone: its slot and off-site state). With
  // `wait` the running CHECKOUT processes are awaited first. The number left unsettled.
  int settle_interrupted(bool wait);

  // History counters.
  void addtohist(int type, int value, const std::string& name);
  void getvaultcounts();
  void savehist();
  std::vector<HistEntry> history() const;

  // Job threads.
  // False when it did not start; *why then says so for the client (a second run of a job
  // that runs now is refused).
  bool startthread(const std::string& jobname, std::string* why = nullptr);
  void terminatethread();
  bool any_thread_busy() const;  // a job thread or the start's settle runs

  void set_report_sink(ReportSink sink) { report_ = std::move(sink); }

  // Vault reports: saved, registered, mailed (flag 25) and printed (flag 24).
  void reportcheckout(const std::vector<std::string>& list, const std::string& desc);
  void reportcheckin(const std::vector<std::string>& list, const std::string& desc);
  // Mails a saved report again; false when the name is no vault report or the file is missing.
  bool resendreport(const std::string& fname);

  // Prints on the default printer (only a trace line without one).
  void printanylist(const std::string& title, const std::vector<std::string>& list, bool columns);
  void printreturnlist();
  void printremovelist();
  void printvaultlog();
  void printvaultcontent();

  // The recovery plan (one at a time per server) and the two connection tests.
  void buildrecoveryplan();
  void getvolhistdevcnfgnames(std::string& devcnfg, std::string& volhist);
  void testftp(std::vector<std::string>& list);
  void testwinaccess(std::vector<std::string>& list);
  int submit_list(const std::string& cmd, std::vector<std::string>& list);

 private:
  friend class VaultModuleTest;
  struct PassState;
  class InFlight;

  std::string tag();
  void open_trace(bool empty);
  void close_trace();
  // Waits ms of clock time; false when a stop (or, for `terminable`, a termination request)
  // ended it early.
  bool pause(int64_t ms, bool terminable = false);
  bool stopping(bool terminable) const;
  void set_status(int k, const std::string& text);
  void set_status_int(int k, int32_t v);
  std::string now_text() const;
  std::string date_text() const;
  std::string prefix_for(const std::string& libtype, const std::string& manager) const;
  bool take_out(PassState& st, const VaultLine& cand, const std::string& vol, const std::string& library,
                const std::string& libtype, int entry, const std::string& prefix, std::string& status,
                int& result, bool& took_slot, bool& pending);
  int poll_process(const std::string& prefix, const std::string& what, int every_ms, int first_ms, int max_polls,
                   bool terminable);
  void report_lines(std::vector<std::string>& list, const std::string& vol, const std::string& library,
                    const std::string& type, const std::string& status, const std::string& location);
  void run_job(int ti, VaultJob job);
  bool still_onsite(int kind, const std::string& vol, const std::string& libtype, const std::string& prefix,
                    std::string& access);
  void save_lists();
  // A volume settled at the start: its slot, its off-site state, the lists.
  bool settle_gone(const std::string& vol, const std::string& pool);
  // Job thread slots: taken under threadlock_; launch runs the work and frees the slot.
  int take_slot_locked(const std::string& key);
  void free_slot(int ti);
  bool launch(int ti, std::function<void()> work);  // false when its thread did not start
  // The start's settle_interrupted on a thread of its own, awaited by stop like the jobs.
  void spawn_settle();
  void report(bool checkout, const std::vector<std::string>& list, const std::string& desc);

  std::shared_ptr<VaultTsm> tsm_;
  std::atomic<bool> started_{false};
  std::atomic<bool> terminate_{false};
  // Bumped by each stop: a job started before it sees its module stopping even after a restart.
  std::atomic<uint64_t> generation_{0};
  int myid_ = -1;
  std::string mypath_;
  std::string name_;

  std::recursive_mutex mytracelock_;
  std::FILE* localtrace_ = nullptr;
  std::mutex selectlock_;

  std::array<std::unique_ptr<tvaufile>, 5> lists_{};

  mutable std::mutex histlock_;
  std::array<HistEntry, kHistEntries> vaulthist_{};

  // The job threads and the start's settle: each holds the module to its end.
  core::WorkerGate jobs_;
  mutable std::mutex threadlock_;
  std::array<bool, kJobThreads> sthreadbusy_{};
  std::array<std::string, kJobThreads> sthreadjob_{};  // the job file each busy slot runs
  bool settle_busy_ = false;

  // The volumes a job of this module is moving now.
  std::mutex inflight_mu_;
  std::set<std::string> inflight_;

  ReportSink report_;

  mutable std::mutex schedlock_;
  std::vector<std::pair<std::string, double>> myschedctrl_;
};

// Where job kind 4 (the recovery plan) goes; filled by the recovery plan work, traced until then.
using RecoveryPlanRunner = std::function<void(VaultModule& module, const VaultJob& job)>;
void set_recovery_plan_runner(RecoveryPlanRunner runner);

}  // namespace qorv::vaulting
