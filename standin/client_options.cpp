// The administrative client's command line and option files as the stand-in reads them.
#include "standin/client_options.h"

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace qorv::standin {

namespace {
// Turns the client's command line and its two option files into one server address, port and SSL
// choice. The parsers work on words or text alone; resolve_target locates and reads the files,
// picks a stanza name and then lays command line values over that stanza. Option names on both
// paths go through the same abbreviation check. Problems come back as text in the result's error
// field, and the environment is read afresh at each call.
std::string upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Accepts word when it is a beginning of full with at least min letters. Only word is put in upper
// case, so full must already be. With TCPSERVERADDRESS and 4, "tcps" matches, "tcp" is too short
// and a word longer than the full name fails.
bool abbrev(const std::string& word, const char* full, size_t min) {
  std::string w = upper(word), f = full;
  return w.size() >= min && w.size() <= f.size() && f.compare(0, w.size(), w) == 0;
}

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  // Text of blanks only must leave here, since substr with npos as its start throws.
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// A file that cannot be opened gives empty text and ok false. Parsed further, empty text simply
// yields no stanzas and no server name.
std::string read_file(const std::string& path, bool& ok) {
  std::ifstream f(path, std::ios::binary);
  ok = static_cast<bool>(f);
  std::ostringstream s;
  if (ok) s << f.rdbuf();
  return s.str();
}

// An unset variable and an empty one look the same to the callers, which then fall back to the
// next place.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

std::string join_path(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}
}  // namespace

ClientOptions parse_client_options(const std::vector<std::string>& args) {
  ClientOptions o;
  // A row sets either value or flag and leaves the other null; the non-null one decides how the
  // option is parsed.
  struct Opt {
    const char* name;
    size_t min;
    std::optional<std::string> ClientOptions::*value;
    bool ClientOptions::*flag;
  };
  // The minimum lengths keep similar names apart: the fifth letter separates COMMMETHOD from
  // COMMADELIMITED. A new row needs a minimum that no earlier row also accepts, because the first
  // match ends the search.
  static const Opt table[] = {
      {"ID", 2, &ClientOptions::id, nullptr},
      {"PASSWORD", 2, &ClientOptions::password, nullptr},
      {"SERVERNAME", 2, &ClientOptions::servername, nullptr},
      {"TCPSERVERADDRESS", 4, &ClientOptions::tcp_address, nullptr},
      {"TCPPORT", 4, &ClientOptions::tcp_port, nullptr},
      {"TCPADMINPORT", 8, &ClientOptions::tcp_admin_port, nullptr},
      {"COMMMETHOD", 5, &ClientOptions::comm_method, nullptr},
      {"SSL", 3, &ClientOptions::ssl, nullptr},
      {"OPTFILE", 3, &ClientOptions::optfile, nullptr},
      {"OUTFILE", 3, &ClientOptions::outfile, nullptr},
      {"DATAONLY", 8, &ClientOptions::dataonly, nullptr},
      {"TABDELIMITED", 3, nullptr, &ClientOptions::tab},
      {"COMMADELIMITED", 5, nullptr, &ClientOptions::comma},
      {"CONSOLEMODE", 3, nullptr, &ClientOptions::consolemode},
      {"ALWAYSPROMPT", 7, nullptr, &ClientOptions::alwaysprompt},
  };
  // Accepted and without effect here.
  static const std::pair<const char*, size_t> ignored[] = {
      {"NOCONFIRM", 3}, {"QUIET", 1}, {"ITEMCOMMIT", 1}, {"DISPLAYMODE", 5}, {"NEWLINEAFTERPROMPT", 12},
      {"MOUNTMODE", 5}, {"CHECKACCESS", 6}, {"ERRORLOGNAME", 9}};
  // Declared outside the loop because the command words are collected from where the options
  // stopped.
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is too short for an option and so starts the command.
    if (a.size() < 2 || a[0] != '-') break;
    std::string body = a.substr(1);
    std::string name = body, value;
    bool has_value = false;
    // Splits at the first "=", so a value may itself contain one: "-pa=a=b" gives the value "a=b".
    if (auto eq = body.find('='); eq != std::string::npos) {
      name = body.substr(0, eq);
      value = body.substr(eq + 1);
      has_value = true;
    }
    bool matched = false;
    for (const auto& opt : table) {
      if (!abbrev(name, opt.name, opt.min)) continue;
      matched = true;
      if (opt.value) {
        // A value must be joined by "=". The next word is never taken for it, so "-id admin" is
        // refused at "-id".
        if (!has_value) {
          if (o.error.empty()) o.error = a;
        } else {
          o.*(opt.value) = value;
        }
      } else {
        // A bare flag or one with a beginning of YES switches it on. A beginning of NO is accepted
        // and changes nothing, and other values, the empty one included, are refused.
        if (has_value && !abbrev(value, "YES", 1)) {
          if (!abbrev(value, "NO", 1) && o.error.empty()) o.error = a;
        } else {
          o.*(opt.flag) = true;
        }
      }
      break;
    }
    if (!matched)
      for (auto [n, m] : ignored) matched = matched || abbrev(name, n, m);
    if (!matched && o.error.empty()) o.error = a;
  }
  for (; i < args.size(); ++i) o.command.push_back(args[i]);
  return o;
}

