// `submitjob`, `submitjobi` and `localquery`.
#include "core/channel/submit_job.h"

#include <exception>
#include <optional>

#include <fmt/format.h>

#include "core/base/console_link.h"
#include "core/base/service_env.h"
#include "core/channel/batch_command.h"
#include "core/channel/client_invocation.h"
#include "core/channel/command_line.h"
#include "core/channel/output_walk.h"
#include "core/channel/result_codes.h"
#include "core/channel/streamed_rows.h"
#include "core/log/password_mask.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/text/row_text.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// Runs one administrative command through the client and turns its output into rows or lines. The
// public functions are thin calls of submit, which takes a Flavour for what differs between batch
// and interactive mode. There a command passes the slot, client and argument checks in that order,
// then up to three runs, the badlogon update and the walk over the output. The rows land in res,
// or, when localquery hands over a grid, in that grid while the output still arrives. A failed
// check returns its own result code before a client is started.
struct Flavour {
  bool interactive;
  const char* name;  // "submitjob" / "submitjobi"
  // Traced when the walk ends with NoData; buf_full and buf_line are traced when it meets a line
  // of exactly the buffer length.
  const char* quitting;
  const char* buf_full;
  const char* buf_line;
  WalkRules rules;
};

constexpr Flavour kBatch{false, "submitjob", "Submitjob : quitting because no data or connection",
                         "Submitjob1 : p2-pbuf = 4000 !", "Submitjob1 : buf = ", kBatchWalk};
// The interactive walk has the shorter limits: a line of 2001 bytes is cut to 1950 and goes on as
// a row, while one of exactly 2000 bytes ends the walk.
constexpr Flavour kInteractive{true, "submitjobi", "Submitjobi : quitting because no data or connection",
                               "Submitjobi1 : p2-pbuf = 2000 !", "Submitjobi1 : buf = ", kInteractiveWalk};

// The range test comes before the table is read. rec is a copy, so submit goes on with the record
// as it was at this moment, even if the table changes during a long run.
bool server_in_use(int s, tservrec& rec) {
  if (s < 0 || s >= kSlots) return false;
  rec = servarr().get(s);
  return rec.inuse != 0;
}

// Changes the one field inside the table's update instead of writing back a record copy, which
// could undo changes made to the slot while the command ran. The slot must be in range already.
void set_badlogon(int s, bool on) {
  servarr().update([&](tservtable& t) { t[static_cast<size_t>(s)].badlogon = on ? 1 : 0; });
}

