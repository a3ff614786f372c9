// Entry points of the subsystems that the service module calls in its fixed start-up and stop
// order. Each subsystem registers its implementation when it is built; until then the defaults
// do nothing, and the whole order stays readable in one place (the service module).
#pragma once

namespace qorv::core {

// Reporting: the daily report unit and thread, the report scheduler.
class ReportingEntry {
 public:
  virtual ~ReportingEntry() = default;
  virtual void prepare_report_unit() {}        // report items and node filters
  virtual void start_daily_report_thread() {}  // with its queue
  virtual void stop_daily_report_thread() {}   // asks it to end and awaits it (bounded)
  virtual void load_schedule_control() {}      // schedctrl.txt
  virtual void free_schedule_control() {}
  virtual void rebuild_report_schedule() {}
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
};

// Tape vaulting and media: vault modules and records, slot tables, vendor list, volume
// statistics, backup sets, manual checkin.
class VaultEntry {
 public:
  virtual ~VaultEntry() = default;
  virtual void start_mancheckin_thread() {}  // with its queue
  virtual void stop_mancheckin_thread() {}   // asks it to end and awaits it (bounded)
  virtual bool create_vault_module(int slot) { return true; }
  virtual bool has_vault_module(int slot) { return false; }
  virtual void start_vault_module(int slot) {}
  virtual void stop_vault_module(int slot) {}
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
  virtual void convert_old_vault_records() {}  // vault settings of a layout older than 63
};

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
