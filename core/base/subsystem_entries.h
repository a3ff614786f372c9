// Entry points of the subsystems that the service module calls in its fixed start-up and stop
// order. Each subsystem registers its implementation when it is built; until then the defaults
// do nothing, and the whole order stays readable in one place (the service module).
#pragma once
#include <string>
#include <vector>

namespace qorv::core {

// Reporting: the daily report unit and thread, the report scheduler.
class ReportingEntry {
 public:
  virtual ~ReportingEntry() = default;
  virtual void prepare_report_unit() {}        // report items and node filters
  virtual void start_daily_report_thread() {}  // with its queue
  // Asks it to end and awaits it within its bound; false when it overran (it is left to end on
  // what it holds).
  virtual bool stop_daily_report_thread() { return true; }
  // The housekeeping's renewal: the thread ends and a new one takes the queue over, with the
  // report that the old one was cutting short at its front.
  virtual void renew_daily_report_thread() {
    stop_daily_report_thread();
    start_daily_report_thread();
  }
  virtual void load_schedule_control() {}      // schedctrl.txt
  virtual void free_schedule_control() {}
  virtual void rebuild_report_schedule() {}
  // Minute jobs: the report schedule check (minute 2); the daily-report queue, `what` "a" with
  // the server's slot or "c" for the consolidated report (slot -1) (minute 5).
  virtual void check_report_schedule() {}
  virtual void queue_daily_report(const std::string& what, int slot) {}
  // The report worker that runs every trend and analysis job, one at a time.
  virtual void start_report_worker() {}
  // Drops what is queued and awaits the running job within its bound; false when it overran.
  virtual bool stop_report_worker() { return true; }
  // Command server: a job text of kind 1 (trend) or 2 (analysis) run on the report worker ahead
  // of queued scheduled jobs; empty when it has ended there with its output written, else why
  // not (the worker does not run, the job is faulty, its file was not written). The schedule
  // list's text.
  virtual std::string run_report_job(int kind, const std::vector<std::string>& lines) {
    return "the report worker does not run";
  }
  virtual std::string report_schedule_text() { return {}; }
  // Command server (P/G): why a job file of this name and text may not be stored (a schedule
  // that can never run); empty when it may.
  virtual std::string report_job_refusal(const std::string& name, const std::vector<std::string>& lines) {
    return {};
  }
  // Command server (H/B): the storage accounting lines of slot's nodes of selector psel for the
  // month pmon months back.
  virtual std::vector<std::string> storage_accounting(int slot, const std::string& psel, const std::string& pmon) {
    return {};
  }
};

// Console monitoring and attention: consoles, message stores, support, attention, packages.
class ConsoleEntry {
 public:
  virtual ~ConsoleEntry() = default;
  virtual void create_support_module() {}
  virtual void free_support_module() {}
  virtual void load_deploy_list() {}       // deploypackages/deploylocal.txt
  virtual void console_unit_startup() {}   // the console unit's start-up hook
  virtual bool create_console(int slot) { return true; }
  virtual bool has_console(int slot) { return false; }
  virtual void start_console(int slot) {}
  virtual void stop_console(int slot) {}
  virtual void free_console(int slot) {}
  virtual void save_console_data(int slot) {}
  virtual void load_global_stores() {}     // bufspec.txt, bufglobsched.txt, bufgloberr.txt
  virtual void save_global_stores() {}
  virtual void free_global_stores() {}
  virtual void start_support_if_active() {}  // supportrec.dat
  virtual void prepare_attention() {}
  virtual void cleanup_attention() {}
  // Minute jobs: the console's status line and message-arrival check of slot s (every minute,
  // ready servers; nothing when the slot has no console), the attention check.
  virtual void minute_status(int slot) {}
  virtual void attention_check() {}
  // Housekeeping: the attention log cut to its newest 1,000 entries and saved (attlog.txt).
  virtual void trim_attention_log() {}
  // Alert check: the error lines of slot s's error store not yet alerted, oldest first (at most
  // 1,500), marked alerted by this read; empty when the slot has no console.
  virtual std::vector<std::string> error_store_alert_read(int slot) { return {}; }
  // Alert check: the console's count of failed connection attempts in a row.
  virtual int console_retry_count(int slot) { return 0; }
  // Daily report: whether slot s's console lookup table marks the message number ignored;
  // false when there is no entry or no console.
  virtual bool msgignore(int slot, const std::string& number) { return false; }
  // Command server: slot s's console builds its message lookup table anew (nothing when the
  // slot has no console).
  virtual void reload_message_lookup(int slot) {}
  // Command server: a batch of a message store, the lines after lastid (at most count, oldest
  // first) into lines and the store's newest id into newest. The per-server stores answer
  // false when the slot has no console; `server` filters the global special store.
  enum class MessageStore { Normal, Errors, Schedules, GlobalSpecial, GlobalSchedules, GlobalErrors };
  virtual bool message_batch(int slot, MessageStore store, int lastid, int count, const std::string& server,
                             std::vector<std::string>& lines, int& newest) {
    newest = 0;
    return false;
  }
  // Command server: slot s's console process and mount lists (row text); false without console.
  virtual bool process_list(int slot, std::vector<std::string>& rows) { return false; }
  virtual bool mount_list(int slot, std::vector<std::string>& rows) { return false; }
  // Command server: the attention overview and the attention log (row text lines), an item
  // acknowledged by a user, the check table's 672-byte image (empty while attention is not
  // prepared).
  virtual std::vector<std::string> attention_overview() { return {}; }
  virtual std::vector<std::string> attention_log() { return {}; }
  virtual void attention_acknowledge(const std::string& id, const std::string& user) {}
  virtual std::string attention_table_image() { return {}; }
  // Command server, support data: the collection stopped (U/L), its files mailed with the
  // result text (U/P), the support record's 160-byte image with the password masked (X/Z/B;
  // empty without the support module).
  virtual void support_stop() {}
  virtual std::string support_send(const std::string& addressing, const std::string& subject, const std::string& text) {
    return "Mailing error : no support module";
  }
  virtual std::string support_record_image() { return {}; }
  // Command server, client packages: the catalogue as kept ('A'), fetched anew ('B') or the
  // deploy list ('C') as row text; a download started, a package deleted, the local files
  // registered.
  virtual std::vector<std::string> package_rows(char which) { return {}; }
  virtual void package_download(const std::string& name) {}
  virtual void package_delete(const std::string& name) {}
  virtual void package_register() {}
};

// Tape vaulting and media: vault modules and records, slot tables, vendor list, volume
// statistics, backup sets, manual checkin.
class VaultEntry {
 public:
  virtual ~VaultEntry() = default;
  virtual void start_mancheckin_thread() {}  // with its queue
  // The stops below ask their workers to end and await them within a bound, with a trace line
  // when one overruns it; such a worker ends later on what it holds.
  virtual void stop_mancheckin_thread() {}   // and a running library sync
  virtual bool create_vault_module(int slot) { return true; }
  virtual bool has_vault_module(int slot) { return false; }
  virtual void start_vault_module(int slot) {}
  virtual void stop_vault_module(int slot) {}  // its job threads
  virtual void free_vault_module(int slot) {}
  virtual void save_vault_logs(int slot) {}
  virtual void load_vault_records() {}       // vaultarr.dat, vault status, vaultctrl.dat
  virtual void load_slot_tables() {}         // the 31 vault slot tables
  virtual void save_slot_tables() {}
  virtual void create_vendor_list() {}       // ironmountain.txt
  virtual void save_free_vendor_list() {}
  virtual void create_volume_stats() {}      // global and per server
  virtual void free_volume_stats() {}        // each saves itself when changed
  virtual void load_backup_sets() {}         // busetarr.dat
  virtual void stop_backup_set_threads() {}  // one bound for them all
  virtual void convert_old_vault_records() {}  // vault settings of a layout older than 63
  // Minute jobs: every 5 minutes the vendor list saved (kept in memory) and each ready server's
  // due vault jobs started; the library sync at minute 3 of hours 5, 13, 21; the global volume
  // statistics sum at minute 10; at minute 0 the backup-set start check of each slot in use
  // (weekday Monday 1 to Sunday 7); the vendor list upload at minute 0 of its hour.
  virtual void save_vendor_list() {}
  virtual void start_due_vault_jobs(int slot) {}
  virtual void start_library_sync() {}
  virtual void sum_global_volume_stats() {}
  virtual void check_backup_set_start(int slot, int year, int month, int day, int weekday, int hour) {}
  virtual void upload_vendor_list() {}
  // Housekeeping: the vault module's daily cleanup.
  virtual void vault_daily_cleanup(int slot) {}
  // History run, at the end of a server's steps while its day is open (only for a slot that
  // has a vault module): the day's off-site counts (`getvaultcounts`), then the vault history
  // added to the slot's day-series database (`savehist`).
  virtual void getvaultcounts(int slot) {}
  virtual void savehist(int slot) {}
  // History run, after a server's day is closed: the volume statistics' daily check of the slot.
  virtual void do_daily_check(int slot) {}
  // Console triggers: a manual checkin line queued for slot s (`queuemancheckin`), and the
  // vault job file `job` of slot s's vault folder started (`startthread`). Until the vault
  // modules take them, the default keeps what it got (kept_vault_requests).
  virtual void queuemancheckin(int slot, const std::string& line);
  virtual void startthread(int slot, const std::string& job);
  // Command server: one vault request ("V/A", "X/L", "O/S", ... as docs/protocol.md names them)
  // for the F1 server's slot (-1 when none) with p2 to p4. The reply's rows or data are sent
  // when `answered`; the default answers nothing (the client gets "OK").
  struct VaultRequest {
    std::string command;
    int slot = -1;
    std::string p2, p3, p4;
  };
  struct VaultReply {
    bool answered = false;
    std::vector<std::string> rows;
    std::string data;
  };
  virtual void vault_request(const VaultRequest& req, VaultReply& reply) {}
};

// What the default vault entry got, one text a request: "queuemancheckin SLOT LINE" or
// "startthread SLOT JOB", oldest first (the newest 1,000).
std::vector<std::string> kept_vault_requests();

// Core pieces that issues of their own fill: per-slot databases, owner groups, 15-minute stores,
// node comments, the command-channel slots, the client key database and option file.
class CoreEntry {
 public:
  virtual ~CoreEntry() = default;
  virtual void create_database(int slot) {}
  virtual void load_database(int slot) {}
  virtual void free_database(int slot) {}
  virtual void create_owner_list(int slot) {}
  virtual void free_owner_list(int slot) {}
  virtual void free_min15_store(int slot) {}
  virtual void build_node_comments(int slot) {}
  virtual void free_node_comments(int slot) {}
  virtual void reset_channel_slots() {}      // result-file and macro slots
  virtual void detect_admin_client() {}       // dosslinit: the external client and the kit
  virtual void setup_client_environment() {}  // option file, working folder, environments
  virtual void create_key_database_and_option_file() {}
  virtual void copy_event_grids(int slot) {}  // evgrid.dat -> evgrid1.dat, vmevgrid.dat -> vmevgrid1.dat
  // Registry, rename of a server: its database was freed before the folder was renamed; the
  // slot now gets a new database object under the new name, loaded. (A failed rename calls
  // create_database instead: a new object under the old name, not loaded.)
  virtual void rename_database(int slot, const std::string& oldname, const std::string& newname) {}
  // Registry, delete of a server: the slot gets a fresh database object without a name, so a
  // server added there later never writes the deleted server's file (the files stay).
  virtual void delete_database(int slot) {}
  // Registry, delete of a server: the slot's 15-minute store is marked not loaded (not saved),
  // so the next collection loads the file of the slot's next server.
  virtual void unload_min15_store(int slot) {}
  // Minute jobs. The 15-minute collection: the scheduler sets runflags 4 before the call; the
  // thread clears it at its end; false when no thread was started (the scheduler then clears it).
  virtual bool start_min15_collection(int hour, int minute) { return false; }
  // True while a 15-minute collection thread still runs (the housekeeping keeps its flag then).
  virtual bool min15_collection_alive() { return false; }
  // `build365data`: the 365-day history run (it sets runflags 0 to 2 itself).
  virtual void build365data(bool test) {}
  // `buildevdata30day`: the 30-day event-grid build (it sets runflags 3 itself).
  virtual void buildevdata30day() {}
  // Housekeeping: the owner groups of slot s loaded again.
  virtual void reload_owner_list(int slot) {}
  // The external administrative client's version, for the minute's diagnostic lines.
  virtual std::string admin_client_version() { return ""; }
};

struct SubsystemEntries {
  ReportingEntry* reporting;
  ConsoleEntry* console;
  VaultEntry* vault;
  CoreEntry* core;
};

// The registered entries (defaults that do nothing until a subsystem registers).
SubsystemEntries& entries();

}  // namespace qorv::core