// With a grid, the tab-mode rows go straight into it (res stays empty) and rows gets their number.
int submit(const Flavour& f, std::string_view src, int s, std::string_view cmd, std::string_view user,
           std::string_view pass, bool comma, std::vector<std::string>& res, WorkTable* grid = nullptr,
           int* rows = nullptr, bool list = false) {
  trace(fmt::format("{} Entering {}", src, f.name));
  // Done before the checks, so that a refused command doesn't leave the rows of an earlier call in
  // res.
  res.clear();
  // Used by the failed checks and the normal end. The two early ends of the walk return rc
  // directly, so the trace then closes with their own lines instead of this one.
  auto leave = [&](int rc) {
    trace(fmt::format("{} Leaving {} absolutely, RC={}", src, f.name, rc));
    return rc;
  };
  tservrec rec;
  if (!server_in_use(s, rec)) {
    trace(fmt::format("{} Submit has no server in slot {}", src, s));
    return leave(kRcNoServer);
  }
  ClientInvocation inv = client_invocation(s);
  if (!inv.configured) {
    trace(fmt::format("{} Submit({}) : {}", src, rec.name(), mask_passwords(cmd, pass)));
    trace(fmt::format("{} Submit cannot run, no administrative client : {}", src, inv.reason), true);
    return leave(kRcNoClient);
  }
  BatchCommand bc;
  CallRequest rq;
  rq.user = user;
  rq.pass = pass;
  rq.cmd = cmd;
  rq.tab = comma;
  rq.list = list;
  // Built before the arguments are checked, so the trace shows a refused command too.
  bc.call = build_client_call(inv, f.interactive ? CallKind::Interactive : CallKind::Batch, rq);
  // The command line traced is the one that runs, its password masked.
  if (f.interactive) {
    trace(fmt::format("{} Submit1({}) : {}", src, rec.name(), bc.call.shown));
    trace(fmt::format("{} Submit2({}) : {}", src, rec.name(), mask_passwords(cmd, pass)));
  } else {
    trace(fmt::format("{} Submit({}) : {}", src, rec.name(), bc.call.shown));
  }
  std::string why;
  if (!call_arguments_ok(user, pass, cmd, &why)) {
    trace(fmt::format("{} Submit refused : {}", src, why), true);
    return leave(kRcRefused);
  }
  bc.env = inv.env;
  bc.working_dir = inv.working_dir;
  bc.external = inv.external;
  bc.interactive = f.interactive;
  if (f.interactive) bc.input = std::string(cmd);

  // With a grid, the rows are made from the output while it arrives.
  std::optional<StreamedRows> stream;
  // Only tab mode can fill a grid. bc keeps a bare pointer to the stream, so both must live until
  // the last run is over; a caller that gives a grid must also give rows, which is written through
  // below.
  if (grid != nullptr && comma) {
    stream.emplace(*grid, f.rules, f.interactive, bc.call.line);
    bc.rows = &*stream;
  }
  BatchOutput out;
  int rc = 0;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    out.clear();
    // Each try starts with an empty table, otherwise the rows of a try that crashed halfway would
    // stay ahead of those of the next.
    if (stream) stream->reset();
    trace(fmt::format("{} Calling batchdocmd, try # {}", src, attempt));
    rc = run_batch(src, bc, out);
    // Time-outs, expired passwords and the client's ordinary exit codes leave here after a single
    // run.
    if (rc != kRcAbnormal) break;
    if (attempt == 3) trace(fmt::format("{} Submit has retried 3 times, result is now 9999", src));
  }

  if (f.interactive) {
    // Any result but an expired password clears the mark; a command that never ran tells nothing.
    if (!not_run(rc)) set_badlogon(s, rc == kRcPasswordExpired);
  } else if (rc == kRcPasswordExpired && platform::same_text(user, rec.admin_id())) {
    // A batch command may run under other credentials, whose expiry says nothing about the stored
    // administrator. This branch never clears the mark.
    set_badlogon(s, true);
  }

  trace(fmt::format("{} Submit starting to process result", src));
  WalkOutcome w;
  if (stream) {
    try {
      // A stream left unfinished may hold part of an output. Reset and finish together give a
      // valid empty table: 0 rows and 1 column.
      if (!stream->finished()) {
        stream->reset();  // the output was not used: no rows
        stream->finish();
      }
      w = stream->outcome();
      *rows = stream->rows();
    } catch (const std::exception& e) {
      trace("strlisttogrid exception : " + std::string(e.what()), true);
      grid->set_row_count(0);
      *rows = 0;
    }
  } else {
    w = walk_output(out.body_lines(), 0, comma, f.rules, res);
  }
  if (w.end == WalkEnd::NoData) {
    trace(fmt::format("{} {}", src, f.quitting));
    // Drops rows that came before the message, as the streamed walk does in its own table.
    res.clear();
    return rc;
  }
  if (w.end == WalkEnd::BufferFull) {
    trace(fmt::format("{} {}", src, f.buf_full));
    // The rows before the full line are kept. With a grid, w.line is a view into the grid's texts,
    // so it has to be traced before the grid is filled again.
    trace(fmt::format("{} {}{}", src, f.buf_line, mask_passwords(w.line, pass)));
    return rc;
  }
  // Only a server that answered sets the flag: a time-out or a client that ended abnormally
  // means no answer, and the console watchdog must not restart a console for it.
  if (rc != kRcTimeout && rc != kRcAbnormal) console_link().set_msgflag(s);
  trace(fmt::format("{} Submit has finished processing result", src));
  return leave(rc);
}

}  // namespace

int submitjob(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
              bool comma, std::vector<std::string>& res) {
  return submit(kBatch, src, s, cmd, user, pass, comma, res);
}

int submitjobi(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
               bool comma, std::vector<std::string>& res) {
  return submit(kInteractive, src, s, cmd, user, pass, comma, res);
}

int submitjob_list(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
                   std::vector<std::string>& res) {
  return submit(kBatch, src, s, cmd, user, pass, false, res, nullptr, nullptr, true);
}

int localquery(std::string_view src, int serv, std::string_view psql, WorkTable& grid) {
  trace(fmt::format("{} Entering localquery", src));
  int rows = 0;
  try {
    tservrec rec = servarr().get(serv);
    // The rows go from the client's output into the grid as views, no string per row or cell.
    std::vector<std::string> unused;
    // Empties the grid first: submit can return before it makes a stream, and the rows of an
    // earlier query would then still be there.
    int n = strlisttogrid(std::vector<std::string>{}, grid);
    int rc = submit(kBatch, src, serv, psql, rec.admin_id(), rec.password(), true, unused, &grid, &n);
    grid.set_tag(rc);
    trace(fmt::format("{} Localquery jobres.count = {} RC={}", src, n, rc));
    if (rc == kRcAbnormal) {
      trace(fmt::format("{} localquery marking offline : {}", src, rec.name()));
      console_link().markoffline(serv);
    }
    // With another result code the rows that were read stay in the grid and n is traced, but the
    // caller is told 0.
    rows = rc == 0 ? n : 0;
  } catch (const std::exception& e) {
    trace(fmt::format("Localquery exception : {}", e.what()), true);
    rows = 0;
  }
  trace(fmt::format("{} Leaving localquery", src));
  return rows;
}

}  // namespace qorv::core
