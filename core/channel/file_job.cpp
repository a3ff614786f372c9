// `submitfilejob`, `submitmac` and `submitmacskipwait`. A macro file lives until the client that
// reads it has ended: the slot of a run that is not awaited is given back by the reaper.
#include "core/channel/file_job.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <filesystem>
#include <unistd.h>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/channel/batch_command.h"
#include "core/channel/channel_slots.h"
#include "core/channel/channel_timing.h"
#include "core/channel/client_invocation.h"
#include "core/channel/command_line.h"
#include "core/channel/output_walk.h"
#include "core/channel/result_codes.h"
#include "core/channel/submit_job.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// The unit of the "timeout=" count in the trace after the wait: 1750 ms is shown as 3. It does not
// control any waiting.
constexpr int64_t kWaitStepMs = 500;

// Text with its line ends made LF.
std::string lf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 1);
  // A CR before an LF is dropped and the LF is copied on the next turn; a lone CR becomes an LF.
  // So "a\r\nb\rc" gives "a\nb\nc".
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      if (i + 1 < text.size() && text[i + 1] == '\n') continue;
      out += '\n';
    } else {
      out += text[i];
    }
  }
  return out;
}

// The macro file, made new and readable by the collector's user only (it may hold passwords of
// the commands in it).
bool write_macro_file(const std::string& name, std::string_view cmd, std::string* err) {
  std::string bytes = platform::cp1252_to_utf8(lf_lines(cmd) + "\n");
  // O_EXCL makes the open fail when the name already exists, so an old file or a link is never
  // written to, and mode 0600 applies from the moment the file is created.
  int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    *err = std::strerror(errno);
    return false;
  }
  size_t done = 0;
  // write may take only part of the bytes, so the loop goes on from done. An interrupted call is
  // repeated; any other result of 0 or less ends the attempt.
  while (done < bytes.size()) {
    ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      *err = std::strerror(errno);
      ::close(fd);
      return false;
    }
    done += static_cast<size_t>(w);
  }
  // A write error may be reported only at close, so the file counts as written only after this
  // succeeds.
  if (::close(fd) != 0) {
    *err = std::strerror(errno);
    return false;
  }
  return true;
}

// The error code form does not throw, and its result is dropped: a file that is already gone is no
// problem for the callers.
void remove_file(const std::string& name) {
  std::error_code ec;
  std::filesystem::remove(name, ec);
}

// The name is converted to Windows-1252 because commands are internal text; build_client_call
// turns the whole command back into UTF-8. The quotes keep a path with blanks together for the
// client.
std::string macro_command(int n) {
  return "macro \"" + platform::utf8_to_cp1252(macro_file_name(n)) + "\"";
}

// Reads the result file into res: the lines after the first empty one, without the echo and
// end lines. False with the error number when it cannot be read.
bool read_result_file(const std::string& name, std::vector<std::string>& res, int& ioresult) {
  FILE* f = std::fopen(name.c_str(), "rb");
  if (!f) {
    ioresult = errno;
    return false;
  }
  std::string raw;
  char buf[65536];
  size_t n;
  // The min keeps raw from growing past kOutputCap; what the file holds beyond that is left out
  // without an error.
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0 && raw.size() < kOutputCap)
    raw.append(buf, std::min(n, kOutputCap - raw.size()));
  bool bad = std::ferror(f) != 0;
  // A failed read is reported as EIO, a fixed value, since ferror only tells that there was an
  // error and not which.
  ioresult = bad ? EIO : 0;
  std::fclose(f);
  if (bad) return false;
  std::string text = platform::utf8_to_cp1252(raw);
  auto lines = split_client_lines(text);
  size_t i = 0;
  while (i < lines.size() && !lines[i].empty()) ++i;
  // The first ++i steps over the empty line itself. When the file has no empty line, i is already
  // at the end, so res stays empty and the call still succeeds.
  for (++i; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (l.find("8000I") == std::string_view::npos && l.find("8002I") == std::string_view::npos) res.emplace_back(l);
  }
  return true;
}

