// The control family's lists and text files: the customer list, node filter, notepad and other
// texts of the data path and the server folders, read, replaced or deleted by a client's name.
// A refused name reads as an absent file and is deleted as one (error-logged); a refused write
// fails like an unwritable file (no reply).
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/protocol/control_files.h"
#include "core/protocol/control_handlers.h"
#include "core/protocol/download_files.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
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
  trace(c.tag + " " + cmd + " refused \"" + shown_name(name) + "\" : " + why, true);
}

// The text of base + name; an empty text for a refused name.
std::string read_named(const CommandContext& c, const char* cmd, const std::optional<std::string>& base,
                       std::string_view name) {
  std::string why = "the server has no usable folder";
  const auto path = base ? client_file_path(*base, name, FileUse::Read, &why) : std::nullopt;
  if (!path) {
    refused(c, cmd, name, why);
    return {};
  }
  return file_text(*path);
}

// base + name replaced by the lines; a refused name throws, as an unwritable file does.
void write_named(const std::string& cmd, const std::optional<std::string>& base, std::string_view name,
                 const std::string& text) {
  std::string why = "the server has no usable folder";
  const auto path = base ? client_file_path(*base, name, FileUse::Change, &why) : std::nullopt;
  if (!path) throw std::runtime_error(cmd + " refused \"" + shown_name(name) + "\" : " + why);
  save_lines(*path, split_text_lines(text));
}

// base + name deleted when it is there.
void delete_named(const CommandContext& c, const char* cmd, const std::string& base, std::string_view name) {
  std::string why;
  const auto path = client_file_path(base, name, FileUse::Change, &why);
  if (!path) {
    refused(c, cmd, name, why);
    return;
  }
  try {
    delete_file(*path);
  } catch (const std::exception& e) {
    refused(c, cmd, name, e.what());
  }
}

// The F1 server's folder to read from (not made when missing), or to write to (made).
std::optional<std::string> read_folder(const CommandContext& c, bool vault = false) {
  return server_folder(c.server, vault);
}
std::optional<std::string> write_folder(const CommandContext& c) { return servdir(c.server); }

std::string fixed_file_text(const std::optional<std::string>& folder, const char* name) {
  return folder ? file_text(*folder + name) : std::string();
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
    c.data += rec.con[1];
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
  c.data = read_named(c, "O/K", env().datapath, c.req.p(3) + ext);
}

void command_ol(CommandContext& c) { c.data = env().versiontext; }

void command_ox(CommandContext& c) { c.data = read_named(c, "O/X", env().datapath, c.req.p(2)); }

void command_oy(CommandContext& c) { c.data = read_named(c, "O/Y", read_folder(c), c.req.p(2)) + kDelimit; }

void command_oz(CommandContext& c) { c.data = read_named(c, "O/Z", read_folder(c, true), c.req.p(2)) + kDelimit; }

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
  write_named(std::string("P/") + upper_first(c.req.p(1)), env().datapath, c.req.p(2), c.req.p(3));
}

void command_py(CommandContext& c) { write_named("P/Y", write_folder(c), c.req.p(2), c.req.p(3)); }

void command_qb(CommandContext& c) {
  std::string why;
  const auto path = client_file_path(env().datapath, c.req.p(2), FileUse::Read, &why);
  if (!path) throw std::runtime_error("Q/B refused \"" + shown_name(c.req.p(2)) + "\" : " + why);
  auto lines = file_lines(*path);
  if (!lines) throw std::runtime_error("Q/B : " + platform::utf8_to_cp1252(*path) + " does not exist");
  c.list = std::move(*lines);
}

void command_qc(CommandContext& c) { c.list = audit_lines(); }

void command_yb(CommandContext& c) { delete_named(c, "Y/B", env().datapath, c.req.p(3)); }

void command_yi(CommandContext& c) {
  const std::string m = report_folder_path();
  if (m.empty()) {
    refused(c, "Y/I", c.req.p(3), "the report folder is not set");
    return;
  }
  delete_named(c, "Y/I", m, c.req.p(3));
}

}  // namespace qorv::core
