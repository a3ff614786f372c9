// The control family's lists and text files: the customer list, node filter, notepad and other
// texts of the data path and the server folders, read, replaced or deleted by a client's name.
// A refused name reads as an absent file (error-logged); a refused write or delete answers
// with its refusal text; a file that cannot be written fails (no reply).
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/protocol/control_files.h"
#include "core/protocol/control_handlers.h"
#include "core/protocol/file_policy.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/scheduler/minute_jobs.h"
#include "core/text/folders.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

constexpr char kDelimit = '\a';  // #7

char upper_first(const std::string& s) {
  if (s.empty()) return '\0';
  const char ch = s[0];
  return ch >= 'a' && ch <= 'z' ? static_cast<char>(ch - 'a' + 'A') : ch;
}

void refused(const CommandContext& c, const char* cmd, std::string_view name, const std::string& why) {
  trace(c.tag + " " + refusal_text(cmd, name, why), true);
}

// A write or delete that is not done answers so, never "OK" and never by a silent close.
void answer_refusal(CommandContext& c, const char* cmd, std::string_view name, const std::string& why) {
  refused(c, cmd, name, why);
  c.data = refusal_text(cmd, name, why);
  c.answer_text = true;
}

// The text of the client-named file; an empty text for a refused name.
std::string read_named(const CommandContext& c, const char* cmd, std::string_view name) {
  std::string why;
  const auto path = client_file(cmd, c.server, name, &why);
  if (!path) {
    refused(c, cmd, name, why);
    return {};
  }
  return file_text(*path);
}

// The client-named file replaced by the lines of text; the path written, or nullopt for a
// refused name (answered as such). A file that cannot be written throws.
std::optional<std::string> write_named(CommandContext& c, const char* cmd, std::string_view name,
                                       const std::string& text) {
  std::string why;
  const auto path = client_file(cmd, c.server, name, &why);
  if (!path) {
    answer_refusal(c, cmd, name, why);
    return std::nullopt;
  }
  save_lines(*path, split_text_lines(text));
  return path;
}

// The client-named file deleted when it is there; a refused name or a failed delete is answered
// as such.
void delete_named(CommandContext& c, const char* cmd, std::string_view name) {
  std::string why;
  const auto path = client_file(cmd, c.server, name, &why);
  if (!path) {
    answer_refusal(c, cmd, name, why);
    return;
  }
  try {
    delete_file(*path);
  } catch (const std::exception& e) {
    answer_refusal(c, cmd, name, e.what());
  }
}

// A changed filter or message list reloads the lookup table of the slot's console, or (slot -1)
// of every ready server whose console exists.
void reload_message_lookups(const CommandContext& c, const char* cmd, int slot) {
  ConsoleEntry& console = *entries().console;
  if (slot >= 0) {
    if (console.has_console(slot)) console.reload_message_lookup(slot);
  } else {
    const tservtable t = servarr().snapshot();
    for (int s = 0; s < kSlots; ++s)
      if (server_ready(t[s]) && console.has_console(s)) console.reload_message_lookup(s);
  }
  trace(c.tag + " " + cmd + " : message lookup tables reloaded");
}

// The F1 server's folder to read from (not made when missing), or to write to (made).
std::optional<std::string> read_folder(const CommandContext& c) { return server_folder(c.server); }
std::optional<std::string> write_folder(const CommandContext& c) { return servdir(c.server); }

std::string fixed_file_text(const std::optional<std::string>& folder, const char* name) {
  return folder ? file_text(*folder + name) : std::string();
}

// B, P/D, P/G, P/H: the file is stored here; what the stored file changes follows in the command.
void store_customer_filter(const std::string& text) {
  save_lines(env().datapath + "cusfilter.txt", split_text_lines(text));
}

bool store_special_alerts(const CommandContext& c, const std::string& text) {
  const auto dir = write_folder(c);
  if (!dir) return false;
  save_lines(*dir + "specalert.txt", split_text_lines(text));
  return true;
}

bool store_report_job(CommandContext& c, const std::string& name, const std::string& text) {
  // A schedule that can never run is refused as a bad name is, not stored to fail every rebuild.
  const std::string why = entries().reporting->report_job_refusal(name, split_text_lines(text));
  if (!why.empty()) {
    answer_refusal(c, "P/G", name, why);
    return false;
  }
  return write_named(c, "P/G", name, text).has_value();
}

void store_special_messages(const std::string& text) {
  save_lines(env().datapath + "specmsgrecv.txt", split_text_lines(text));
}

}  // namespace

