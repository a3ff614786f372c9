// Parsing and checking of the console's work triggers.
#include "console/console_trigger.h"

#include <filesystem>
#include <system_error>

#include "console/console_actions.h"
#include "core/base/service_env.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "core/text/trim.h"
#include "platform/sys/platform_config.h"
#include "platform/text/cp1252.h"

namespace qorv::console {

namespace {

// Carries a console line that asks for work through to a started job or a refusal. parse_trigger
// splits the line, and run_trigger acts on the parts. A vault job must be matched by
// find_job_file, while a script has to pass script_allowed and then recipient_allowed before it is
// run and mailed. The comparisons ignore case because the parse upper-cases what it reads.
constexpr std::string_view kStart = "QORVANE START";
constexpr std::string_view kStartBlank = "QORVANE START ";

void audit(const std::string& admin, const std::string& server, const std::string& text) {
  core::addaudit(admin, server, text);
}

}  // namespace

TriggerRequest parse_trigger(std::string_view line) {
  TriggerRequest r;
  const std::string up = platform::upper1252(line);
  if (up.find(kStart) == std::string::npos) return r;
  r.found = true;
  // The start words may come without a blank after them, as at the end of a line. The request is
  // then found with an empty job, which run_trigger refuses as a script that is not allowed.
  const size_t at = up.find(kStartBlank);
  const std::string job = at == std::string::npos ? std::string() : core::trim(std::string_view(up).substr(at + kStartBlank.size()));
  // Tested before the split at "/", so a job text holding both ".JOB" and a slash stays whole and
  // goes the vault way.
  if (job.find(".JOB") != std::string::npos) {
    r.vault = true;
    r.job = job;
    return r;
  }
  const size_t slash = job.find('/');
  r.job = core::trim(std::string_view(job).substr(0, slash));
  if (slash != std::string::npos) r.address = core::trim(std::string_view(job).substr(slash + 1));
  return r;
}

bool recipient_allowed(std::string_view address, const std::vector<std::string>& allow) {
  const size_t at = address.find('@');
  // Text is needed on both sides of the "@". Otherwise "@backup.example.com" would match the
  // domain entry of the same spelling.
  if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return false;
  if (address.find_first_of(" ,;\t<>\"'") != std::string_view::npos || address.find('@', at + 1) != std::string_view::npos)
    return false;
  // The domain keeps its "@", so it is compared whole: a longer domain that merely ends like an
  // allowed one does not match.
  const std::string_view domain = address.substr(at);
  for (const std::string& a : allow) {
    // front() must not be called on an empty string.
    if (a.empty()) continue;
    if (a.front() == '@' ? platform::same_text(a, domain) : platform::same_text(a, address)) return true;
  }
  return false;
}

bool script_allowed(std::string_view script, const std::vector<std::string>& allow) {
  // Refused before the list is read, so that an empty entry there cannot match an empty name.
  if (script.empty()) return false;
  for (const std::string& s : allow)
    if (platform::same_text(s, script)) return true;
  return false;
}

std::optional<std::string> find_job_file(const std::string& folder, std::string_view job) {
  if (!core::is_safe_path_component(job)) return std::nullopt;
  std::error_code ec;
  // With the error code, a folder that cannot be opened gives no entries and so no match, instead
  // of an exception.
  for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    const std::string name = platform::utf8_to_cp1252(it->path().filename().string());
    if (platform::same_text(name, job)) return name;
  }
  return std::nullopt;
}

void run_trigger(int slot, const std::string& prefix, const std::string& line) {
  const TriggerRequest r = parse_trigger(line);
  if (!r.found) return;
  const core::tservrec rec = core::servarr().get(slot);
  const std::string& server = rec.name();
  const std::string& admin = rec.admin_id();
  core::trace(prefix + " ANR1496 jobname : " + r.job);
  if (r.vault) {
    // A server without a vault folder ends in the same refusal as a missing file.
    const std::optional<std::string> folder = core::vaultdir(server);
    const std::optional<std::string> file = folder ? find_job_file(*folder, r.job) : std::nullopt;
    if (!file) {
      core::trace(prefix + " vaulting job refused, no such job file : " + r.job, true);
      audit(admin, server, "console ANR1496 vault job " + r.job + " refused: no such job file");
      return;
    }
    core::trace(prefix + " start vaulting job : " + r.job);
    audit(admin, server, "console ANR1496 vault job " + *file + " started");
    // The name as the folder spells it is handed on, since r.job is upper-cased: NIGHTLY.JOB may
    // be Nightly.job on disk.
    console_actions().startthread(slot, *file);
    return;
  }
  core::trace(prefix + " run script : " + r.job + " for " + r.address);
  const platform::PlatformConfig cfg =
      platform::load_platform_config(core::env().datapath + platform::kPlatformConfigName);
  const char* why = nullptr;
  // The script is checked first, so a request wrong in both parts is refused for its script. A
  // null reason means that both checks passed.
  if (!script_allowed(r.job, cfg.console_scripts)) why = "the script is not allowed";
  else if (!recipient_allowed(r.address, cfg.console_script_recipients)) why = "the recipient is not allowed";
  if (why) {
    core::trace(prefix + " run script refused : " + r.job + " for " + r.address + " : " + why, true);
    audit(admin, server, "console ANR1496 script " + r.job + " for " + r.address + " refused: " + why);
    return;
  }
  const bool started = console_actions().run_script_mail(slot, r.job, r.address, admin, rec.password());
  audit(admin, server,
        "console ANR1496 script " + r.job + " for " + r.address + (started ? " started" : " not started"));
  if (!started) core::trace(prefix + " run script not started : " + r.job, true);
}

}  // namespace qorv::console
