// The housekeeping's eight steps.
#include "core/scheduler/daily_cleanup.h"

#include <exception>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>

#include "core/base/runflags.h"
#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/mail/alert_check.h"
#include "core/records/server_record.h"
#include "platform/clock.h"

namespace qorv::core {
namespace {

// Runs one step and keeps its exceptions from reaching the caller. The title is traced first, so
// the trace shows which step was reached even if the body hangs. A throw skips the rest of that
// body only.
void step(const char* title, const char* exception_text, const std::function<void()>& body) {
  trace(title);
  try {
    body();
  } catch (const std::exception& e) {
    trace(std::string(exception_text) + e.what(), true);
  } catch (...) {
    trace(std::string(exception_text) + "unknown exception", true);
  }
}

// The temp flag is not looked at, so a server that is offline by fault still counts as ready.
bool ready(const tservrec& r) { return r.inuse != 0 && r.perm == 0; }

// A flag whose thread still runs is kept: clearing it would let a second thread of the same
// kind start and write the same stores.
void clear_stale_flag(RunFlag f, bool thread_alive, const char* what) {
  if (!runflags()[f]) return;
  if (thread_alive) {
    trace(std::string(">>> dailycleanup-3 ") + what + " still running, its flag is kept");
    return;
  }
  clear_runflag(f);
}

}  // namespace

void dailycleanup() {
  SubsystemEntries& en = entries();
  trace(">>> starting dailycleanup");
  step(">>> dailycleanup-1", "dailycleanup 1 exception : ", [] { trim_trace_file(); });
  step(">>> dailycleanup-2", "dailycleanup 2 exception : ", [] { trim_error_log(); });
  step(">>> dailycleanup-2a", "dailycleanup 2a exception : ", [] { trim_mail_log(); });
  // The attention log goes first, so a throw there leaves both flags as they are until the next
  // cleanup.
  step(">>> dailycleanup-3", "dailycleanup 3 exception : ", [&] {
    en.console->trim_attention_log();
    clear_stale_flag(kRunMin15, en.core->min15_collection_alive(), "15 minute collection");
    clear_stale_flag(kRunAlertCheck, alert_check_running(), "alert check");
  });
  // Goes by the module, not by the server's state. A throw for one slot ends the loop, and the
  // slots after it wait for the next run.
  step(">>> dailycleanup-5", "dailycleanup 5 exception : ", [&] {
    for (int s = 0; s < kSlots; ++s)
      if (en.vault->has_vault_module(s)) en.vault->vault_daily_cleanup(s);
  });
  step(">>> dailycleanup-6", "dailycleanup 6 exception : ", [&] {
    // One copy serves the whole loop, which can last 31 seconds with all slots ready; a server
    // changed meanwhile is still judged by its state at the start.
    const tservtable t = servarr().snapshot();
    for (int s = 0; s < kSlots; ++s) {
      if (!ready(t[s])) continue;
      en.core->reload_owner_list(s);
      platform::sleep_ms(1000);
    }
  });
  step(">>> dailycleanup-7", "dailycleanup 7 exception : ", [&] {
    en.reporting->renew_daily_report_thread();
  });
  step(">>> dailycleanup-8", "dailycleanup 8 exception : ", [] {
    // The client writes its dump into its log folder (DSM_LOG); the working folder may hold one too.
    for (const std::string& dump : {env().apppathssl + "dsmcrash.dmp", env().builtin_client_dir + "log/dsmcrash.dmp"}) {
      // The error code keeps the file calls from throwing by themselves. A failed delete is then
      // thrown with the path in its text, and the second dump is not tried.
      std::error_code ec;
      if (std::filesystem::exists(dump, ec)) {
        std::filesystem::remove(dump, ec);
        if (ec) throw std::runtime_error(dump + ": " + ec.message());
      }
    }
  });
  trace(">>> leaving dailycleanup");
}

}  // namespace qorv::core