// submitfilejob with a hook for a run that is not awaited: on_child_exit runs when that child
// has ended; *handed_over tells whether the hook was taken (else the caller cleans up).
int file_job(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
             std::vector<std::string>& res, bool skipwait, int waitmin, std::function<void()> on_child_exit,
             bool* handed_over) {
  if (handed_over) *handed_over = false;
  trace(fmt::format("{} Entering submitfilejob", src));
  res.clear();
  int rc = 0;
  auto leave = [&](int code) {
    trace(fmt::format("{} Leaving submitfilejob absolutely, RC={}", src, code));
    return code;
  };
  // The range test must come first, since it keeps servarr().get from being called with a bad slot
  // number.
  if (s < 0 || s >= kSlots || servarr().get(s).inuse == 0) {
    trace(fmt::format("{} Submitfile has no server in slot {}", src, s));
    return leave(kRcNoServer);
  }
  ClientInvocation inv = client_invocation(s);
  if (!inv.configured) {
    trace(fmt::format("{} Submitfile cannot run, no administrative client : {}", src, inv.reason), true);
    return leave(kRcNoClient);
  }
  std::string why;
  if (!call_arguments_ok(user, pass, cmd, &why)) {
    trace(fmt::format("{} Submitfile refused : {}", src, why), true);
    return leave(kRcRefused);
  }
  // Taken only after all the checks, so the returns above have nothing to give back. From here on
  // each return must release the slot first.
  int slot = take_result_slot(src);
  if (slot < 0) {
    trace(fmt::format("{} Submit has no free sessions", src));
    return leave(kRcNoResultSlot);
  }
  const std::string result_file = result_file_name(slot);
  CallRequest rq;
  rq.user = user;
  rq.pass = pass;
  rq.cmd = cmd;
  // Without a wait nobody would read the result, so out_file stays empty and the client gets no
  // "-out=".
  if (!skipwait) rq.out_file = result_file;
  ClientCall call = build_client_call(inv, CallKind::File, rq);
  trace(fmt::format("{} Submitfile will now issue : {}", src, call.shown));
  platform::ProcessSpec launch;
  launch.argv = std::move(call.argv);
  launch.env = inv.env;
  launch.working_dir = inv.working_dir;

  if (skipwait) {
    std::string err;
    platform::ExitHandler on_exit;
    // The exit information is dropped because the hook needs only the fact that the child has
    // ended. Without a hook the handler stays empty.
    if (on_child_exit) on_exit = [hook = std::move(on_child_exit)](const platform::ExitInfo&) { hook(); };
    int pid = platform::process_runner().spawn_detached(launch, on_exit, &err);
    if (pid < 0) {
      trace(fmt::format("{} submitfilejob cannot create process", src));
      trace(fmt::format("{} submitfilejob start failure : {}", src, err));
      release_result_slot(slot);
      return leave(kRcNotStarted);
    }
    // Set only once the child runs. After a failed start it stays false, and the caller must do
    // the cleanup itself.
    if (handed_over) *handed_over = true;
    res.clear();
    trace(fmt::format("{} Submitfile exiting due to skipwait", src));
    // The slot can be given back while the client still runs, because this client was not told to
    // write to the result file.
    release_result_slot(slot);
    return 0;
  }

  const ChannelTiming timing = channel_timing();
  // A waitmin of 0 selects the setting. With the default timing, 2 minutes become a deadline of 2
  // * 60000 = 120000 ms.
  int minutes = waitmin != 0 ? waitmin : setrec().int_(core::tsetrec::kCommandTimeoutMinutes);
  platform::RunOptions o;
  // The client writes its output to the result file through "-out=", so there is nothing to
  // collect from the pipe.
  o.capture_output = false;
  o.deadline_ms = minutes > 0 ? minutes * timing.timeout_minute_ms : 0;
  platform::RunResult r = platform::process_runner().run(launch, o);
  if (!r.started) {
    trace(fmt::format("{} submitfilejob cannot create process", src));
    trace(fmt::format("{} submitfilejob start failure : {}", src, r.error));
    release_result_slot(slot);
    return leave(kRcNotStarted);
  }
  if (r.timed_out) {
    trace(fmt::format("{} Submitfile timed out, terminating the process...", src));
    // The result slot is still held during this pause, so its number is not given to another job
    // right after the kill.
    platform::sleep_ms(timing.file_kill_pause_ms);
    rc = kRcTimeout;
  } else {
    // The cast keeps the bits of the code and makes it signed: 4294967295 is returned as -1.
    rc = static_cast<int32_t>(r.exit_code);
  }
  trace(fmt::format("{} Submitfile after wait, timeout={}", src, r.elapsed_ms / kWaitStepMs));
  // After a time-out the file is not read and res stays empty. A file that cannot be read also
  // leaves res empty, but the client's exit code is still what the caller gets.
  if (!r.timed_out) {
    trace(fmt::format("{} Submitfile starting to process result", src));
    int ioresult = 0;
    if (!read_result_file(result_file, res, ioresult)) {
      res.clear();
      trace(fmt::format("{} Submitfile exiting, ioresult : {}", src, ioresult));
    } else {
      trace(fmt::format("{} Submitfile has finished processing result", src));
    }
  }
  release_result_slot(slot);
  return leave(rc);
}

