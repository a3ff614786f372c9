// Checking and starting a server's alert command file.
#include "core/mail/alert_hook.h"

#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <stdexcept>

#include "core/log/trace.h"
#include "platform/file_store.h"
#include "platform/process/process_runner.h"

namespace qorv::core {

// The checks run in order and the first that fails gives the reason, so the later ones can rely on
// the earlier: mode 0700 passes, 0720 is refused for its group write bit.
std::string alert_command_refusal(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself, not its target, so a symbolic link fails the regular-file test
  // below.
  if (::lstat(path.c_str(), &st) != 0) return "cannot read " + path;
  if (!S_ISREG(st.st_mode)) return path + " is not a regular file";
  if (st.st_uid != ::geteuid()) return path + " is not owned by the service account";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return path + " is writable by others";
  if ((st.st_mode & S_IXUSR) == 0) return path + " has no run bit";
  // The file is started without a shell, so the kernel needs the "#!" to find the interpreter.
  const std::optional<std::string> head = platform::read_file(path, 2);
  if (!head || *head != "#!") return path + " does not begin with a #! line";
  return "";
}

void run_alert_hook(const std::string& serverdir, const std::vector<std::string>& lines) {
  const std::string cmd = serverdir + kAlertCommandFile;
  struct stat st {};
  if (::lstat(cmd.c_str(), &st) != 0) return;
  try {
    trace("ccc calling external alert system");
    const std::string refusal = alert_command_refusal(cmd);
    if (!refusal.empty()) throw std::runtime_error(refusal);
    // The operator's script reads it on this system: lines end with LF.
    std::string text;
    for (const std::string& l : lines) text += l + "\n";
    std::string err;
    // Saved before the start, so the script finds the text complete; if saving fails, the throw
    // keeps the command from running.
    if (!platform::save_file_atomic(serverdir + kAlertTextFile, text, &err, 0600))
      throw std::runtime_error(serverdir + kAlertTextFile + ": " + err);
    platform::ProcessSpec launch;
    launch.argv = {cmd};
    launch.inherit_env = true;
    launch.working_dir = serverdir;
    // The exit callback may run after this function has returned, so it must hold no reference to
    // a local.
    const int pid = platform::process_runner().spawn_detached(
        launch,
        [cmd](const platform::ExitInfo& e) {
          trace("ccc external alert system ended, pid=" + std::to_string(e.pid) +
                " exit code=" + std::to_string(e.exit_code));
        },
        &err);
    if (pid < 0) throw std::runtime_error(cmd + ": " + err);
    trace("ccc back from calling external alert system");
  } catch (const std::exception& e) {
    // A failure ends here as log entries, so the caller goes on as after a start that worked.
    trace(std::string("ccc External alert system exception : ") + e.what(), true);
    eventlog('E', "100012");
  }
}

}  // namespace qorv::core
