// The console entry's attention points: the collector's attention items, and their table
// upload (Z/J) taken only while they are prepared.
#include <atomic>

#include "console/attention.h"
#include "console/console_subsystem.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/protocol/record_uploads.h"

namespace qorv::console {

namespace {
// True from the end of init() until just before cleanup(); outside that time the guarded calls do
// nothing or return an empty image.
std::atomic<bool> g_prepared{false};
}  // namespace

void ConsoleSubsystem::prepare_attention() {
  attention().init();
  g_prepared = true;
  // Registered last, so an upload cannot reach the table before init() has run.
  core::register_upload_store('J', [](const std::string& tag, const platform::RecordImage& rec, int) {
    // Audited before the save is tried, so a failed replacement leaves an entry too.
    core::addaudit("", "", "Attention table replaced (upload J)");
    if (attention().update_attrec(rec)) return core::UploadOutcome{true};
    // The same text goes to the trace and back in the outcome.
    const std::string text = "Z-data J : attrec47.dat could not be saved";
    core::trace(tag + " " + text, true);
    return core::UploadOutcome{false, {}, text};
  });
}

// Undoes the preparation in reverse: uploads are cut off first, then the flag drops, then the
// items are cleaned up.
void ConsoleSubsystem::cleanup_attention() {
  core::register_upload_store('J', nullptr);
  g_prepared = false;
  attention().cleanup();
}

void ConsoleSubsystem::attention_check() {
  if (g_prepared) attention().check();
}

void ConsoleSubsystem::trim_attention_log() {
  if (g_prepared) attention().trim_log();
}

std::vector<std::string> ConsoleSubsystem::attention_overview() { return attention().overview_lines(); }
std::vector<std::string> ConsoleSubsystem::attention_log() { return attention().log_lines(); }

void ConsoleSubsystem::attention_acknowledge(const std::string& id, const std::string& user) {
  if (g_prepared) attention().acknowledge(id, user);
}

std::string ConsoleSubsystem::attention_table_image() {
  return g_prepared ? attention().table_image() : std::string();
}

}  // namespace qorv::console
