// The administrative client's argument vector and the traced forms of its command line.
#include "core/channel/command_line.h"

#include "core/log/password_mask.h"
#include "core/text/trim.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

using platform::cp1252_to_utf8;
using platform::utf8_to_cp1252;

}  // namespace

// Builds the three forms of one call in a single pass, so they keep the same order of arguments.
// The elements of argv are UTF-8, while line and shown are Windows-1252, which is why the values
// of inv are converted down and the values of rq are converted up.
ClientCall build_client_call(const ClientInvocation& inv, CallKind kind, const CallRequest& rq) {
  ClientCall c;
  const bool file = kind == CallKind::File;
  const std::string program = utf8_to_cp1252(inv.program);
  const std::string stanza = utf8_to_cp1252(inv.stanza);
  const std::string optfile = utf8_to_cp1252(inv.optfile);
  // The traced forms quote as the client's own command lines did: the program and the command
  // of a file job, the password and the result file.
  auto add = [&](std::string arg_utf8, const std::string& text, const std::string& shown_text) {
    c.argv.push_back(std::move(arg_utf8));
    if (!c.line.empty()) {
      c.line += ' ';
      c.shown += ' ';
    }
    c.line += text;
    c.shown += shown_text;
  };
  std::string prog_text = file ? "\"" + program + "\"" : program;
  add(inv.program, prog_text, prog_text);
  std::string se = "-se=" + stanza;
  add(cp1252_to_utf8(se), se, se);
  std::string id = "-id=" + std::string(rq.user);
  add(cp1252_to_utf8(id), id, id);
  // No shell strips quotes from argv, so the password goes in bare there; only the two text forms
  // carry the quotes. A password of a b gives the single element -pa=a b, but -pa="a b" in line.
  add(cp1252_to_utf8("-pa=" + std::string(rq.pass)), "-pa=\"" + std::string(rq.pass) + "\"", "-pa=\"xxx\"");
  if (kind != CallKind::File && rq.tab) add("-tab", "-tab", "-tab");
  if (kind == CallKind::Batch && rq.list) add("-display=list", "-display=list", "-display=list");
  if (!inv.optfile.empty()) add("-optfile=" + inv.optfile, "-optfile=" + optfile, "-optfile=" + optfile);
  if (file && !rq.out_file.empty()) {
    std::string out = "-out=\"" + utf8_to_cp1252(rq.out_file) + "\"";
    add("-out=" + rq.out_file, out, out);
  }
  // An interactive call gets no command element, because its command goes to standard input; a
  // command set in rq is then ignored here.
  if (kind != CallKind::Interactive) {
    std::string cmd(rq.cmd);
    std::string text = file ? "\"" + cmd + "\"" : cmd;
    // The mask also gets the login password, so a command that repeats it is covered as well as
    // one that sets a new one.
    std::string shown = file ? "\"" + mask_passwords(cmd, rq.pass) + "\"" : mask_passwords(cmd, rq.pass);
    add(cp1252_to_utf8(cmd), text, shown);
  }
  return c;
}

// Masks by the start of each element, so a password with blanks is replaced whole: dsmadmc, -pa=a
// b, q st becomes "dsmadmc -pa=xxx q st".
std::string traced_argv(const std::vector<std::string>& argv) {
  std::string s;
  for (const std::string& a : argv) {
    if (!s.empty()) s += ' ';
    s += a.starts_with("-pa=") ? std::string("-pa=xxx") : utf8_to_cp1252(a);
  }
  return s;
}

bool call_arguments_ok(std::string_view user, std::string_view pass, std::string_view cmd, std::string* why) {
  auto fail = [&](const char* w) {
    if (why) *why = w;
    return false;
  };
  // Arguments reach a program as NUL-terminated strings, so a value holding a NUL would arrive cut
  // short.
  if (user.find('\0') != std::string_view::npos) return fail("the administrator id holds a NUL");
  if (pass.find('\0') != std::string_view::npos) return fail("the password holds a NUL");
  if (cmd.find('\0') != std::string_view::npos) return fail("the command holds a NUL");
  // Leading blanks are skipped before the test, so "  -optfile=/x" is refused too, while a "-"
  // further on passes. User and password need no such test, since they follow "-id=" and "-pa="
  // within their own elements.
  if (trim_left_view(cmd).starts_with('-')) return fail("the command begins with \"-\"");
  return true;
}

}  // namespace qorv::core
