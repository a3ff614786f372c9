// dsm.sys, the links and the option file of the collector's client folder. The stanzas carry
// only values checked to be an address, a port or a path: a server record can never add an
// option of its own to the file.
#include "core/registry/client_folder.h"

#include <fmt/format.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <mutex>
#include <set>
#include <system_error>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/text/trim.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace fs = std::filesystem;

namespace {

// Builds the dsm.sys text from the server slots and the recorded relay ports, saves it to one or
// two client folders, and links the installed client's entries into the client folder.
// write_client_stanzas holds the write mutex from the registry snapshot to the last save, so two
// writers at once cannot leave an older text over a newer one. The relay table has a mutex of its
// own, taken inside the write mutex while the text is built. Code that holds the relay mutex must
// therefore not ask for a write.
std::mutex& write_mutex() {
  static std::mutex m;
  return m;
}

// The consoles' relay ports by slot (0: none), with their IP version.
struct RelayPort {
  int port = 0;
  bool v6 = false;
};
std::mutex& relay_mutex() {
  static std::mutex m;
  return m;
}
std::array<RelayPort, kSlots>& relay_ports() {
  static std::array<RelayPort, kSlots> a{};
  return a;
}

// A lone "/" is kept, so the root folder does not become an empty string.
std::string without_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

bool is_address(std::string_view a) {
  // A leading "-" is refused even though "-" may stand further on in a name.
  if (a.empty() || a.size() > 255 || a.front() == '-') return false;
  for (char c : a) {
    // No blank or line break passes, so an address stays one word on its own line. ":" and "%" let
    // through IPv6 forms such as fe80::1%eth0; only the characters are checked, not the form.
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_' || c == ':' || c == '%';
    if (!ok) return false;
  }
  return true;
}

bool is_port(std::string_view p) {
  // Five digits at most keep n at 99999 or below, so the sum cannot overflow before the range
  // check.
  if (p.empty() || p.size() > 5) return false;
  int n = 0;
  for (char c : p) {
    if (c < '0' || c > '9') return false;
    n = n * 10 + (c - '0');
  }
  return n >= 1 && n <= 65535;
}

// A folder as an option value: in double quotes when it holds a blank; none with control
// characters or quotes.
bool option_path(const std::string& p, std::string& out) {
  // As signed chars, bytes from 0x80 up could compare as negative and be refused as control
  // characters. After a refusal the output string is unchanged.
  for (unsigned char c : p)
    if (c < 0x20 || c == 0x7f || c == '"') return false;
  out = p.find(' ') == std::string::npos ? p : "\"" + p + "\"";
  return true;
}

std::string printable(std::string_view name) {
  // The cut comes before the conversion, so it counts cp1252 bytes and cannot split a UTF-8
  // sequence.
  std::string s(name.substr(0, 80));
  // A line break in a name would end the comment line and let the rest be read as an option; as
  // "?" it stays inside the comment.
  for (char& c : s)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return platform::cp1252_to_utf8(s);
}

void option(std::string& out, const char* key, const std::string& value) {
  out += fmt::format("   {:<19}{}\n", key, value);
}

// Names in the client folder that are the collector's own, never links.
const std::set<std::string>& own_names() {
  static const std::set<std::string> names = {
      "dsm.sys", "dsm.opt", "qorvane.opt", "log", "dsmerror.log", "dsmcrash.dmp", "dsmcert.kdb",
      "dsmcert.sth", "dsmcert.rdb", "dsmcert.crl", "dscenu.txt", "dscenu.txtorg"};
  return names;
}

bool write_one(const std::string& folder, const std::string& text) {
  std::string err;
  // The file name is appended directly, so the folder must end in "/".
  if (!platform::save_file_atomic(folder + "dsm.sys", text, &err, 0644)) {
    trace(">>> dsm.sys could not be written in " + platform::utf8_to_cp1252(folder) + " : " + err, true);
    return false;
  }
  return true;
}

}  // namespace

std::string stanza_name(int s) { return fmt::format("SLOT_{}", s); }

std::string relay_stanza_name(int s) { return fmt::format("RELAY_{}", s); }

std::string relay_stanzas_text() {
  std::lock_guard l(relay_mutex());
  std::string out;
  for (int s = 0; s < kSlots; ++s) {
    const RelayPort& r = relay_ports()[s];
    if (r.port <= 0) continue;
    out += fmt::format("\n* console relay of slot {}\n", s);
    out += fmt::format("SErvername  {}\n", relay_stanza_name(s));
    option(out, "COMMMethod", r.v6 ? "V6TCPip" : "TCPip");
    option(out, "TCPServeraddress", r.v6 ? "::1" : "127.0.0.1");
    option(out, "TCPPort", std::to_string(r.port));
    option(out, "TCPADMINPort", std::to_string(r.port));
    option(out, "PASSWORDAccess", "prompt");
  }
  return out;
}

bool set_relay_stanza(int s, int port, bool v6) {
  if (s < 0 || s >= kSlots) return false;
  {
    // The lock ends with this block, because write_client_stanzas takes the same mutex again
    // through relay_stanzas_text and std::mutex is not recursive.
    std::lock_guard l(relay_mutex());
    // A port out of range, such as 70000, is stored as 0 and so drops the stanza. The new value
    // stays recorded even when the write below fails.
    relay_ports()[s] = RelayPort{port > 0 && port <= 65535 ? port : 0, v6};
  }
  return write_client_stanzas();
}

