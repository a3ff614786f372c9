// `batchdocmd` on the process runner: the child is watched on the caller's thread, its output
// read as it arrives, an expired password seen at once, and the head stripped after its end.
#include "core/channel/batch_command.h"

#include <exception>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/channel/channel_timing.h"
#include "core/channel/output_walk.h"
#include "core/channel/result_codes.h"
#include "core/channel/session_failure.h"
#include "core/channel/streamed_rows.h"
#include "core/log/password_mask.h"
#include "core/log/process_list.h"
#include "core/log/trace.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// The batch run counts itself in the collector's active threads, on every way out.
struct ActiveCount {
  ActiveCount() { ++active_threads(); }
  ~ActiveCount() { --active_threads(); }
};

// The input lines of an interactive run: the command, then "quit", each ended by LF.
std::string interactive_input(std::string_view cmd) {
  std::string in;
  in.reserve(cmd.size() + 6);
  for (size_t i = 0; i < cmd.size(); ++i) {
    char c = cmd[i];
    if (c == '\r') {
      if (i + 1 < cmd.size() && cmd[i + 1] == '\n') continue;
      c = '\n';
    }
    in += c;
  }
  in += "\nquit\n";
  return platform::cp1252_to_utf8(in);
}

std::string elapse_text(platform::TDateTime start) {
  int64_t ms = platform::ms_between(platform::now(), start);
  if (ms < 0) ms = 0;
  int64_t secs = ms / 1000;
  return fmt::format("{:02}.{:02}", (secs / 60) % 60, secs % 60);
}

struct ThreadEnd {
  int res = 0;
  bool pwexpired = false;
  bool timed_out = false;
  bool terminated = false;  // ended by us (time-out or expired password)
  int pid = -1;
};

// What the batch thread did: run the child, read and convert its output, map its end.
ThreadEnd batch_thread(std::string_view src, const BatchCommand& cmd, BatchOutput& out) {
  ThreadEnd te;
  trace(fmt::format("{} Entering batch-thread", src));
  ActiveCount counted;
  try {
    platform::ProcessSpec launch;
    launch.argv = cmd.call.argv;
    launch.env = cmd.env;
    launch.working_dir = cmd.working_dir;
    platform::RunOptions o;
    if (cmd.interactive) o.input = interactive_input(cmd.input);
    int32_t minutes = setrec().int_(core::tsetrec::kCommandTimeoutMinutes);
    o.deadline_ms = minutes > 0 ? minutes * channel_timing().timeout_minute_ms : 0;
    o.output_cap = kOutputCap;
    ExpiredWatch watch;
    if (cmd.rows)
      o.on_piece = [&](std::string_view piece) { return cmd.rows->feed(piece); };
    else
      o.on_output = [&](const std::string& all, size_t from) { return !watch.feed(all, from); };
    o.on_started = [&](int pid) {
      te.pid = pid;
      addpid(fmt::format("{} batch-thread successfully started, PID={}", src, pid), pid, kPidAdminCommand);
    };
    platform::RunResult r = platform::process_runner().run(launch, o);
    if (!r.started) {
      trace(fmt::format("{} batch-thread cannot create {}", src, r.pipe_failed ? "pipe" : "process"));
      trace(fmt::format("{} batch-thread start failure : {}", src, r.error));
      te.res = kRcNotStarted;
      return te;
    }
    if (r.timed_out || r.stopped) {
      te.terminated = true;
      te.timed_out = r.timed_out;
      te.pwexpired = r.stopped;
      return te;
    }
    if (cmd.rows) {
      cmd.rows->finish();
      out.line_count = cmd.rows->line_count();
      out.first = cmd.rows->first();
      out.head = cmd.rows->head();
    } else {
      clean_output(std::move(r.output), cmd.interactive, cmd.call.line, out);
    }
    te.pwexpired = password_expired(out.first);
    uint32_t code = r.exit_code;
    int res = static_cast<int32_t>(code);
    if (code > 100000u) {
      trace(fmt::format("{} batch-thread original exit code : {}", src, code));
      trace(fmt::format("{} batch-thread original exit code2 : {}", src, static_cast<int32_t>(code)));
      res = kRcAbnormal;
    } else if (code != 0) {
      // The client ends by itself when it reaches no server: its own messages say so.
      const std::string_view failure = session_failure(out.first);
      if (!failure.empty()) {
        trace(fmt::format("{} batch-thread no session, exit code {} : {}", src, code, mask_passwords(failure)));
        res = kRcAbnormal;
      }
    }
    trace(fmt::format("{} batch-thread exit code : {} Lines fetched : {}", src, res, out.line_count));
    te.res = res;
    delpid(fmt::format("{} Leaving batch-thread with PID={}", src, te.pid), te.pid);
  } catch (const std::exception& e) {
    trace(fmt::format("{}  batchthread exception : {}", src, e.what()), true);
    te.res = kRcLost;
    out.clear();
    if (cmd.rows) cmd.rows->reset();
    te.timed_out = te.pwexpired = false;
    if (te.pid > 0) delpid(fmt::format("{} Leaving batch-thread with PID={}", src, te.pid), te.pid);
  }
  return te;
}

}  // namespace