void command_e(CommandContext& c) { c.data = file_text(env().datapath + "cusfilter.txt"); }

void command_j(CommandContext& c) { c.data = fixed_file_text(read_folder(c), "nodelist.dat"); }

void command_k(CommandContext& c) {
  const auto dir = write_folder(c);
  if (!dir) throw std::runtime_error("K : the server " + c.server + " has no usable folder");
  save_lines(*dir + "nodelist.dat", split_text_lines(c.req.p(1)));
}

void command_l(CommandContext& c) {
  const tservtable t = servarr().snapshot();
  for (const auto& rec : t) {
    c.data += rec.name();
    c.data += kDelimit;
  }
}

void command_oa(CommandContext& c) {
  std::vector<std::string> list;
  if (!loadnodefilter(c.slot, list)) throw std::runtime_error("O/A : the node filter cannot be read");
  c.data = lines_with_crlf(list);
}

void command_ob(CommandContext& c) {
  std::vector<std::string> list;
  if (!loadcuslist(list)) throw std::runtime_error("O/B : the customer account list cannot be read");
  c.data = lines_with_crlf(list);
}

void command_oc(CommandContext& c) { c.data = fixed_file_text(read_folder(c), "notepad.txt"); }

void command_od(CommandContext& c) { c.data = fixed_file_text(read_folder(c), "specalert.txt"); }

void command_of(CommandContext& c) { c.data = platform::utf8_to_cp1252(env().datapath); }

void command_ok(CommandContext& c) {
  const char* ext = nullptr;
  switch (upper_first(c.req.p(2))) {
    case 'A': ext = ".nos"; break;
    case 'B': ext = ".vms"; break;
    default: return;
  }
  c.data = read_named(c, "O/K", c.req.p(3) + ext);
}

void command_ol(CommandContext& c) { c.data = env().versiontext; }

void command_ox(CommandContext& c) { c.data = read_named(c, "O/X", c.req.p(2)); }

void command_oy(CommandContext& c) { c.data = read_named(c, "O/Y", c.req.p(2)) + kDelimit; }

void command_oz(CommandContext& c) { c.data = read_named(c, "O/Z", c.req.p(2)) + kDelimit; }

void command_pa(CommandContext& c) {
  if (!savenodefilter(c.slot, split_text_lines(c.req.p(2))))
    throw std::runtime_error("P/A : the node filter cannot be saved");
}

void command_pb(CommandContext& c) {
  if (!savecuslist(split_text_lines(c.req.p(2))))
    throw std::runtime_error("P/B : the customer account list cannot be saved");
}

void command_pc(CommandContext& c) {
  const auto dir = write_folder(c);
  if (!dir) throw std::runtime_error("P/C : the server " + c.server + " has no usable folder");
  save_lines(*dir + "notepad.txt", split_text_lines(c.req.p(2)));
}

void command_pe(CommandContext& c) {
  write_named(c, upper_first(c.req.p(1)) == 'X' ? "P/X" : "P/E", c.req.p(2), c.req.p(3));
}

void command_py(CommandContext& c) { write_named(c, "P/Y", c.req.p(2), c.req.p(3)); }

void command_b(CommandContext& c) {
  store_customer_filter(c.req.p(1));
  reload_message_lookups(c, "B", -1);
}

void command_pd(CommandContext& c) {
  if (!store_special_alerts(c, c.req.p(2)))
    throw std::runtime_error("P/D : the server " + c.server + " has no usable folder");
  reload_message_lookups(c, "P/D", c.slot);
}

void command_pg(CommandContext& c) {
  if (store_report_job(c, c.req.p(2), c.req.p(3))) entries().reporting->rebuild_report_schedule();
}

void command_ph(CommandContext& c) {
  store_special_messages(c.req.p(2));
  reload_message_lookups(c, "P/H", -1);
}

void command_qb(CommandContext& c) {
  std::string why;
  const auto path = client_file("Q/B", c.server, c.req.p(2), &why);
  if (!path) throw std::runtime_error(refusal_text("Q/B", c.req.p(2), why));
  auto lines = file_lines(*path);
  if (!lines) throw std::runtime_error("Q/B : " + platform::utf8_to_cp1252(*path) + " does not exist");
  c.list = std::move(*lines);
}

void command_qc(CommandContext& c) { c.list = audit_lines(); }

void command_yb(CommandContext& c) { delete_named(c, "Y/B", c.req.p(3)); }

void command_yi(CommandContext& c) { delete_named(c, "Y/I", c.req.p(3)); }

}  // namespace qorv::core
