// The monthly backup sets: the hourly start check and the per-server backup-set thread, which
// runs GENERATE BACKUPSET for the nodes a few at a time within the allowed parallelism and
// keeps the month's status table (file "<yyyy><m>busetstat.dat" in the server's folder).
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/base/worker_gate.h"
#include "platform/tdatetime.h"
#include "vaulting/backup_set_records.h"
#include "vaulting/vault_tsm.h"

namespace qorv::vaulting {

enum class BusetMode { Full = 0, OneNode = 1, NotSucceeded = 2 };

// The status file of a server folder (with trailing "/") for a month: "<dir><yyyy><m>busetstat.dat".
std::string busetstat_path(const std::string& serverdir, int year, int month);
// The open full run of a month: "<dir><yyyy><m>busetrun.dat", its started nodes and process
// numbers; present from the start of a full run until it ends other than by a stop.
std::string busetrun_path(const std::string& serverdir, int year, int month);
// "hh:mm" under one day, "<days> hh:mm" from one day on.
std::string buset_elapsed(platform::TDateTime from, platform::TDateTime to);
// The command for a node on day y-m-d (the node and device class already checked).
std::string gen_backupset_command(const tbusetrec& r, const std::string& node, int y, int m, int d);

// One run. It frees itself when it ends (the owner holds it only to reach it).
class tbusetthread {
 public:
  static constexpr int kSlots = 10;
  struct ProcessSlot {
    std::string node;
    int number = 0;   // TSM's process number
    bool busy = false;
    int row = -1;     // the node's row in the status table
    platform::TDateTime start = 0;
    platform::TDateTime seen = 0;  // the last poll that saw the process running
  };
  using Row = std::array<std::string, 6>;

  tbusetthread(int serv, BusetMode mode, std::string node, std::shared_ptr<VaultTsm> tsm);
  void execute();
  void terminate() { terminate_ = true; }
  void stop() { stop_ = true; }
  // The status table as row text lines, under the run's lock.
  void getstatus(std::vector<std::string>& list) const;
  int serv() const { return serv_; }

 private:
  bool pause(int64_t ms);  // false when asked to end
  bool ending() const { return terminate_ || stop_; }
  void build_nodelist(int y, int m);
  int find_row(const std::string& node);
  void write_status();
  void write_runfile();
  void remove_runfile();
  void resume_run();
  void poll_processes(std::set<int>& running);
  void settle_ended(const std::set<int>& running);
  void start_nodes(size_t& next, int y, int m, int d);
  std::vector<std::string> status_lines_locked() const;

  const int serv_;
  const BusetMode mode_;
  const std::string node_;
  std::shared_ptr<VaultTsm> tsm_;
  std::string name_;
  std::string dir_;  // the server's folder, "" when it has none
  std::string statfile_;
  std::string runfile_;  // full runs only
  std::vector<std::string> unknown_;  // nodes whose command went out, their process not yet known
  tbusetrec rec_;
  std::vector<std::string> nodelist_;
  mutable std::mutex lock_;  // the status table, shared with getstatus
  std::vector<Row> statgrid_;
  std::array<ProcessSlot, kSlots> stat_{};
  int sets_made_ = 0;
  std::atomic<bool> terminate_{false};
  std::atomic<bool> stop_{false};
};

// The backup-set threads of the 31 slots. Each thread holds its run and the table of runs to its
// end, so one that overruns a stop's wait uses nothing that is gone.
class BackupSets {
 public:
  using TsmFactory = std::function<std::shared_ptr<VaultTsm>(int slot)>;
  void set_tsm_factory(TsmFactory f);

  // `busetcheckstart`: the hourly check for slot s (weekday 1 Monday .. 7 Sunday).
  void busetcheckstart(int serv, int year, int month, int day, int weekday, int hour);
  // A thread in the mode unless one runs; false when one runs.
  bool start(int serv, BusetMode mode, const std::string& node = {});
  bool running(int serv) const { return buset_table().running(serv); }
  // The running thread's status table; false when none runs.
  bool getstatus(int serv, std::vector<std::string>& list) const;
  void terminate(int serv);
  // Asks the slot's thread (every thread) to end and waits up to real_ms real milliseconds;
  // true when none runs any more.
  bool stop(int serv, int64_t real_ms);
  bool stop_all(int64_t real_ms);

 private:
  struct Runs {
    std::mutex mu;
    std::array<std::shared_ptr<tbusetthread>, core::kSlots> run{};  // each slot's running thread
  };
  void launch(int serv, BusetMode mode, const std::string& node);
  std::shared_ptr<tbusetthread> run(int serv) const;
  void request_stop(int serv) const;

  mutable std::mutex mu_;  // tsm_
  TsmFactory tsm_;
  const std::shared_ptr<Runs> runs_ = std::make_shared<Runs>();
  std::array<core::WorkerGate, core::kSlots> gates_;  // each slot's thread, counted to its end
};

BackupSets& backup_sets();

}  // namespace qorv::vaulting
