// The node family: I/O error history (Q/E), node comments (Q/L, P/N, O/U, Y/C) and the file-name
// lists of the data path and the report folder (O/E, O/H, O/I, O/J, O/P).
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/service_env.h"
#include "core/ioerrors/io_error_history.h"
#include "core/log/trace.h"
#include "core/nodes/confined_path.h"
#include "core/nodes/file_names.h"
#include "core/nodes/node_comments.h"
#include "core/protocol/command_families.h"
#include "core/protocol/node_file_rules.h"
#include "core/records/settings_record.h"
#include "core/text/folders.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

namespace fs = std::filesystem;
using enum ReplyKind;

char upper_first(const std::string& s) {
  if (s.empty()) return '\0';
  const char c = s[0];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// A client-given name as it may stand in a trace line.
std::string shown(std::string_view name) {
  std::string s(name.substr(0, 300));
  for (char& ch : s)
    if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f) ch = '?';
  return s;
}

void refused(const CommandContext& c, const char* what, std::string_view name, const char* why) {
  trace(c.tag + " " + what + " refused \"" + shown(name) + "\" : " + why, true);
}

// The names of the data path's files that fit the pattern, cut before their first ".", one a line.
std::string names_text(const std::string& pattern) {
  std::vector<std::string> names;
  getfilenames(env().datapath + pattern, names);
  return lines_with_crlf(names);
}

void command_qe(CommandContext& c) { c.list = ioerror_rows(c.slot); }

void command_ql(CommandContext& c) { c.list = node_comment_list(c.slot); }

// P/N: the comment p3 with its stamp (F6) saved as node comment file p2; the list rebuilt.
void command_pn(CommandContext& c) { save_node_comment(c.slot, c.req.p(2), c.req.p(3), c.req.admin()); }

// O/U: node comment file p2 without its stamp line, then #7.
void command_ou(CommandContext& c) {
  if (is_server_state_file(c.req.p(2))) {
    refused(c, "O/U", c.req.p(2), "a file of the collector's own");
    return;
  }
  c.data = node_comment_text(c.slot, c.req.p(2)).value_or("");
}

// Y/C: file p3 of the server's folder deleted when it exists; the node comments reloaded when
// it names one.
void command_yc(CommandContext& c) {
  const std::string& name = c.req.p(3);
  auto dir = servdir(c.server);
  if (!dir) return;
  auto path = confined_path(*dir, name);
  if (!path) {
    refused(c, "Y/C", name, "not a file of the server's folder");
    return;
  }
  if (is_server_state_file(name)) {
    refused(c, "Y/C", name, "a file of the collector's own");
    return;
  }
  std::error_code ec;
  const fs::file_status st = fs::symlink_status(*path, ec);
  if (fs::is_directory(st)) {
    refused(c, "Y/C", name, "a folder");
    return;
  }
  if (fs::exists(st)) {
    fs::remove(*path, ec);
    if (ec)
      trace(c.tag + " Y/C cannot delete \"" + shown(name) + "\" : " + platform::utf8_to_cp1252(ec.message()), true);
  }
  if (platform::lower1252(name).find("nc_") != std::string::npos) getnodecomments(c.slot);
}

void command_oe(CommandContext& c) { c.data = names_text("audit*.txt"); }

void command_oh(CommandContext& c) { c.data = names_text("tsmsupport/*.tx1"); }

// O/I: the data path's files that fit pattern p2.
void command_oi(CommandContext& c) {
  auto names = data_file_names(c.req.p(2));
  if (!names) {
    refused(c, "O/I", c.req.p(2), "not a pattern of the data path's files");
    return;
  }
  c.data = lines_with_crlf(*names);
}

// O/J: p2 A the node selections, B the VM selections; anything else an empty text.
void command_oj(CommandContext& c) {
  switch (upper_first(c.req.p(2))) {
    case 'A': c.data = names_text("*.nos"); break;
    case 'B': c.data = names_text("*.vms"); break;
    default: break;
  }
}

// O/P: the names, with extension, of the report folder's files.
void command_op(CommandContext& c) {
  std::string folder = platform::cp1252_to_utf8(setrec().str(12));
  auto names = report_folder_names(folder);
  if (!names) {
    refused(c, "O/P", setrec().str(12), "the report folder cannot be listed");
    return;
  }
  c.data = lines_with_crlf(*names);
}

// clang-format off
constexpr CommandRow kRows[] = {
  {.letter = 'Q', .sub = 'E', .subfield = SubField::P1, .reply = Rows, .needs_server = true, .handler = command_qe},
  {.letter = 'Q', .sub = 'L', .subfield = SubField::P1, .reply = Rows, .needs_server = true, .handler = command_ql},
  {.letter = 'P', .sub = 'N', .subfield = SubField::P1, .reply = Ok, .needs_server = true, .handler = command_pn},
  {.letter = 'O', .sub = 'U', .subfield = SubField::P1, .reply = Text, .needs_server = true, .handler = command_ou},
  {.letter = 'Y', .sub = 'C', .subfield = SubField::P1, .reply = Ok, .needs_server = true, .handler = command_yc},
  {.letter = 'O', .sub = 'E', .subfield = SubField::P1, .reply = Text, .handler = command_oe},
  {.letter = 'O', .sub = 'H', .subfield = SubField::P1, .reply = Text, .handler = command_oh},
  {.letter = 'O', .sub = 'I', .subfield = SubField::P1, .reply = Text, .handler = command_oi},
  {.letter = 'O', .sub = 'J', .subfield = SubField::P1, .reply = Text, .handler = command_oj},
  {.letter = 'O', .sub = 'P', .subfield = SubField::P1, .reply = Text, .handler = command_op},
};
// clang-format on

}  // namespace

std::span<const CommandRow> node_rows() { return kRows; }

}  // namespace qorv::core
