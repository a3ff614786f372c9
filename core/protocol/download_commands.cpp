// The download family (letter X, sub-letter p1; X/Z by p2): records and tables as their images
// with stored passwords masked, the logs and the trace, day series, the 15-minute store, files.
#include <sys/stat.h>

#include <algorithm>
#include <memory>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/channel/file_job.h"
#include "core/channel/submit_job.h"
#include "core/daydb/database_slots.h"
#include "core/daydb/day_commands.h"
#include "core/daydb/day_files.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/min15/min15_store.h"
#include "core/nodes/confined_path.h"
#include "core/protocol/command_families.h"
#include "core/protocol/download_files.h"
#include "core/protocol/download_images.h"
#include "core/protocol/file_policy.h"
#include "core/records/local_settings_record.h"
#include "core/records/record_lists.h"
#include "core/records/report_definition.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/scheduler/minute_jobs.h"
#include "core/text/folders.h"
#include "core/text/tsm_dates.h"
#include "core/wire/wire_format.h"
#include "platform/file_store.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

namespace {

// Answers the download requests with bytes taken from logs, records, tables, files and server
// commands. kRows pairs a sub-letter with its handler, which puts the reply into c.data or sets
// answer_ok for a plain OK; X/Z goes on through kZRows by p2. Handlers that send a file meet in
// file_reply, which has named_file settle the path before anything is read. Log and trace handlers
// hold the log's lock while they read, and the trace is also switched off for that time.
constexpr const char* kSessionSelect = "select start_time from sessions where start_time>(current_timestamp-1 minute)";

void tr(const CommandContext& c, std::string_view text, bool alsoerror = false) {
  trace(c.tag + " " + std::string(text), alsoerror);
}

char upper_ascii(char ch) { return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch; }
// An empty field gives '\0', which matches no letter in kZRows and so ends in a plain OK.
char first_upper(const std::string& s) { return s.empty() ? '\0' : upper_ascii(s[0]); }

// The shared pointer keeps the database alive for as long as the handler holds it, even if the
// slot lets go of it meanwhile. It can be null, so callers test it or pass it on as it is.
std::shared_ptr<tdatabase> database_of(const CommandContext& c) { return databases().get(c.slot); }

// --- Logs and the trace: the file as it is on disk, read under the log's lock.

// The mail log's lock is taken before the trace lock, never the other way round.
void log_reply(CommandContext& c, LogFile which, const char* file, const char* getting, const char* done) {
  // Held until the return, so the text is read as one piece. The mutex is recursive, which lets
  // this same thread lock it again further down.
  std::lock_guard<std::recursive_mutex> lock(which == LogFile::mail ? maillock() : tracelock());
  const std::string path = env().datapath + file;
  if (!platform::file_exists(path)) return;  // an empty raw reply
  tr(c, getting);
  std::optional<std::string> text = read_log(which);
  if (!text) text = platform::read_file(path, static_cast<size_t>(kReplyLimit));  // the log is not open
  tr(c, done);
  // A log that exists but cannot be read gives an empty reply, the same as a missing one.
  c.data = text.value_or("");
}

void x_maillog(CommandContext& c) {
  log_reply(c, LogFile::mail, "maillog.txt", "getting maillog.txt", "have read maillog");
}

void x_errorlog(CommandContext& c) {
  log_reply(c, LogFile::error, "errorlog.txt", "getting errorlog.txt", "have read errorlog");
}

// Sends the trace file as it stands, with tracing off during the read so that the reading adds no
// lines to what is being read. The trace lock covers the whole stretch from switching off to
// switching on again.
void x_trace(CommandContext& c) {
  const std::string path = env().datapath + "qorv_trace.txt";
  if (!platform::file_exists(path)) return;
  std::lock_guard<std::recursive_mutex> lock(tracelock());
  // Written before the switch goes off, so with tracing on this line belongs to the text being
  // sent; the one after the read does not.
  tr(c, "tracing is being suspended, reading trace file");
  const bool was = tracing();
  set_tracing(false);
  std::optional<std::string> text = read_log(LogFile::trace);
  if (!text) text = platform::read_file(path, static_cast<size_t>(kReplyLimit));
  // Puts back the earlier state and not simply true, so a trace that was off stays off.
  set_tracing(was);
  tr(c, "have read trace file, tracing resumed");
  c.data = text.value_or("");
}

// --- Records and tables.

void x_min15(CommandContext& c) {
  // No value means that the store could not be loaded, which is logged as an error and answered
  // with OK in place of a record.
  std::optional<std::string> img = min15_image(c.slot);
  if (!img) {
    tr(c, "X,A the 15-minute store of " + c.server + " could not be loaded", true);
    c.answer_ok = true;
    return;
  }
  c.data = std::move(*img);
}

void x_server_record(CommandContext& c) {
  // The record is chosen by the slot number in p2, not by the request's server, which is why the
  // table row does not ask for one. Text that is no number, or a slot outside 0 to kSlots - 1, is
  // turned away before get is called.
  const std::optional<int32_t> slot = parse_int32(c.req.p(2));
  if (!slot || *slot < 0 || *slot >= kSlots) {
    c.answer_ok = true;
    return;
  }
  c.data = masked_server_image(servarr().get(*slot));
}

void x_full_series(CommandContext& c) { c.data = db_full_series_image(database_of(c).get(), c.req.p(2)); }

void x_slots_in_use(CommandContext& c) {
  // Counted inside read on the table it hands over, so only the number leaves the callback.
  const int n = servarr().read([](const tservtable& t) {
    return static_cast<int>(std::count_if(t.begin(), t.end(), [](const tservrec& r) { return r.inuse != 0; }));
  });
  c.data = int32_image(n);
}

void x_means(CommandContext& c) {
  const std::shared_ptr<tdatabase> db = database_of(c);
  // Without a database the client still gets a record of the usual length, made from a
  // value-initialised array, and not an OK it would have to tell apart.
  const tavgdat730 v = db ? db->getavgrecord(c.req.p(2)) : tavgdat730{};
  c.data = int32_array_image(v);
}

void x_settings(CommandContext& c) { c.data = masked_settings_image(setrec().get()); }

void x_server_table(CommandContext& c) {
  c.data = masked_server_table_image(servarr().snapshot(), env().versionnumfull);
}

void x_local_settings(CommandContext& c) {
  tlocsetrec rec;
  if (!loadlocsetrec(c.slot, rec)) {  // traced by the load; a half-read record is not sent
    c.answer_ok = true;
    return;
  }
  c.data = rec.to_image().str();
}

void x_day_values(CommandContext& c) {
  const std::shared_ptr<tdatabase> db = database_of(c);
  const tdata730 v = db ? db->getdatarecord(c.req.p(2)) : tdata730{};
  c.data = int32_array_image(v);
}

void x_locale(CommandContext& c) { c.data = locale_image(platform::format_settings()); }

void x_build_date(CommandContext& c) { c.data = datetime_image(env().build_date); }

// --- TSM commands.

void x_plain_command(CommandContext& c) {
  std::vector<std::string> lines;
  // Runs under the administrator name and password of the request. The job's return code goes back
  // to the client together with whatever lines came out.
  c.retcode = submitjob(c.tag, c.slot, c.req.p(2), c.req.admin(), c.req.passwd(), false, lines);
  c.data = join_text_lines(lines);
}

void x_file_command(CommandContext& c) {
  std::vector<std::string> lines;
  c.retcode = submitfilejob(c.tag, c.slot, c.req.p(2), c.req.admin(), c.req.passwd(), lines, false, 0);
  c.data = join_text_lines(lines);
}

// Asks the server for sessions started within the last minute and sends the start time of the
// first one as a date image. The job's return code is not passed on: without rows the reply is the
// date 0, and the trace notes that there was no result.
void x_session_time(CommandContext& c) {
  std::vector<std::string> rows;
  submitjob(c.tag, c.slot, kSessionSelect, c.req.admin(), c.req.passwd(), true, rows);
  platform::TDateTime t = 0;
  if (!rows.empty()) {
    const std::string& row = rows.front();
    // Only the first cell counts. If the row has no delimiter, find gives npos and substr takes
    // the whole row.
    t = decode1(std::string_view(row).substr(0, row.find(delimit)));
    tr(c, "X,T received : " + platform::format_stamp(t, platform::format_settings()));
  } else {
    tr(c, "X,T no result");
  }
  c.data = datetime_image(t);
}

// --- X/Z: files and records by p2.

// A client-named file of the command's folder, or nothing (traced) when it is refused.
std::optional<std::string> named_file(CommandContext& c, const char* command, const std::string& name) {
  std::string why;
  // The command name goes along with the file name, so the same name can be judged differently for
  // X/Z/A and X/Z/L.
  std::optional<std::string> path = client_file(command, c.server, name, &why);
  if (!path) tr(c, "download refused : " + name + " : " + why, true);
  return path;
}

// The file's bytes (as_text: its lines with CR LF after each); "OK" when missing or refused.
void file_reply(CommandContext& c, const char* command, const std::string& name, bool as_text) {
  // Set before anything can fail, so each early return below answers OK. It is cleared only at the
  // end, once c.data holds the file.
  c.answer_ok = true;
  const std::optional<std::string> path = named_file(c, command, name);
  if (!path) return;
  std::string bytes, why;
  // The size is capped at kReplyLimit. A missing file is passed over silently while a failed read
  // goes to the error log, but the client sees OK for both.
  switch (read_download_file(*path, static_cast<size_t>(kReplyLimit), bytes, &why)) {
    case FileRead::Missing: return;
    case FileRead::Failed: tr(c, "download of " + name + " failed : " + why, true); return;
    case FileRead::Done: break;
  }
  c.data = as_text ? join_text_lines(split_text_lines(bytes)) : std::move(bytes);
  c.answer_ok = false;
}

// The X/Z table row does not require a server, because some of its parts work without one.
// Handlers that need one call this first and return at once on false, with the OK answer already
// set.
bool needs_server(CommandContext& c) {
  if (c.slot >= 0) return true;
  tr(c, "Unknown server, exiting " + c.req.serv());
  c.answer_ok = true;
  return false;
}

// stat follows symbolic links, so a link to a regular file counts. A directory, a device or a path
// that cannot be looked up gives false.
bool is_plain_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

void z_data_file(CommandContext& c) { file_reply(c, "X/Z/A", c.req.p(3), true); }

void z_report_definitions(CommandContext& c) { c.data = dreparray_to_image(dreprec().get()).str(); }

// Here p3 chooses the folder and p4 is the name, unlike the other file requests, which take the
// name from p3. Any p3 other than "1" or "2" leaves found false.
void z_file_exists(CommandContext& c) {
  const std::string& name = c.req.p(4);
  bool found = false;
  if (c.req.p(3) == "1") {
    const std::optional<std::string> path = named_file(c, "X/Z/E", name);
    if (!path) {
      c.answer_ok = true;
      return;
    }
    found = is_plain_file(*path);
  } else if (c.req.p(3) == "2") {
    // Only whether the file is there: a plain name in the client's SSL folder.
    std::optional<std::string> path;
    // The name must be a single path component before it is joined to the folder. An empty SSL
    // folder setting leaves path unset and so counts as a refusal too.
    if (is_safe_path_component(name) && !env().apppathssl.empty()) path = confined_path(env().apppathssl, name);
    if (!path) {
      tr(c, "download refused : " + name + " : not a plain name", true);
      c.answer_ok = true;
      return;
    }
    found = is_plain_file(*path);
  }
  // One raw byte, 1 or 0, and not a digit as text. A refused name never gets here, so a client can
  // tell it from a file that is not there.
  c.data = std::string(1, found ? '\1' : '\0');
}

void z_report_file(CommandContext& c) { file_reply(c, "X/Z/F", c.req.p(3), false); }

void z_full_series_by_index(CommandContext& c) {
  // This return is needed because needs_server has already written the answer; going on would add
  // data to it.
  if (!needs_server(c)) return;
  c.data = db_full_series_image_by_index(database_of(c).get(), c.req.p(3));
}

void z_consolidated_definitions(CommandContext& c) { c.data = dreparray_to_image(dreprecc().get()).str(); }

void z_server_file(CommandContext& c) {
  if (!needs_server(c)) return;
  file_reply(c, "X/Z/J", c.req.p(3), true);
}

// The check table as kept by the attention items; "OK" while they are not prepared.
void z_attention_table(CommandContext& c) {
  c.data = entries().console->attention_table_image();
  // An empty image is the sign that there is no table yet, so it becomes OK and not an empty
  // reply.
  c.answer_ok = c.data.empty();
}

void z_settings_integer(CommandContext& c) {
  const std::optional<int32_t> k = parse_int32(c.req.p(3));
  // Only 1 to 100 are accepted: "0", "101" and "x" all answer OK without reading the settings.
  if (!k || *k < 1 || *k > 100) {
    c.answer_ok = true;
    return;
  }
  c.data = int32_image(setrec().int_(*k));
}

// The server's vault trace, read by its vault module; "OK" when the server has none.
void z_vault_trace(CommandContext& c) {
  if (!needs_server(c)) return;
  VaultEntry::VaultReply reply;
  entries().vault->vault_request({"X/Z/G", c.slot, c.req.p(3), c.req.p(4), {}}, reply);
  // answered tells a server without a trace from one whose trace is empty; the latter is sent as
  // empty data.
  if (!reply.answered) {
    c.answer_ok = true;
    return;
  }
  c.data = std::move(reply.data);
}

// A vault file, current: every ready server's vault module saves its lists first.
void z_vault_file(CommandContext& c) {
  if (!needs_server(c)) return;
  // One copy of the table serves the whole loop, so a server that changes during the saves does
  // not alter which ones are visited.
  const tservtable t = servarr().snapshot();
  for (int s = 0; s < kSlots; ++s)
    if (server_ready(t[static_cast<size_t>(s)]) && entries().vault->has_vault_module(s)) entries().vault->save_vault_logs(s);
  file_reply(c, "X/Z/L", c.req.p(3), true);
}

// p2 must be an upper-case letter, because the lookup raises the request's letter before
// comparing.
struct ZRow {
  char p2;
  CommandHandler handler;
};

// The support record, password masked; "OK" without the support module.
void z_support_record(CommandContext& c) {
  c.data = entries().console->support_record_image();
  c.answer_ok = c.data.empty();
}

// The first matching row wins, so a letter may stand here only once. The order shows only in the
// string that download_z_keys returns.
constexpr ZRow kZRows[] = {
    {'A', z_data_file},
    {'B', z_support_record},
    {'C', z_report_definitions},
    {'D', z_attention_table},
    {'E', z_file_exists},
    {'F', z_report_file},
    {'G', z_vault_trace},
    {'H', z_full_series_by_index},
    {'I', z_consolidated_definitions},
    {'J', z_server_file},
    {'K', z_settings_integer},
    {'L', z_vault_file},
};

void x_files_and_records(CommandContext& c) {
  const char p2 = first_upper(c.req.p(2));
  for (const ZRow& z : kZRows)
    if (z.p2 == p2) {
      z.handler(c);
      return;
    }
  // Reached when no row matched, whether p2 was unknown or empty.
  c.answer_ok = true;
}

// The customer portal asks X/Z only for its HTTP port.
bool is_portal_port_request(const RequestFields& req) { return first_upper(req.p(2)) == 'K'; }

using enum ReplyKind;
// Short name that keeps each table row below on one line.
constexpr SubField P1 = SubField::P1;

// clang-format off
constexpr CommandRow kRows[] = {
  {.letter = 'X', .sub = '0', .subfield = P1, .reply = Raw, .handler = x_maillog},
  {.letter = 'X', .sub = '1', .subfield = P1, .reply = Raw, .handler = x_errorlog},
  {.letter = 'X', .sub = 'A', .subfield = P1, .reply = Record, .needs_server = true, .handler = x_min15},
  {.letter = 'X', .sub = 'B', .subfield = P1, .reply = Raw, .needs_server = true, .audit = audit_param(2), .handler = x_plain_command},
  {.letter = 'X', .sub = 'C', .subfield = P1, .reply = Record, .handler = x_server_record},
  {.letter = 'X', .sub = 'D', .subfield = P1, .reply = Record, .needs_server = true, .access = Access::Customer, .handler = x_full_series},
  {.letter = 'X', .sub = 'F', .subfield = P1, .reply = Record, .handler = x_slots_in_use},
  {.letter = 'X', .sub = 'G', .subfield = P1, .reply = Record, .needs_server = true, .handler = x_means},
  {.letter = 'X', .sub = 'H', .subfield = P1, .reply = Record, .handler = x_settings},
  {.letter = 'X', .sub = 'I', .subfield = P1, .reply = Record, .handler = x_server_table},
  {.letter = 'X', .sub = 'N', .subfield = P1, .reply = Record, .needs_server = true, .handler = x_local_settings},
  {.letter = 'X', .sub = 'O', .subfield = P1, .reply = Raw, .needs_server = true, .audit = audit_param(2), .handler = x_file_command},
  {.letter = 'X', .sub = 'P', .subfield = P1, .reply = Raw, .handler = x_trace},
  {.letter = 'X', .sub = 'S', .subfield = P1, .reply = Record, .needs_server = true, .handler = x_day_values},
  {.letter = 'X', .sub = 'T', .subfield = P1, .reply = Record, .needs_server = true, .handler = x_session_time},
  {.letter = 'X', .sub = 'W', .subfield = P1, .reply = Record, .handler = x_locale},
  {.letter = 'X', .sub = 'X', .subfield = P1, .reply = Record, .handler = x_build_date},
  {.letter = 'X', .sub = 'Z', .subfield = P1, .reply = Raw, .access = Access::Customer, .customer_check = is_portal_port_request, .handler = x_files_and_records},
  // Any other sub-letter: nothing.
  {.letter = 'X', .sub = '*', .subfield = P1, .reply = Ok},
};
// clang-format on

}  // namespace

// The span refers to a constant table with static storage, so callers may keep it.
std::span<const CommandRow> download_rows() { return kRows; }

// Built from the table itself, here "ABCDEFGHIJKL", so a row added to kZRows appears without a
// second list to maintain.
std::string download_z_keys() {
  std::string keys;
  for (const ZRow& z : kZRows) keys += z.p2;
  return keys;
}

}  // namespace qorv::core
