// The node family: I/O error history (Q/E), node comments (Q/L, P/N, O/U, Y/C) and the file-name
// lists of the data path and the report folder (O/E, O/H, O/I, O/J, O/P).
#include <stdexcept>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/ioerrors/io_error_history.h"
#include "core/log/trace.h"
#include "core/nodes/file_names.h"
#include "core/nodes/node_comments.h"
#include "core/protocol/command_families.h"
#include "core/protocol/control_files.h"
#include "core/protocol/file_policy.h"
#include "core/records/settings_record.h"
#include "core/text/folders.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

using enum ReplyKind;

char upper_first(const std::string& s) {
  if (s.empty()) return '\0';
  const char c = s[0];
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

void refused(const CommandContext& c, const char* what, std::string_view name, const std::string& why) {
  trace(c.tag + " " + refusal_text(what, name, why), true);
}

// A write or delete that is not done answers so, never "OK".
void answer_refusal(CommandContext& c, const char* what, std::string_view name, const std::string& why) {
  refused(c, what, name, why);
  c.data = refusal_text(what, name, why);
  c.answer_text = true;
}

// The names of the data path's files that fit the pattern, cut before their first ".", one a line.
std::string names_text(const std::string& pattern) {
  std::vector<std::string> names;
  getfilenames(env().datapath + pattern, names);
  return lines_with_crlf(names);
}

void command_qe(CommandContext& c) { c.list = ioerror_rows(c.slot); }

void command_ql(CommandContext& c) { c.list = node_comment_list(c.slot); }

// P/N: the comment p3 with its stamp (F6) saved as file p2 of the server's folder; the list rebuilt.
void command_pn(CommandContext& c) {
  const std::string& name = c.req.p(2);
  std::string why;
  if (!client_file("P/N", c.server, name, &why)) {
    answer_refusal(c, "P/N", name, why);
    return;
  }
  if (!save_node_comment(c.slot, name, c.req.p(3), c.req.admin()))
    answer_refusal(c, "P/N", name, "the file cannot be saved");
}

// O/U: node comment file p2 without its stamp line, then #7.
void command_ou(CommandContext& c) {
  const std::string& name = c.req.p(2);
  std::string why;
  if (!client_file("O/U", c.server, name, &why)) {
    refused(c, "O/U", name, why);
    return;
  }
  c.data = node_comment_text(c.slot, name).value_or("");
}

// Y/C: file p3 of the server's folder deleted when it exists; the node comments reloaded when
// it names one.
void command_yc(CommandContext& c) {
  const std::string& name = c.req.p(3);
  std::string why;
  const std::optional<std::string> path = client_file("Y/C", c.server, name, &why);
  if (!path) {
    answer_refusal(c, "Y/C", name, why);
    return;
  }
  try {
    delete_file(*path);
  } catch (const std::exception& e) {
    answer_refusal(c, "Y/C", name, e.what());
    return;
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
  auto names = report_folder_names();
  if (!names) {
    refused(c, "O/P", setrec().str(core::tsetrec::kReportFolder), "the report folder is not set or not allowed");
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