SystemOptions parse_dsm_sys(const std::string& text) {
  SystemOptions so;
  std::istringstream in(text);
  std::string line;
  // Points into the vector, whose push_back can move its elements, so it must be set again right
  // after each new stanza.
  Stanza* cur = nullptr;
  std::string comment;  // the last comment line, when nothing but comments followed it
  while (std::getline(in, line)) {
    line = trim(line);
    // Blank lines leave the remembered comment alone, so it still labels a SErvername line that
    // follows after a gap.
    if (line.empty()) continue;
    if (line[0] == '*') {
      comment = trim(line.substr(1));
      continue;
    }
    std::string above;
    // Any option line uses up the remembered comment. One above DEFAULTServer therefore does not
    // become the label of the stanza after it.
    above.swap(comment);
    size_t sp = line.find_first_of(" \t");
    std::string name = line.substr(0, sp);
    std::string value = sp == std::string::npos ? "" : trim(line.substr(sp));
    if (abbrev(name, "SERVERNAME", 2)) {
      so.stanzas.push_back({});
      cur = &so.stanzas.back();
      cur->name = value;
      cur->label = above;
      continue;
    }
    // Recognised inside a stanza as well as before the first; the last such line wins.
    if (abbrev(name, "DEFAULTSERVER", 8)) {
      so.default_server = value;
      continue;
    }
    // Settings above the first SErvername belong to no stanza and are dropped.
    if (!cur) continue;
    if (abbrev(name, "TCPSERVERADDRESS", 4)) cur->address = value;
    else if (abbrev(name, "TCPADMINPORT", 8)) cur->admin_port = value;
    else if (abbrev(name, "TCPPORT", 4)) cur->port = value;
    else if (abbrev(name, "COMMMETHOD", 5)) cur->comm_method = value;
    else if (abbrev(name, "SSL", 3)) cur->ssl = value;
  }
  return so;
}

std::string parse_dsm_opt_servername(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == '*') continue;
    size_t sp = line.find_first_of(" \t");
    // The line is already trimmed, so a SErvername without a value has no blank in it and the
    // search goes on to later lines.
    if (sp != std::string::npos && abbrev(line.substr(0, sp), "SERVERNAME", 2)) return trim(line.substr(sp));
  }
  return "";
}

std::string dsm_sys_path(const std::string& program_dir) {
  std::string dir = env("DSM_DIR");
  return join_path(dir.empty() ? program_dir : dir, "dsm.sys");
}

// DSM_CONFIG names the file itself, while DSM_DIR names a folder to which the file name is added.
std::string dsm_opt_path(const ClientOptions& o, const std::string& program_dir) {
  if (o.optfile) return *o.optfile;
  std::string cfg = env("DSM_CONFIG");
  if (!cfg.empty()) return cfg;
  std::string dir = env("DSM_DIR");
  return join_path(dir.empty() ? program_dir : dir, "dsm.opt");
}

ServerTarget resolve_target(const ClientOptions& o, const std::string& program_dir) {
  ServerTarget t;
  bool ok = false;
  SystemOptions sys = parse_dsm_sys(read_file(dsm_sys_path(program_dir), ok));
  std::string name;
  // The name comes from -servername, else dsm.opt, else DEFAULTServer, else the first stanza. With
  // -servername, dsm.opt is not read at all.
  if (o.servername) {
    name = *o.servername;
  } else {
    bool opt_ok = false;
    name = parse_dsm_opt_servername(read_file(dsm_opt_path(o, program_dir), opt_ok));
    if (name.empty()) name = sys.default_server;
    if (name.empty() && !sys.stanzas.empty()) name = sys.stanzas.front().name;
  }
  const Stanza* st = nullptr;
  // Names compare without regard to case, and of two stanzas with the same name the first is
  // taken.
  for (const auto& s : sys.stanzas)
    if (upper(s.name) == upper(name)) {
      st = &s;
      break;
    }
  t.stanza = name;
  std::string port;
  if (st) {
    t.address = st->address;
    // These are administrative sessions, so the stanza's admin port goes before its ordinary port.
    port = st->admin_port.empty() ? st->port : st->admin_port;
    t.ssl = abbrev(st->ssl, "YES", 1);
    t.label = st->label;
  }
  // Command line values come after the stanza so that they replace it one by one. Of the two port
  // options the admin port is applied last and wins.
  if (o.tcp_address) t.address = *o.tcp_address;
  if (o.tcp_port) port = *o.tcp_port;
  if (o.tcp_admin_port) port = *o.tcp_admin_port;
  if (o.ssl) t.ssl = abbrev(*o.ssl, "YES", 1);
  // A name without a stanza is an error only if nothing on the command line says where to connect.
  // A single address or port option is enough to go on, with defaults for the rest.
  if (!st && !name.empty() && !o.tcp_address && !o.tcp_port && !o.tcp_admin_port) {
    t.error = "ANS1217E Server name not found in System Options File";
    return t;
  }
  if (!port.empty()) {
    // stoi throws for text that does not begin with a number and for one too large for an int;
    // both become the client's own message.
    try {
      t.port = std::stoi(port);
    } catch (...) {
      t.error = "ANS1036S Invalid option 'TCPPORT' found in options file";
      return t;
    }
  } else {
    t.port = 1500;
  }
  if (t.address.empty()) t.address = "127.0.0.1";
  return t;
}

}  // namespace qorv::standin