std::string dsm_sys_text(const tservtable& servers, const ClientSetup& setup, std::vector<std::string>* problems) {
  std::string out =
      "* dsm.sys of the collector: one stanza per server in use, written anew whenever the\n"
      "* server registry changes. Edits here are lost.\n";
  std::string pwdir;
  // Worked out once, as every stanza gets the same folder; an empty or refused one leaves
  // PASSWORDDIR out of them all.
  const bool pwdir_ok = !setup.apppathssl.empty() && option_path(without_slash(setup.apppathssl), pwdir);
  for (int s = 0; s < kSlots; ++s) {
    const tservrec& r = servers[s];
    // Free slots leave gaps in the numbering, so a server's stanza name depends on its slot alone.
    if (!r.inuse) continue;
    out += "\n* " + printable(r.name()) + "\n";
    out += fmt::format("SErvername  {}\n", stanza_name(s));
    option(out, "COMMMethod", r.ipv6() ? "V6TCPip" : "TCPip");
    const std::string addr = trim(r.address());
    // A refused address costs only its own line; the stanza is still written, so the slot's name
    // stays known in the file.
    if (is_address(addr)) {
      option(out, "TCPServeraddress", addr);
    } else if (problems) {
      problems->push_back(fmt::format("server {} : the address cannot stand in dsm.sys", printable(r.name())));
    }
    const std::string port = trim(r.port);
    if (is_port(port)) {
      option(out, "TCPPort", port);
      option(out, "TCPADMINPort", port);
    } else if (!port.empty() && problems) {
      problems->push_back(fmt::format("server {} : the port is not a port number", printable(r.name())));
    }
    if (r.ssl()) option(out, "SSL", "Yes");
    option(out, "PASSWORDAccess", "prompt");
    if (pwdir_ok) option(out, "PASSWORDDIR", pwdir);
  }
  return out;
}

bool write_client_stanzas() {
  // This is a copy, so the folders filled in below serve this one write and do not change the
  // stored setup.
  ClientSetup setup = client_setup();
  if (setup.builtin_dir.empty()) {
    setup.builtin_dir = env().builtin_client_dir;
    // With no external folder known either, the built-in one takes its place, and the second write
    // below then falls away.
    if (setup.apppathssl.empty()) setup.apppathssl = env().apppathssl.empty() ? setup.builtin_dir : env().apppathssl;
  }
  if (setup.builtin_dir.empty()) return true;
  std::lock_guard l(write_mutex());
  std::vector<std::string> problems;
  const std::string text = dsm_sys_text(servarr().snapshot(), setup, &problems) + relay_stanzas_text();
  for (const auto& p : problems) trace(">>> dsm.sys " + platform::utf8_to_cp1252(p), true);
  bool ok = write_one(setup.builtin_dir, text);
  // write_one stands left of &&, so the second folder is tried even when the first write failed.
  if (!setup.apppathssl.empty() && setup.apppathssl != setup.builtin_dir) ok = write_one(setup.apppathssl, text) && ok;
  return ok;
}

int link_client_files(const ClientSetup& setup) {
  std::error_code ec;
  for (const std::string& dir : {setup.builtin_dir, setup.apppathssl}) {
    if (dir.empty()) continue;
    fs::create_directories(dir + "log", ec);
  }
  const std::string src = setup.extclientpath;
  const std::string dst = setup.builtin_dir;
  // equivalent compares the folders themselves, not their spelling. Linking a folder into itself
  // would point entries at their own names.
  if (src.empty() || dst.empty() || fs::equivalent(src, dst, ec)) return 0;

  // Links that point nowhere now (a client moved or removed) go first.
  for (const auto& e : fs::directory_iterator(dst, ec)) {
    std::error_code ec2;
    // is_symlink looks at the link itself while exists follows it, so together they pick links
    // whose target is gone.
    if (e.is_symlink(ec2) && !fs::exists(e.path(), ec2)) fs::remove(e.path(), ec2);
  }
  int made = 0;
  for (const auto& e : fs::directory_iterator(src, ec)) {
    const std::string name = e.path().filename().string();
    if (own_names().count(name)) continue;
    const fs::path link = fs::path(dst) / name;
    std::error_code ec2;
    // symlink_status does not follow links, so a link counts as present wherever it points.
    const fs::file_status st = fs::symlink_status(link, ec2);
    if (fs::exists(st)) {
      if (!fs::is_symlink(st)) continue;  // a file of the operator's: left alone
      if (fs::read_symlink(link, ec2) == e.path()) continue;
      // create_symlink fails on a name already taken, so the outdated link has to go first.
      fs::remove(link, ec2);
    }
    fs::create_symlink(e.path(), link, ec2);
    if (ec2) {
      trace(">>> client folder cannot link " + platform::utf8_to_cp1252(e.path().string()) + " : " + ec2.message(), true);
    } else {
      ++made;
    }
  }
  return made;
}

void create_option_file(const ClientSetup& setup) {
  if (setup.apppathssl.empty()) return;
  const std::string path = setup.apppathssl + setup.optname;
  // An existing file is kept whatever it holds, so edits to it survive later starts.
  if (platform::file_exists(path)) return;
  trace(">>> initial create will now create the dsm/qorvane.opt file");
  std::string err;
  if (!platform::save_file_atomic(path, "* File created by Qorvane\n", &err, 0644))
    trace(">>> initial create could not write " + platform::utf8_to_cp1252(path) + " : " + err, true);
}

}  // namespace qorv::core