std::vector<std::string_view> BatchOutput::body_lines() const {
  return split_client_lines(std::string_view(text).substr(std::min(body, text.size())));
}

void clean_output(std::string raw, bool interactive, std::string_view command_line, BatchOutput& out) {
  // Plain ASCII, as most output is, reads the same in both encodings: no conversion, no copy.
  TextShape shape = text_shape(raw);
  if (shape.high) {
    out.text = platform::utf8_to_cp1252(raw);
    shape = text_shape(out.text);
  } else {
    out.text = std::move(raw);
  }
  // No list of all lines: a result of tens of MB is walked once, straight from its text.
  out.line_count = shape.lines;
  out.first = split_client_lines(out.text, kHeadSearchLines);
  const OutputHead head = find_head(out.text, interactive, command_line);
  out.head = head.lines;
  out.body = head.body;
}

int run_batch(std::string_view src, const BatchCommand& cmd, BatchOutput& out) {
  int rc = kRcNoBatchThread;
  out.clear();
  const platform::TDateTime start = platform::now();
  try {
    trace(fmt::format("{} batchdocmd start{}", src, cmd.external ? ", using external dsmadmc" : ""));
    trace(fmt::format("{} batchdocmd before resume", src));
    ThreadEnd te = batch_thread(src, cmd, out);
    if (te.timed_out || te.pwexpired) {
      if (te.timed_out) {
        trace(fmt::format("{} batchdocmd timeout", src));
        rc = kRcTimeout;
      } else {
        trace(fmt::format("{} Password expired", src));
        rc = kRcPasswordExpired;
      }
      if (te.terminated) {
        delpid(fmt::format("{} batch-thread terminated externally due to timeout or expired password", src), te.pid);
      }
      out.clear();
      if (cmd.rows) cmd.rows->reset();
    } else {
      trace(fmt::format("{} batchdocmd normal response", src));
      rc = te.res;
    }
    trace(fmt::format("{} batchdocmd end, RC={} elapse time(min.sec)={}", src, rc, elapse_text(start)));
  } catch (const std::exception& e) {
    trace(fmt::format("{} batchdocmd exception : {}", src, e.what()), true);
  }
  return rc;
}

int batchdocmd(std::string_view src, const BatchCommand& cmd, std::vector<std::string>& mydat) {
  mydat.clear();
  BatchOutput out;
  int rc = run_batch(src, cmd, out);
  const std::vector<std::string_view> lines = out.body_lines();
  mydat.assign(lines.begin(), lines.end());
  return rc;
}

}  // namespace qorv::core
