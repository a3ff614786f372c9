#include "core/service/service_module.h"

#include <chrono>
#include <cstdlib>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "core/base/due_dates.h"
#include "core/base/main_loop_post.h"
#include "core/base/runflags.h"
#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/log/event_log.h"
#include "core/log/process_list.h"
#include "core/log/trace.h"
#include "core/log/trace_header.h"
#include "core/evgrids/grid_build.h"
#include "core/history/history_run.h"
#include "core/mail/alert_check.h"
#include "core/min15/min15_collection.h"
#include "core/owners/owner_list.h"
#include "core/scriptmail/script_mail.h"
#include "core/scheduler/minute_scheduler.h"
#include "core/records/locale_record.h"
#include "core/records/record_lists.h"
#include "core/records/report_definition.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/sys/event_sink.h"
#include "platform/sys/platform_config.h"
#include "platform/sys/printer.h"
#include "platform/sys/service_notify.h"
#include "platform/text/cp1252.h"
#include "platform/process/process_runner.h"
#include "platform/text/format_settings.h"
#include "qorv_version.h"

namespace qorv::core {

namespace fs = std::filesystem;
using platform::TDateTime;

namespace {

std::string exception_text(const std::exception& e) { return e.what(); }

// A folder the collector makes is its own and its group's (the umask aside): its files carry the
// servers' data.
bool make_folder(const std::string& path, std::string* err) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return true;
  if (fs::create_directory(path, ec)) {
    ::chmod(path.c_str(), 0750);
    return true;
  }
  if (fs::is_directory(path, ec)) return true;
  if (err) *err = "cannot create folder " + path + ": " + ec.message();
  return false;
}

void remove_if_present(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

// Tomorrow's date (midnight) of the given moment.
TDateTime tomorrow(TDateTime now) { return platform::date_of(now) + 1; }

}  // namespace

void set_compiled_version() {
  VersionInfo v = parse_version(QORV_VERSION_TEXT);
  env().versiontext = v.text;
  env().shortversion = v.shortversion;
  env().versionnumfull = v.versionnumfull;
}

ServiceModule::ServiceModule(platform::MainLoop& loop) : ServiceModule(loop, Options{}) {}

ServiceModule::ServiceModule(platform::MainLoop& loop, Options opt) : loop_(loop), opt_(opt) {
  minute_handler_ = [] { minute_scheduler().on_timer(); };
  min1timer_ = loop_.add_timer("min1timer", opt_.minute_interval_ms, true, [this] {
    std::function<void()> h;
    {
      std::lock_guard l(handler_mu_);
      h = minute_handler_;
    }
    if (h && !stopping()) h();
  });
  consolestarttimer_ = loop_.add_timer("consolestarttimer", opt_.console_start_delay_ms, false,
                                       [this] { consolestarttimer_timer(); });
  // Work that clients ask for and that belongs on the main loop (the housekeeping).
  set_main_loop_poster([this](std::function<void()> fn) {
    return !stopping() && loop_.post([this, fn = std::move(fn)] { if (!stopping()) fn(); });
  });
}

ServiceModule::~ServiceModule() {
  set_main_loop_poster({});
  port_.deactivate(0);
}

void ServiceModule::set_minute_handler(std::function<void()> h) {
  std::lock_guard l(handler_mu_);
  minute_handler_ = std::move(h);
}

void ServiceModule::set_connection_handler(platform::TcpServer::Handler h) {
  std::lock_guard l(handler_mu_);
  connection_handler_ = std::move(h);
}

bool ServiceModule::create(const CommandLine& cl, const std::string& apppath, std::string* err) {
  ServiceEnv& e = env();
  // 1. Counters and start time; the format settings come with the platform configuration below.
  active_threads() = 0;
  client_connections() = 0;
  e.start_time = platform::now();

  // 4-5. Paths and the instance's values. The data folder must exist before the instance store
  // and the configuration can be read from it.
  setup_instance(e, cl.instance, apppath, cl.data_dir);
  if (!make_folder(e.datapath, err)) return false;
  if (::access(e.datapath.c_str(), W_OK) != 0) {
    if (err) *err = "data folder " + e.datapath + " is not writable";
    return false;
  }
  // One collector per data folder, before anything is read or written there.
  if (!lock_.acquire(e.datapath, err)) return false;
  set_error_echo(opt_.startup_errors_to);
  platform::event_open(e.service_name);
  std::string cfg_err;
  platform::PlatformConfig cfg = platform::load_platform_config(e.datapath + "platform.conf", &cfg_err);
  platform::set_format_settings(cfg.to_format_settings());
  listen_addresses_.clear();
  for (const auto& a : cfg.listen) listen_addresses_ += (listen_addresses_.empty() ? "" : " ") + a;

  // 2. The instance key.
  open_instance_key(e.datapath + "instancekey.txt");
  std::string key_err;
  bool key_ok = instance_key().load(&key_err);
  due_dates().attach(&instance_key());

  // 6. Folders, one level each.
  for (const char* sub : {"tsmsupport/", "deploypackages/", "schedules/"})
    if (!make_folder(e.datapath + sub, err)) return false;

  // 7. Alert times and the client folders. On Linux the client's own folder is the collector's
  // client folder in the data path (its dsm.sys, option file and log folder live there).
  alerttimes().clear();
  e.builtin_client_dir = e.datapath + "client/";
  e.apppathssl = e.builtin_client_dir;
  make_folder(e.builtin_client_dir, nullptr);
  make_folder(e.builtin_client_dir + "log/", nullptr);

  // 8-10. The logs; the header of the trace.
  open_logs();
  trace_start_header("/var/lib/");
  for (size_t from = 0; from < cfg_err.size();) {
    size_t nl = cfg_err.find('\n', from);
    if (nl == std::string::npos) nl = cfg_err.size();
    trace(">>> platform.conf : " + cfg_err.substr(from, nl - from), true);
    from = nl + 1;
  }
  if (!key_ok) trace(">>> instance key unreadable : " + key_err, true);
  {
    struct stat st{};
    if (::stat(e.datapath.c_str(), &st) == 0 && (st.st_mode & 0007) != 0)
      trace(fmt::format(">>> warning : the data folder {} may be read by other users (mode {:04o}); "
                        "chmod o-rwx keeps the servers' data to the collector's user and group",
                        platform::utf8_to_cp1252(e.datapath), st.st_mode & 07777),
            true);
  }
  remove_interrupted_saves();

  // 11. The client's message file.
  std::string dscenu = e.builtin_client_dir + "dscenu.txt";
  if (!platform::file_exists(dscenu) && platform::file_exists(dscenu + "org")) {
    std::error_code ec;
    fs::copy_file(dscenu + "org", dscenu, ec);
  }

  // 12-13. The command port's bindings are taken at activation; the version compiled in.
  set_compiled_version();
  trace(fmt::format("Collector versionnumfull : {}", e.versionnumfull));
  trace("Collector version : " + e.versiontext, true);
  trace(platform_bits_text());

  // 14. Settings.
  loadsetrec();
  trace(fmt::format("Setrec is version : {}", setrec().get().settings_version()));

  // 15. Report definitions, written with their defaults when missing.
  loaddreprec();
  loaddreprecc();

  // 16. The administrator portal port.
  {
    tsetrec s = setrec().get();
    e.aweb_port = s.admin_portal_port() != 0 ? s.admin_portal_port() : e.default_aweb_port;
    e.cweb_port = s.customer_portal_port() != 0 ? s.customer_portal_port() : e.default_cweb_port;
  }

  // 17. Build date of the program file; the client's error log.
  {
    struct stat st{};
    std::string exe = e.apppath + "qorvmgr_serv";
    if (::stat(exe.c_str(), &st) == 0) e.build_date = platform::from_unix_local(st.st_mtime);
    remove_if_present(e.builtin_client_dir + "log/dsmerror.log");
    remove_if_present(e.apppathssl + "dsmerror.log");
  }

  // 18. The server registry.
  loadservers();
  protect_cuslist();

  // 19-20. The external client, the kit, the option file and the environments.
  entries().core->detect_admin_client();
  remove_if_present(e.builtin_client_dir + "log/dsmcrash.dmp");
  entries().core->setup_client_environment();
  trace(">>> apppathssl has been set to: " + e.apppathssl);

  // 21.
  trace(">>> initial create end");
  return true;
}

void ServiceModule::remove_interrupted_saves() {
  // Saves write a temporary file beside their target and rename it; one that was cut short leaves
  // the temporary behind. The lock is held, so no save of this folder runs now.
  std::vector<std::string> folders{env().datapath};
  std::error_code ec;
  for (fs::directory_iterator it(env().datapath, ec), end; !ec && it != end; it.increment(ec))
    if (it->is_directory(ec) && !it->is_symlink(ec)) {
      folders.push_back(it->path().string());
      // A server's vault folder holds the vault lists, saved the same way.
      std::error_code vec;
      const fs::path vault = it->path() / "vault";
      if (fs::is_directory(vault, vec) && !fs::is_symlink(vault, vec)) folders.push_back(vault.string());
    }
  for (const auto& f : folders)
    for (const auto& p : platform::remove_save_temps(f))
      trace(">>> removed temporary file of an interrupted save : " + platform::utf8_to_cp1252(p), true);
}

void ServiceModule::service_start() {
  trace(">>> servicestart begin");
  loop_.enable(consolestarttimer_);
  trace(">>> servicestart end");
}

void ServiceModule::consolestarttimer_timer() {
  if (stopping()) return;
  in_startup_ = true;
  trace(">>> consolestarttimer begin");
  loop_.disable(consolestarttimer_);
  delayedstart();
  console_walk();
  trace(">>> consolestarttimer end");
  set_error_echo(nullptr);
  in_startup_ = false;
}

void ServiceModule::activate_port() {
  trace(">>> activating primary port");
  std::vector<platform::Endpoint> eps;
  std::string err;
  auto port = static_cast<uint16_t>(env().client_port);
  if (!platform::parse_endpoints(listen_addresses_, port, eps, &err) || eps.empty()) {
    trace("idtcpserver1 activation exception : " + (err.empty() ? "no listen address" : err), true);
    eps = {{"127.0.0.1", port, false}};
  }
  auto handler = [this](platform::Connection& c) {
    platform::TcpServer::Handler h;
    {
      std::lock_guard l(handler_mu_);
      h = connection_handler_;
    }
    if (h) h(c);
  };
  if (port_.activate(eps, handler, &err)) {
    platform::notify_ready();
    return;
  }
  trace("idtcpserver1 activation exception : " + err, true);
  // Once more with a single IPv4 binding: the first of the configured IPv4 addresses.
  std::vector<platform::Endpoint> v4;
  for (const auto& ep : eps)
    if (!ep.v6) {
      v4.push_back(ep);
      break;
    }
  if (v4.empty()) v4.push_back({"127.0.0.1", port, false});
  if (port_.activate(v4, handler, &err)) {
    platform::notify_ready();
    return;
  }
  trace("idtcpserver1 second activation exception : " + err, true);
  // The start goes on without clients; the operator must hear of it. The service manager is
  // told no readiness: the unit never shows a collector without its port as started.
  const std::string what =
      fmt::format("command port {} could not be opened ({}): the collector runs without clients", port, err);
  trace(">>> " + what, true);
  eventlog('E', what);
  platform::notify_status(what);
}

void ServiceModule::delayedstart() {
  SubsystemEntries& en = entries();
  // 1.
  trace(">>> delayedstart begin");
  eventlog('I', "Qorvane starting");
  // 2.
  en.reporting->prepare_report_unit();
  en.reporting->start_report_worker();
  en.console->create_support_module();
  // 3. The command port answers from here on, on threads of its own.
  activate_port();
  // 4.
  trace(">>> Checking printer");
  {
    std::string name;
    printerok_ = platform::default_printer(name);
    if (printerok_)
      trace(">>> printer : " + name);
    else
      trace(">>> No printer is assigned");
  }
  // 5.
  trace(">>> delayedstart progress 100");
  en.vault->start_mancheckin_thread();
  trace(">>> delayedstart progress 110");
  en.reporting->start_daily_report_thread();
  trace(">>> delayedstart progress 120");
  // 6.
  en.reporting->load_schedule_control();
  trace(">>> delayedstart progress 130");
  // 7.
  try {
    load_audit_list();
  } catch (const std::exception& ex) {
    trace("Loading auditcurrent.txt exception : " + exception_text(ex), true);
  }
  clear_running_processes();
  trace(">>> delayedstart progress 140");
  addaudit("", "", "Collector service started");
  trace(">>> delayedstart progress 150");
  // 8.
  en.console->load_deploy_list();
  trace(">>> delayedstart progress 160");
  // 9.
  en.core->create_key_database_and_option_file();
  // 10.
  en.console->console_unit_startup();
  trace(">>> delayedstart progress 170");
  // 11. Consoles and vault modules of the slots in use; a database and owner list for every slot.
  for (int s = 0; s < kSlots; ++s) {
    tservrec r = servarr().get(s);
    if (r.inuse) {
      trace("Creating console for " + r.name());
      try {
        if (!en.console->create_console(s)) trace("Exception doing console create : " + r.name(), true);
      } catch (const std::exception& ex) {
        trace("Exception doing console create : " + exception_text(ex), true);
      }
      try {
        if (!en.vault->create_vault_module(s)) trace("Exception doing vaultmod create : " + r.name(), true);
      } catch (const std::exception& ex) {
        trace("Exception doing vaultmod create : " + exception_text(ex), true);
      }
    }
    en.core->create_database(s);
    en.core->create_owner_list(s);
  }
  // 12.
  en.core->reset_channel_slots();
  // 13-14. Due dates.
  TDateTime now = platform::now();
  if (auto v = instance_key().read_datetime("next365shot")) {
    due_dates().set_next365shot(*v);
  } else {
    trace(">>> next365shot being written for the first time");
    due_dates().set_next365shot(tomorrow(now) + platform::time_of(setrec().get().dt[2]));
  }
  const platform::FormatSettings& fsx = platform::format_settings();
  trace(">>> next 365 run : " + platform::format_stamp(due_dates().next365shot(), fsx));
  if (auto v = instance_key().read_datetime("nextevdata")) {
    due_dates().set_nextevdata(*v);
  } else {
    trace(">>> nextevdata being written for the first time");
    due_dates().set_nextevdata(tomorrow(now));
  }
  trace(">>> nextevdata run : " + platform::format_stamp(due_dates().nextevdata(), fsx));
  // 15. Event grid copies.
  for (int s = 0; s < kSlots; ++s) en.core->copy_event_grids(s);
  // 16.
  {
    std::array<TDateTime, kSlots> dates{};
    auto raw = instance_key().read_binary("lastevgridupdate1");
    if (raw && decode_grid_dates(*raw, dates)) {
      due_dates().set_all_lastevgridupdate(dates);
    } else {
      trace(">>> lastevgridupdate1 being written for the first time");
      dates.fill(now - 1);
      due_dates().set_all_lastevgridupdate(dates);
    }
  }
  // 17-19. Vault records, slot tables, vendor list, volume statistics, backup sets.
  en.vault->load_vault_records();
  en.vault->load_slot_tables();
  en.vault->create_vendor_list();
  en.vault->create_volume_stats();
  en.vault->load_backup_sets();
  // 20.
  en.reporting->rebuild_report_schedule();
  // 21-22.
  en.console->start_support_if_active();
  en.console->prepare_attention();
  // 23. From here the minute timer drives all periodic work.
  if (!stopping()) loop_.enable(min1timer_);
  // 24.
  {
    localerec lr = localerec::from_format_settings(platform::format_settings());
    trace("localecol=" + lr.shortdateformat + " + " + lr.longtimeformat + " + " + lr.dateseparator + " + " +
          lr.timeseparator);
  }
  // 25. Databases of the named slots.
  for (int s = 0; s < kSlots; ++s) {
    if (stopping()) break;
    if (!servarr().get(s).name().empty()) en.core->load_database(s);
  }
  // 26.
  trace(">>> Building node comments lists");
  for (int s = 0; s < kSlots; ++s) en.core->build_node_comments(s);
  // 27.
  trace(">>> delayedstart end");
  delayed_done_ = true;
}

void ServiceModule::console_walk() {
  SubsystemEntries& en = entries();
  en.console->load_global_stores();
  for (int s = 0; s < kSlots; ++s) {
    if (stopping()) return;
    tservrec r = servarr().get(s);
    trace(fmt::format("{}   {} inuse={} perm={}", s, r.name(), r.inuse ? 1 : 0, r.perm ? 1 : 0));
    if (en.console->has_console(s) && r.inuse && !r.perm) en.console->start_console(s);
    if (en.vault->has_vault_module(s) && r.inuse) en.vault->start_vault_module(s);
    platform::sleep_ms(opt_.walk_pause_ms);
  }
  if (!stopping()) en.vault->convert_old_vault_records();
}

void ServiceModule::end_own_client_processes() {
  // Only the collector's own children, each with its process group.
  int n = platform::end_all_children();
  if (n > 0) trace(fmt::format(">>> servicestop ended {} client processes", n));
}

void ServiceModule::service_shutdown() {
  trace(">>> shutdown begin", true);
  service_stop();
}

void ServiceModule::service_stop() {
  std::call_once(stop_once_, [this] {
    SubsystemEntries& en = entries();
    // Timers off; a minute pass or the start walk that is running sees the flag and ends early.
    trace(">>> servicestop begin");
    platform::notify_stopping();
    set_error_echo(nullptr);
    stopping_ = true;
    minute_scheduler().request_stop();
    loop_.disable(min1timer_);
    loop_.disable(consolestarttimer_);
    // Wait (bounded) for what runs on the main loop now.
    {
      auto done = std::make_shared<std::atomic<bool>>(false);
      if (loop_.post([done] { *done = true; })) {
        auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(opt_.stop_wait_ms);
        while (!*done && std::chrono::steady_clock::now() < until)
          std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!*done) trace(">>> servicestop: main loop still busy, going on", true);
      }
    }
    // The history workers are told first: what ends under a server's day from here on (its
    // client, its vault module) leaves that day open for the next start, not closed half-full.
    stop_history();
    // Consoles and vault modules.
    for (int s = 0; s < kSlots; ++s) {
      tservrec r = servarr().get(s);
      if (r.inuse && !r.perm && en.console->has_console(s)) en.console->stop_console(s);
      if (en.vault->has_vault_module(s)) en.vault->stop_vault_module(s);
    }
    // Then the collector's own client processes that are left, before anything waits for their
    // readers. The consoles end their own clients first, so that their readers do not take the
    // stop for a lost server.
    end_own_client_processes();
    // Workers.
    trace(">>> servicestop waiting for mancheckin and dailyrep to shutdown");
    en.vault->stop_mancheckin_thread();
    en.vault->stop_backup_set_threads();
    // The collector's workers, in this order: each is asked to stop where its work can be cut
    // (the history workers were asked above; an alert check, a script mail and an owner build end
    // their pass) and awaited within its bound; one that overruns it is traced and left to end on
    // what it holds. The report workers' bound is their own: a report query may take minutes.
    const int64_t bound = opt_.stop_wait_ms;
    const struct {
      std::function<bool()> stop;  // false when the worker overran its bound
      const char* still;
    } workers[] = {
        {[&en] { return en.reporting->stop_daily_report_thread(); }, "100 builddailyrep thread did not end in time"},
        {[&en] { return en.reporting->stop_report_worker(); }, "104 report worker did not end in time"},
        {[bound] { return wait_alert_check(bound); }, ">>> servicestop: alert check still running"},
        {[bound] { return stop_min15_collection(bound); }, ">>> servicestop: 15-minute collection still running"},
        {[bound] { return wait_history(bound); }, ">>> servicestop: history workers still running"},
        {[bound] { return stop_grid_build(bound); }, ">>> servicestop: event grid build still running"},
        {[bound] { return wait_script_mails(bound); }, ">>> servicestop: script-output mails still running"},
        {[bound] { return wait_owner_builds(bound); }, ">>> servicestop: owner group builds still running"},
    };
    for (const auto& w : workers)
      if (!w.stop()) trace(w.still, true);
    port_.deactivate(opt_.stop_wait_ms);
    // Save.
    en.console->save_global_stores();
    en.vault->save_slot_tables();
    en.vault->save_free_vendor_list();
    en.vault->free_volume_stats();
    for (int s = 0; s < kSlots; ++s) {
      tservrec r = servarr().get(s);
      if (r.inuse && !r.perm) {
        en.console->save_console_data(s);
        en.vault->save_vault_logs(s);
      }
    }
    addaudit("", "", "Collector service stopped normally");
    try {
      save_audit_list();
    } catch (const std::exception& ex) {
      trace("Saving auditcurrent.txt exception : " + exception_text(ex), true);
    }
    // Free.
    en.console->free_global_stores();
    for (int s = 0; s < kSlots; ++s) {
      en.core->free_database(s);
      en.core->free_owner_list(s);
      en.core->free_min15_store(s);
      en.core->free_node_comments(s);
      en.console->free_console(s);
      en.vault->free_vault_module(s);
    }
    en.reporting->free_schedule_control();
    clear_audit_list();
    clear_running_processes();
    en.console->free_support_module();
    en.console->cleanup_attention();
    // Logs last: error and mail logs, then the trace.
    close_error_and_mail_logs();
    trace(">>> servicestop end");
    close_trace_file();
  });
}

}  // namespace qorv::core
