// The folder of simulated servers.
#include "standin/sim_directory.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sqlite3.h>

#include "standin/sim_server.h"

namespace qorv::standin {

namespace {
std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char, which a byte above 127 can be.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool is_loopback(const std::string& a) {
  std::string l = lower(a);
  return l == "localhost" || l == "::1" || l == "[::1]" || l.rfind("127.", 0) == 0 || l == "localhost.localdomain" ||
         l == "::ffff:127.0.0.1";
}

// Reads name, address and port of a server file without writing to it.
bool read_entry(const std::string& path, SimEntry& e) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    // SQLite usually hands back a handle even when opening fails, so it is closed here too.
    sqlite3_close(db);
    return false;
  }
  // A file locked by another process can hold the read up to five seconds, which is why lookups
  // try the likely file before listing the folder.
  sqlite3_busy_timeout(db, 5000);
  sqlite3_stmt* st = nullptr;
  bool ok = false;
  if (sqlite3_prepare_v2(db, "SELECT key, value FROM sim_meta WHERE key IN ('name','address','port')", -1, &st,
                         nullptr) == SQLITE_OK) {
    while (sqlite3_step(st) == SQLITE_ROW) {
      std::string k = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const unsigned char* v = sqlite3_column_text(st, 1);
      std::string val = v ? reinterpret_cast<const char*>(v) : "";
      // Only the name row makes the entry valid. Without address or port rows those fields keep
      // their defaults, an empty text and 0.
      if (k == "name") e.name = val, ok = true;
      else if (k == "address") e.address = val;
      else if (k == "port") e.port = std::atoi(val.c_str());
    }
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  e.path = path;
  return ok;
}
}  // namespace

std::string sim_dir_from_env() {
  const char* d = std::getenv("QORV_SIM_DIR");
  return d ? d : "";
}

bool same_address(const std::string& a, const std::string& b) {
  if (lower(a) == lower(b)) return true;
  return is_loopback(a) && is_loopback(b);
}

std::vector<SimEntry> list_servers(const std::string& dir) {
  std::vector<SimEntry> out;
  // With the error code passed in, a folder that cannot be opened gives an empty list instead of
  // an exception.
  std::error_code ec;
  for (const auto& f : std::filesystem::directory_iterator(dir, ec)) {
    if (!f.is_regular_file() || f.path().extension() != ".db") continue;
    SimEntry e;
    if (read_entry(f.path().string(), e)) out.push_back(e);
  }
  // Directory order is unspecified; sorting by name makes the first match in find_server
  // repeatable when two servers share an address and port.
  std::sort(out.begin(), out.end(), [](const SimEntry& a, const SimEntry& b) { return a.name < b.name; });
  return out;
}

std::string server_path(const std::string& dir, const std::string& name) {
  return (std::filesystem::path(dir) / (upper_ascii(name) + ".db")).string();
}

namespace {
// The file that a name names, when it holds that server: one file opened, not the folder's all.
bool named_entry(const std::string& dir, const std::string& name, SimEntry& e) {
  // A slash would let the name point into another folder, so such a name is refused here.
  if (name.empty() || name.find('/') != std::string::npos) return false;
  const std::string path = server_path(dir, name);
  std::error_code ec;
  if (!std::filesystem::is_regular_file(path, ec)) return false;
  // The name stored inside must agree too, since a file may have been copied or renamed.
  return read_entry(path, e) && upper_ascii(e.name) == upper_ascii(name);
}
}  // namespace

SimEntry find_server(const std::string& dir, const std::string& address, int port, const std::string& stanza,
                     const std::vector<std::string>& likely) {
  for (const auto& name : likely) {
    SimEntry named;
    if (named_entry(dir, name, named) && named.port == port && same_address(named.address, address)) return named;
  }
  auto all = list_servers(dir);
  for (const auto& e : all)
    if (e.port == port && same_address(e.address, address)) return e;
  // Runs only after no entry matched by address and port, so a stanza name cannot override a
  // matching address.
  for (const auto& e : all)
    if (!stanza.empty() && upper_ascii(e.name) == upper_ascii(stanza)) return e;
  return {};
}

SimEntry find_server_by_name(const std::string& dir, const std::string& name) {
  SimEntry named;
  if (named_entry(dir, name, named)) return named;
  // Reached when NAME.db is absent or holds another server, so a server kept under a different
  // file name is still found.
  for (const auto& e : list_servers(dir))
    if (upper_ascii(e.name) == upper_ascii(name)) return e;
  return {};
}

}  // namespace qorv::standin
