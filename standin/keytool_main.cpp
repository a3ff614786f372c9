// Stand-in for the security kit's key-database tool (tests and `make run` only): creates and
// deletes a key database, and adds, lists, shows and deletes certificates in it.
// Its files are its own text forms, not the kit's; only the command lines are the kit's.
#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/file_store.h"

namespace qorv::standin {
namespace {

// Each command runs as one pass: the command line becomes an Args, the key database file is read
// whole into a KeyDb, and run() acts on that copy and picks the exit code. Every command that
// works on an existing database goes through open_checked(), so nothing is listed, changed or
// deleted before the password matches. Changes to certificates are made in memory and last only
// once save() has rewritten the whole file. Helpers report failure by an empty optional or false,
// with the reason in `why`, which run() prints through fail().
constexpr const char* kMagic = "QORVANE STAND-IN KEY DATABASE 1";

// One certificate entry, stored as one tab-separated line. `source` is the base name of the added
// file, or "built in" for the entries made by -populate.
struct Cert {
  std::string label;
  bool trusted = true;
  bool personal = false;
  std::string fingerprint;
  std::string source;
};

// `check` holds the result of password_check(), not the password itself. `certs` keeps the order
// of the file, so new entries are listed last.
struct KeyDb {
  std::string check;
  std::vector<Cert> certs;
};

// `object` and `action` are in lower case and keep their leading dash, as in "-cert" and "-list".
struct Args {
  std::string object, action;
  std::map<std::string, std::string> values;  // option (lower case) -> value
  bool stash = false, stashed = false, populate = false;
};

// Returns the exit code so that callers can print and leave in one statement. Callers pass 2 where
// the command line itself is at fault; the default is 1.
int fail(const std::string& text, int code = 1) {
  std::printf("Error: %s\n", text.c_str());
  return code;
}

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The bytes are read as unsigned char so that values above 0x7f are not sign-extended, and the
// product wraps modulo 2^64. Stored password checks and fingerprints depend on both constants:
// with others, existing databases would no longer open.
uint64_t fnv1a(const std::string& s) {
  uint64_t h = 1469598103934665603ull;
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

// Writes the highest byte first and always gives eight pairs: 0x1A2B becomes
// "00:00:00:00:00:00:1A:2B".
std::string hex_pairs(uint64_t v) {
  std::string out;
  for (int i = 7; i >= 0; --i) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X", static_cast<unsigned>((v >> (8 * i)) & 0xff));
    if (!out.empty()) out += ':';
    out += b;
  }
  return out;
}

std::string password_check(const std::string& pw) { return hex_pairs(fnv1a("qorv-kdb:" + pw)); }

std::string stash_name(const std::string& db) {
  size_t dot = db.rfind('.');
  size_t slash = db.rfind('/');
  // A dot counts as the start of an extension only after the last slash: "/tmp/key.kdb" gives
  // "/tmp/key.sth", but "/a.b/key" gives "/a.b/key.sth".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return db + ".sth";
  return db.substr(0, dot) + ".sth";
}

// Options that take a value; the others are switches.
bool takes_value(const std::string& opt) {
  return opt == "-db" || opt == "-pw" || opt == "-label" || opt == "-file" || opt == "-format" || opt == "-trust" ||
         opt == "-type";
}

// On failure returns nothing and sets `why`. Which options a command requires is left to run().
std::optional<Args> parse(int argc, char** argv, std::string& why) {
  Args a;
  if (argc < 3) {
    why = "usage: gsk8capicmd_64 -keydb|-cert -create|-delete|-list|-add|-details [options]";
    return std::nullopt;
  }
  a.object = lower(argv[1]);
  a.action = lower(argv[2]);
  for (int i = 3; i < argc; ++i) {
    std::string opt = lower(argv[i]);
    if (opt == "-stash") {
      a.stash = true;
    } else if (opt == "-stashed") {
      a.stashed = true;
    } else if (opt == "-populate") {
      a.populate = true;
    } else if (opt == "-list" && a.action == "-list") {
      continue;
    } else if (takes_value(opt)) {
      if (i + 1 >= argc) {
        why = "the option " + opt + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken as it stands, even if it begins with a dash, and its case is
      // kept. When an option is repeated, the last value wins.
      a.values[opt] = argv[++i];
    } else if (a.action == "-list" && (opt == "all" || opt == "ca" || opt == "personal")) {
      // These words pass only with the list action; with another action they end in the
      // unknown-option error.
      continue;
    } else {
      why = "unknown option " + std::string(argv[i]);
      return std::nullopt;
    }
  }
  return a;
}

// Reads the form that save() writes, so the two must change together. A line that is neither a
// check nor a cert line is passed over, and the next save() does not write it back.
std::optional<KeyDb> load(const std::string& path, std::string& why) {
  auto text = platform::read_file(path, 1 << 22);
  if (!text) {
    why = "the key database " + path + " does not exist or cannot be read";
    return std::nullopt;
  }
  std::istringstream in(*text);
  std::string line;
  if (!std::getline(in, line) || line != kMagic) {
    why = "the file " + path + " is not a key database";
    return std::nullopt;
  }
  KeyDb db;
  while (std::getline(in, line)) {
    if (line.rfind("check ", 0) == 0) {
      db.check = line.substr(6);
    } else if (line.rfind("cert\t", 0) == 0) {
      std::vector<std::string> f;
      std::string cell;
      std::istringstream cells(line);
      while (std::getline(cells, cell, '\t')) f.push_back(cell);
      // The leading word "cert" is cell 0, so a whole entry has six cells and the label is f[1].
      if (f.size() != 6) {
        why = "the key database " + path + " is damaged";
        return std::nullopt;
      }
      db.certs.push_back({f[1], f[2] == "1", f[3] == "personal", f[4], f[5]});
    }
  }
  return db;
}

bool save(const std::string& path, const KeyDb& db, std::string& why) {
  std::string out = std::string(kMagic) + "\ncheck " + db.check + "\n";
  for (const auto& c : db.certs)
    out += "cert\t" + c.label + "\t" + (c.trusted ? "1" : "0") + "\t" + (c.personal ? "personal" : "ca") + "\t" +
           c.fingerprint + "\t" + c.source + "\n";
  return platform::save_file_atomic(path, out, &why, 0600);
}

// The password of the request: given, or read from the stash file.
std::optional<std::string> password_of(const Args& a, const std::string& db, std::string& why) {
  // A password on the command line wins over the stash file, even when -stashed is also given.
  if (auto it = a.values.find("-pw"); it != a.values.end()) return it->second;
  if (a.stashed) {
    auto pw = platform::read_file(stash_name(db), 4096);
    if (!pw) {
      why = "the stash file " + stash_name(db) + " cannot be read";
      return std::nullopt;
    }
    return *pw;
  }
  why = "no password was given (-pw or -stashed)";
  return std::nullopt;
}

// The file is loaded before the password is sought, so a missing or damaged database is reported
// first.
std::optional<KeyDb> open_checked(const Args& a, const std::string& path, std::string& why) {
  auto db = load(path, why);
  if (!db) return std::nullopt;
  auto pw = password_of(a, path, why);
  if (!pw) return std::nullopt;
  if (password_check(*pw) != db->check) {
    why = "the password of the key database is not correct";
    return std::nullopt;
  }
  return db;
}

int run(int argc, char** argv) {
  std::string why;
  auto args = parse(argc, argv, why);
  if (!args) return fail(why, 2);
  const Args& a = *args;
  auto dbit = a.values.find("-db");
  if (dbit == a.values.end() || dbit->second.empty()) return fail("no key database was named (-db)", 2);
  const std::string path = dbit->second;
  // Gives an empty string for an option that was not given, so absent and empty are treated alike.
  auto value = [&](const char* k) {
    auto it = a.values.find(k);
    return it == a.values.end() ? std::string() : it->second;
  };

  if (a.object == "-keydb" && a.action == "-create") {
    if (platform::file_exists(path)) return fail("the key database " + path + " already exists");
    auto pw = a.values.find("-pw");
    if (pw == a.values.end() || pw->second.empty()) return fail("a new key database needs a password (-pw)", 2);
    KeyDb db;
    db.check = password_check(pw->second);
    if (a.populate) {
      // The fingerprints come from fixed texts, so they are the same in every populated database.
      db.certs.push_back({"Stand-in Root Certification Authority", true, false, hex_pairs(fnv1a("root-1")), "built in"});
      db.certs.push_back({"Stand-in Server Certification Authority", true, false, hex_pairs(fnv1a("root-2")), "built in"});
    }
    if (!save(path, db, why)) return fail(why);
    // Written only after the database was saved; if this step fails, the database stays and the
    // exit code is 1.
    if (a.stash && !platform::save_file_atomic(stash_name(path), pw->second, &why, 0600)) return fail(why);
    return 0;
  }
  if (a.object == "-keydb" && a.action == "-delete") {
    if (!open_checked(a, path, why)) return fail(why);
    std::remove(path.c_str());
    std::remove(stash_name(path).c_str());
    return 0;
  }
  if (a.object != "-cert") return fail("unknown command " + a.object + " " + a.action, 2);

  auto db = open_checked(a, path, why);
  if (!db) return fail(why);
  const std::string label = value("-label");
  // Gives the index of the entry, or -1. Labels are compared exactly, including case.
  auto find = [&](const std::string& l) {
    for (size_t i = 0; i < db->certs.size(); ++i)
      if (db->certs[i].label == l) return static_cast<int>(i);
    return -1;
  };

  if (a.action == "-list") {
    std::printf("Certificates found\n* default, - personal, ! trusted, # secret key\n");
    // Personal is tested before trusted, so a personal entry shows "-" whatever its trust.
    for (const auto& c : db->certs) std::printf("%s\t%s\n", c.personal ? "-" : (c.trusted ? "!" : " "), c.label.c_str());
    return 0;
  }
  // Listing is handled above because it is the one certificate action that needs no label.
  if (label.empty()) return fail("no certificate label was given (-label)", 2);
  if (a.action == "-add") {
    const std::string file = value("-file");
    if (file.empty()) return fail("no certificate file was given (-file)", 2);
    auto pem = platform::read_file(file, 1 << 20);
    if (!pem) return fail("the certificate file " + file + " cannot be read");
    // Without -format the file is held to be ascii; only "binary" skips the search for the header.
    if (lower(value("-format")) != "binary" && pem->find("-----BEGIN CERTIFICATE-----") == std::string::npos)
      return fail("the file " + file + " holds no certificate in ascii form");
    if (find(label) >= 0) return fail("the label " + label + " is already in the key database");
    const std::string base = file.substr(file.rfind('/') == std::string::npos ? 0 : file.rfind('/') + 1);
    // A certificate is trusted unless -trust is "disable". The fingerprint is taken over the
    // file's bytes, so the ascii and binary forms of one certificate get different ones.
    db->certs.push_back({label, lower(value("-trust")) != "disable", false, hex_pairs(fnv1a(*pem)), base});
    if (!save(path, *db, why)) return fail(why);
    return 0;
  }
  // From here on the label must exist, and `at` is a valid index for both actions below.
  const int at = find(label);
  if (at < 0) return fail("no certificate with the label " + label + " is in the key database");
  if (a.action == "-details") {
    const Cert& c = db->certs[at];
    std::printf("Label : %s\n", c.label.c_str());
    std::printf("Kind : %s\n", c.personal ? "personal" : "signer");
    std::printf("Trusted : %s\n", c.trusted ? "enabled" : "disabled");
    std::printf("Fingerprint : %s\n", c.fingerprint.c_str());
    std::printf("Added from : %s\n", c.source.c_str());
    return 0;
  }
  if (a.action == "-delete") {
    db->certs.erase(db->certs.begin() + at);
    if (!save(path, *db, why)) return fail(why);
    return 0;
  }
  return fail("unknown command " + a.object + " " + a.action, 2);
}

}  // namespace
}  // namespace qorv::standin

// The mask is set before any file is made, so a file created with mode 0666 ends up as 0600.
int main(int argc, char** argv) {
  ::umask(077);
  return qorv::standin::run(argc, argv);
}