// Takes a macro slot and writes the command into its file; the slot or -1.
int prepare_macro(std::string_view src, std::string_view who, std::string_view cmd) {
  // Returns -1 when no slot is free and -2 when the file could not be written; the callers turn
  // these into different result codes. In both cases no slot is held any more.
  int n = take_macro_slot(src, who);
  if (n < 0) {
    trace(fmt::format("{} {} has no free sessions", src, who));
    return -1;
  }
  std::string err;
  if (!write_macro_file(macro_file_name(n), cmd, &err)) {
    trace(fmt::format("{} {} cannot write the macro file {} : {}", src, who, n, err), true);
    // This also clears away a partly written file or a leftover that made the exclusive open fail,
    // so the next user of this number can create it.
    remove_file(macro_file_name(n));
    release_macro_slot(n);
    return -2;
  }
  return n;
}

// The file must go before the slot. In the other order a new holder of n could find the old file
// in its way, or have its own new file deleted.
void finish_macro(int n) {
  remove_file(macro_file_name(n));
  release_macro_slot(n);
}

}  // namespace

int submitfilejob(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
                  std::vector<std::string>& res, bool skipwait, int waitmin) {
  return file_job(src, s, cmd, user, pass, res, skipwait, waitmin, {}, nullptr);
}

int submitmac(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
              bool comma, std::vector<std::string>& res) {
  trace(fmt::format("{} Entering submitmac", src));
  res.clear();
  int n = prepare_macro(src, "Submitmac", cmd);
  if (n == -1) return kRcNoMacroSlot;
  if (n < 0) return kRcNotStarted;
  int rc = submitjob(src, s, macro_command(n), user, pass, comma, res);
  // The client has ended (awaited, or killed at the time-out): nobody reads the file any more.
  finish_macro(n);
  trace(fmt::format("{} Leaving submitmac absolutely", src));
  return rc;
}

int submitmacskipwait(std::string_view src, int s, std::string_view cmd, std::string_view user,
                      std::string_view pass) {
  trace(fmt::format("{} Entering submitmacskipwait", src));
  int n = prepare_macro(src, "Submitmacskipwait", cmd);
  if (n == -1) return kRcNoMacroSlot;
  if (n < 0) return kRcNotStarted;
  std::string server = servarr().get(s).name();
  const std::string text = lf_lines(cmd);
  // The lines are audited once the macro file exists but before the start, so they are listed even
  // if file_job then refuses the call. Lines of blanks only are skipped.
  for (std::string_view line : split_client_lines(text))
    if (line.find_first_not_of(' ') != std::string_view::npos) addaudit(user, server, line);
  std::vector<std::string> unused;
  bool handed_over = false;
  // The hook holds n by value because it may run long after this function has returned.
  int rc = file_job(src, s, macro_command(n), user, pass, unused, true, 0, [n] { finish_macro(n); }, &handed_over);
  // Exactly one side cleans up: the hook if the child was started, otherwise this call. Doing both
  // could release a slot that another command has taken in the meantime.
  if (!handed_over) finish_macro(n);
  trace(fmt::format("{} Leaving submitmacskipwait absolutely", src));
  return rc;
}

}  // namespace qorv::core
